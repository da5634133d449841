// zivo geo: placeholder until the sub-command is built.
#include "commands.h"

int CmdGeo(int, char **) { return Failure("'geo' is not available yet"); }
