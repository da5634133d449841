// zivo: command-line companion of the zivozazor library.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

struct Command {
  const char *name;
  int (*run)(int, char **);
  const char *synopsis;
};

const Command kCommands[] = {
    {"codes", CmdCodes, "codes [CODE...]                     message codes and their names"},
    {"decode", CmdDecode, "decode [--protocol 1|2] [--xml] [FILE|-]  print wire messages"},
    {"encode", CmdEncode, "encode [--protocol 1|2] FILE.xml...  XML documents to wire messages on stdout"},
    {"hash", CmdHash, "hash [--md5|--sha1|--crc32] FILE...  digest of each file"},
    {"uuid", CmdUuid, "uuid [N]                            N new UUIDs"},
    {"keygen", CmdKeygen, "keygen FILE [--bits N] [--force]    a new RSA key pair as a key file (mode 0600)"},
    {"geo", CmdGeo, "geo LAT LON                         a location in decimal and degree-minute-second form"},
    {"config", CmdConfig, "config PATH... [--section S]        configuration files and directories as one tree"},
    {"ping", CmdPing, "ping HOST [-c N] [-s SIZE] [-W MS]  ICMP echo: N attempts (4) of SIZE bytes with IP header\n"
                      "                                      (32-8192, 64), each waiting MS ms (1000); needs root"},
};

void PrintHelp() {
  std::printf("usage: zivo COMMAND [ARGS...]\n       zivo --help | --version\n\ncommands:\n");
  for (const Command &c : kCommands) std::printf("  %s\n", c.synopsis);
}

void PrintTo(const char *format, va_list args) {
  std::fputs("zivo: ", stderr);
  std::vfprintf(stderr, format, args);
}

}  // namespace

void PrintHex(const unsigned char *bytes, size_t size) {
  for (size_t i = 0; i < size; i++) std::printf("%02x", bytes[i]);
}

int UsageError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  PrintTo(format, args);
  va_end(args);
  std::fputs(" (see zivo --help)\n", stderr);
  return 2;
}

int Failure(const char *format, ...) {
  va_list args;
  va_start(args, format);
  PrintTo(format, args);
  va_end(args);
  std::fputc('\n', stderr);
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 2) return UsageError("missing command");
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintHelp();
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("zivo %s\n", ZIVOZAZOR_VERSION_TEXT);
    return 0;
  }
  for (const Command &c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 1, argv + 1);
  }
  return UsageError("unknown command '%s'", argv[1]);
}
