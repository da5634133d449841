// zivo hash: placeholder until the sub-command is built.
#include "commands.h"

int CmdHash(int, char **) { return Failure("'hash' is not available yet"); }
