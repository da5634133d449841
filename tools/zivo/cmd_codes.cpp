// zivo codes: the message-code table, or the names of the codes given.
#include <zivozazor/protocol.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands.h"

namespace {

// Decimal, or hexadecimal with a 0x prefix; false for anything else or a value beyond 16 bits.
bool ParseCode(const char *text, WORD *code) {
  bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *digits = hex ? text + 2 : text;
  if (*digits == 0 || *digits == '-' || *digits == '+' || *digits == ' ') return false;
  char *end;
  errno = 0;
  unsigned long value = std::strtoul(digits, &end, hex ? 16 : 10);
  if (*end != 0 || errno != 0 || value > 0xFFFF) return false;
  *code = static_cast<WORD>(value);
  return true;
}

void PrintTable() {
  for (DWORD code = 0; code <= 0xFFFF; code++) {
    char name[64], fallback[64];
    VADEMessageCodeName(static_cast<WORD>(code), name);
    std::snprintf(fallback, sizeof fallback, "CMD_0x%04X", code);
    if (std::strcmp(name, fallback) != 0) std::printf("0x%04X %s\n", code, name);
  }
}

}  // namespace

int CmdCodes(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: zivo codes [CODE...]   (CODE decimal or 0x-hexadecimal)\n");
    return 0;
  }
  std::vector<WORD> codes;
  for (int i = 1; i < argc; i++) {
    WORD code;
    if (!ParseCode(argv[i], &code)) return UsageError("codes: '%s' is not a message code", argv[i]);
    codes.push_back(code);
  }
  if (codes.empty()) {
    PrintTable();
    return 0;
  }
  for (WORD code : codes) {
    char name[64];
    // The same two columns as the full table, so that both can be read alike.
    std::printf("0x%04X %s\n", code, VADEMessageCodeName(code, name));
  }
  return 0;
}
