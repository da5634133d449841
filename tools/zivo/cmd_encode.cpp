// zivo encode: XML documents of messages to wire messages, back to back on standard output.
#include <zivozazor/protocol.h>

#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"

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

bool ReadAll(const char *path, std::string *text) {
  bool useStdin = std::strcmp(path, "-") == 0;
  FILE *f = useStdin ? stdin : std::fopen(path, "rb");
  if (!f) return false;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text->append(chunk, n);
  bool ok = !std::ferror(f);
  if (!useStdin) std::fclose(f);
  return ok;
}

// The reader of the library takes any text and keeps what it can; a file that is not a message document
// at all would silently become an empty message of code 0, so its root element is checked first.
bool HasMessageRoot(const std::string &text) {
  size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  for (;;) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos) return false;
    if (text.compare(at, 2, "<?") == 0) {
      at = text.find("?>", at);
    } else if (text.compare(at, 4, "<!--") == 0) {
      at = text.find("-->", at);
    } else {
      break;
    }
    if (at == std::string::npos) return false;
    at += 2;
  }
  if (text.compare(at, 5, "<vade") != 0) return false;
  char next = at + 5 < text.size() ? text[at + 5] : '\0';
  return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

// The message of a document, built with another protocol version. The version is fixed when a message is
// built, so the message is written again as XML with the version replaced and read once more; a message
// that came from XML holds only what its XML form carries, so nothing is lost on the way.
DAZOMessage *WithVersion(DAZOMessage *msg, int version) {
  char *xml = msg->CreateXML();
  std::string doc(xml);
  std::free(xml);
  static const char kRoot[] = "<vade version=\"";
  size_t start = doc.find(kRoot) + sizeof kRoot - 1;
  doc.replace(start, doc.find('"', start) - start, std::to_string(version));
  delete msg;
  return new DAZOMessage(doc.c_str());
}

// Returns 0 or the exit status of a failure.
int EncodeFile(const char *path, int version) {
  std::string text;
  if (!ReadAll(path, &text)) return Failure("encode: cannot read '%s': %s", path, std::strerror(errno));
  if (!HasMessageRoot(text)) return Failure("encode: '%s' is not a message document (no root element 'vade')", path);
  auto *msg = new DAZOMessage(text.c_str());
  if (version != 0) msg = WithVersion(msg, version);
  DAZO_MESSAGE *wire = msg->CreateMessage();
  delete msg;
  if (!wire) return Failure("encode: the message of '%s' is too large", path);
  size_t size = ntohl(wire->size);
  bool written = std::fwrite(wire, 1, size, stdout) == size;
  std::free(wire);
  if (!written) return Failure("encode: cannot write to standard output: %s", std::strerror(errno));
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
    if (int status = EncodeFile(argv[i], options.version)) return status;
  }
  if (std::fflush(stdout) != 0) return Failure("encode: cannot write to standard output: %s", std::strerror(errno));
  return 0;
}
