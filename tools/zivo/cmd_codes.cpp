// zivo codes: the message-code table, or the names of the codes given.
#include <zivozazor/protocol.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands.h"
#include "json_output.h"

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

// The codes that have a name of their own, not the fallback every other code gets.
std::vector<WORD> NamedCodes() {
  std::vector<WORD> codes;
  for (DWORD code = 0; code <= 0xFFFF; code++) {
    char name[64], fallback[64];
    VADEMessageCodeName(static_cast<WORD>(code), name);
    std::snprintf(fallback, sizeof fallback, "CMD_0x%04X", code);
    if (std::strcmp(name, fallback) != 0) codes.push_back(static_cast<WORD>(code));
  }
  return codes;
}

// One array, an object a line, so that it reads well and greps well too.
void PrintJson(const std::vector<WORD> &codes) {
  std::printf("[");
  const char *separator = "\n";
  for (WORD code : codes) std::printf("%s  %s", separator, zivo::CodeJson(code).c_str()), separator = ",\n";
  std::printf("\n]\n");
}

}  // namespace

int CmdCodes(int argc, char **argv) {
  std::vector<WORD> codes;
  bool json = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
      continue;
    }
    WORD code;
    if (!ParseCode(argv[i], &code)) return UsageError("codes: '%s' is not a message code", argv[i]);
    codes.push_back(code);
  }
  if (codes.empty()) codes = NamedCodes();
  if (json) {
    PrintJson(codes);
    return 0;
  }
  for (WORD code : codes) {
    char name[64];
    // The same two columns for the full table and for the codes asked for, so that both can be read alike.
    std::printf("0x%04X %s\n", code, VADEMessageCodeName(code, name));
  }
  return 0;
}
