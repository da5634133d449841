// zivo encode: placeholder until the sub-command is built.
#include "commands.h"

int CmdEncode(int, char **) { return Failure("'encode' is not available yet"); }
