// zivo uuid [N]: prints N new UUIDs, one a line.
#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <zivozazor/util.h>

namespace {

// Enough for any script; a slip such as 1e9 or an extra digit is refused instead of flooding the terminal.
const unsigned long kMaxCount = 1000000;

bool ParseCount(const char *text, unsigned long *count) {
  if (*text < '0' || *text > '9') return false;
  char *end;
  errno = 0;
  *count = std::strtoul(text, &end, 10);
  return errno == 0 && *end == 0 && *count <= kMaxCount;
}

}  // namespace

int CmdUuid(int argc, char **argv) {
  if (argc > 2) return UsageError("uuid takes at most one argument");
  unsigned long count = 1;
  if (argc == 2 && !ParseCount(argv[1], &count))
    return UsageError("uuid: N must be a whole number from 0 to %lu, not '%s'", kMaxCount, argv[1]);
  for (unsigned long i = 0; i < count; ++i) {
    uuid_t uuid;
    char text[37];
    uuid_generate(uuid);
    std::puts(uuid_to_string(uuid, text));
  }
  return std::fflush(stdout) == 0 ? 0 : Failure("uuid: cannot write the output");
}
