// zivo encode: XML documents of messages to wire messages, back to back on standard output. A file may
// hold several documents back to back, as decode --xml prints them.
#include <zivozazor/protocol.h>

#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "message_documents.h"

namespace {

struct EncodeOptions {
  int version = 0;  // 0: the version each document carries
  int firstFile = 0;
};

// Returns 0 or the exit status of a usage error.
int ParseOptions(int argc, char **argv, EncodeOptions *options) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "--protocol") != 0) return UsageError("encode: unknown option '%s'", argv[i]);
    if (++i == argc) return UsageError("encode: --protocol needs a version, 1 or 2");
    if (std::strcmp(argv[i], "1") != 0 && std::strcmp(argv[i], "2") != 0) {
      return UsageError("encode: protocol version must be 1 or 2, not '%s'", argv[i]);
    }
    options->version = argv[i][0] - '0';
  }
  if (i == argc) return UsageError("encode: no XML document given");
  options->firstFile = i;
  return 0;
}

// Writes one wire message to standard output; 0 or the exit status of a failure.
int WriteWire(DAZO_MESSAGE *wire) {
  size_t size = ntohl(wire->size);
  if (std::fwrite(wire, 1, size, stdout) != size) {
    return Failure("encode: cannot write to standard output: %s", std::strerror(errno));
  }
  return 0;
}

}  // namespace

int CmdEncode(int argc, char **argv) {
  EncodeOptions options;
  if (int status = ParseOptions(argc, argv, &options)) return status;
  if (isatty(STDOUT_FILENO)) {
    return Failure("encode: standard output is a terminal; redirect the binary messages to a file or a pipe");
  }
  for (int i = options.firstFile; i < argc; ++i) {
    if (int status = ForEachWireMessage("encode", argv[i], options.version, WriteWire)) return status;
  }
  if (std::fflush(stdout) != 0) return Failure("encode: cannot write to standard output: %s", std::strerror(errno));
  return 0;
}
