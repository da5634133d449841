// zivo uuid: placeholder until the sub-command is built.
#include "commands.h"

int CmdUuid(int, char **) { return Failure("'uuid' is not available yet"); }
