// zivo codes: placeholder until the sub-command is built.
#include "commands.h"

int CmdCodes(int, char **) { return Failure("'codes' is not available yet"); }
