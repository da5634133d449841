// zivo: command-line companion of the zivozazor library.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_table.h"
#include "commands.h"

namespace {

// True when --help (or -h, which no command takes for anything else) stands among a command's arguments,
// before any "--" that ends its options.
bool AsksForHelp(int argc, char **argv) {
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

void PrintTo(const char *format, va_list args) {
  std::fputs("zivo: ", stderr);
  std::vfprintf(stderr, format, args);
}

// Output goes through stdio's buffer, so a full disk or a closed pipe may show only when it is flushed: a
// command that printed everything it meant to has still failed if the bytes did not get out.
int Finish(const char *command, int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  int saved = errno;
  if (status != 0) return status;
  return Failure("%s%scannot write the output: %s", command, *command ? ": " : "", std::strerror(saved));
}

int Dispatch(int argc, char **argv) {
  if (argc < 2) return UsageError("missing command");
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    zivo::PrintToolHelp();
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("zivo %s\n", ZIVOZAZOR_VERSION_TEXT);
    return 0;
  }
  // Hidden: the build makes the manual page and the completion script with these.
  if (std::strcmp(argv[1], "--man") == 0 && argc == 2) {
    zivo::PrintManualPage();
    return 0;
  }
  if (std::strcmp(argv[1], "--completion") == 0 && argc == 3 && std::strcmp(argv[2], "bash") == 0) {
    zivo::PrintBashCompletion();
    return 0;
  }
  for (const zivo::CommandSpec &c : zivo::Commands()) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    // Wherever --help stands, the command's help comes from the table alone.
    if (AsksForHelp(argc - 1, argv + 1)) {
      zivo::PrintCommandHelp(c);
      return Finish(c.name, 0);
    }
    return Finish(c.name, c.run(argc - 1, argv + 1));
  }
  return UsageError("unknown command '%s'", argv[1]);
}

}  // namespace

const char *Plural(unsigned long n, const char *one, const char *many) { return n == 1 ? one : many; }

bool ParseDecimal(const char *text, unsigned long low, unsigned long high, unsigned long *value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char *end;
  errno = 0;
  unsigned long number = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != 0 || number < low || number > high) return false;
  *value = number;
  return true;
}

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

int main(int argc, char **argv) { return Finish("", Dispatch(argc, argv)); }
