// zivo decode: placeholder until the sub-command is built.
#include "commands.h"

int CmdDecode(int, char **) { return Failure("'decode' is not available yet"); }
