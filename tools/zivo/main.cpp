// zivo: command-line companion of the zivozazor library.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

struct Command {
  const char *name;
  int (*run)(int, char **);
  const char *usage;  // after "zivo "
  const char *summary;
  bool ownHelp;  // the command prints a longer help of its own for --help
};

const Command kCommands[] = {
    {"codes", CmdCodes, "codes [CODE...] | --lua", "message codes and their names", true},
    {"decode", CmdDecode, "decode [--protocol 1|2] [--xml] [FILE|-]", "print wire messages", true},
    {"encode", CmdEncode, "encode [--protocol 1|2] FILE.xml|-...",
     "checked XML documents to wire messages on stdout", false},
    {"hash", CmdHash, "hash [--md5|--sha1|--crc32] FILE|-...", "digest of each file", true},
    {"uuid", CmdUuid, "uuid [N]", "N new UUIDs (one by default)", false},
    {"geo", CmdGeo, "geo LAT LON", "a location in decimal and degree-minute-second form", false},
    {"keygen", CmdKeygen, "keygen FILE [--bits N] [--force]", "a new RSA key pair as a key file (mode 0600)", false},
    {"config", CmdConfig, "config PATH... [--section S]", "configuration files and directories as one tree", true},
    {"ping", CmdPing, "ping HOST [-c N] [-s SIZE] [-W MS]",
     "ICMP echo (needs root): N attempts of SIZE bytes, each waiting MS ms",
     false},
    {"serve", CmdServe, "serve [--port P] [--files DIR]", "a VADE server on loopback until interrupted", false},
    {"send", CmdSend, "send [--host H] [--port P] [--key FILE] [--timeout MS] FILE.xml|-",
     "one message given as XML to a server; prints the answer", false},
    {"demo", CmdDemo, "demo [--threads N] [--requests N] [--connections N]",
     "server and client in one process: probe, keys, requests, a table, a file, a summary", false},
};

void PrintHelp() {
  std::printf("usage: zivo COMMAND [ARGS...]\n       zivo --help | --version\n       zivo COMMAND --help\n\n"
              "commands:\n");
  int width = 0;
  for (const Command &c : kCommands) width = std::max(width, static_cast<int>(std::strlen(c.usage)));
  for (const Command &c : kCommands) std::printf("  %-*s  %s\n", width, c.usage, c.summary);
}

// True when --help stands among a command's arguments, before any "--" that ends its options.
bool AsksForHelp(int argc, char **argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return true;
  }
  return false;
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
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // Wherever --help stands, each command sees it alone and prints its usage.
    if (AsksForHelp(argc - 1, argv + 1)) {
      if (!c.ownHelp) {
        std::printf("usage: zivo %s\n%s\n", c.usage, c.summary);
        return 0;
      }
      char help[] = "--help";
      char *helpArgs[] = {argv[1], help, nullptr};
      return c.run(2, helpArgs);
    }
    return c.run(argc - 1, argv + 1);
  }
  return UsageError("unknown command '%s'", argv[1]);
}
