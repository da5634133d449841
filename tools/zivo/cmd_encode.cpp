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
#include "xml_documents.h"
#include "xml_values.h"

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

// Writes the wire form of one document; returns 0 or the exit status of a failure.
int EncodeDocument(const std::string &text, const XmlDocument &doc, const char *path, int version) {
  if (doc.hasFlags && (doc.flags & (MSG_FLAG_BINARY | MSG_FLAG_CONTROL)) != 0) {
    return Failure("encode: '%s': flags 0x%04X are not those of a structured message", path, doc.flags);
  }
  auto *msg = new DAZOMessage(text.substr(doc.begin, doc.end - doc.begin).c_str());
  if (version != 0) msg = WithVersion(msg, version);
  DAZO_MESSAGE *wire = msg->CreateMessage();
  delete msg;
  if (!wire) return Failure("encode: a message of '%s' is too large", path);
  if (doc.hasFlags) wire->flags = htons(doc.flags);
  size_t size = ntohl(wire->size);
  bool written = std::fwrite(wire, 1, size, stdout) == size;
  std::free(wire);
  if (!written) return Failure("encode: cannot write to standard output: %s", std::strerror(errno));
  return 0;
}

// Reports every value of the document that does not parse as its type; true when there is none. *line
// is the line on which the text at *counted stands; both move on to the document's first byte.
bool CheckValues(const std::string &text, const XmlDocument &doc, const char *path, size_t *counted,
                 unsigned long *line) {
  for (; *counted < doc.begin; ++*counted) *line += text[*counted] == '\n';
  std::vector<std::string> problems;
  CheckDocumentValues(text, doc, *line, &problems);
  for (const std::string &problem : problems) Failure("encode: '%s', %s", path, problem.c_str());
  return problems.empty();
}

// Encodes every document of the file in order, each once it has been checked whole; returns 0 or the exit
// status of a failure, after the documents before the faulty one were written.
int EncodeFile(const char *path, int version) {
  std::string text;
  if (!ReadAll(path, &text)) return Failure("encode: cannot read '%s': %s", path, std::strerror(errno));
  size_t at = 0;
  size_t counted = 0;
  unsigned long line = 1;
  int documents = 0;
  for (;;) {
    XmlDocument doc;
    std::string error;
    NextDocumentResult result = NextDocument(text, &at, &doc, &error);
    if (result == NextDocumentResult::kEnd) break;
    if (result == NextDocumentResult::kFailed) {
      return Failure("encode: '%s', document %d: %s", path, documents + 1, error.c_str());
    }
    if (!CheckValues(text, doc, path, &counted, &line)) return 1;
    if (int status = EncodeDocument(text, doc, path, version)) return status;
    ++documents;
  }
  if (documents == 0) return Failure("encode: '%s' is not a message document (no root element 'vade')", path);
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
