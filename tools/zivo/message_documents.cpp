#include "message_documents.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "commands.h"
#include "xml_documents.h"
#include "xml_values.h"

namespace {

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

// Reports every value of the document that does not parse as its type; true when there is none. *line
// is the line on which the text at *counted stands; both move on to the document's first byte.
bool CheckValues(const char *command, const std::string &text, const XmlDocument &doc, const char *path,
                 size_t *counted, unsigned long *line) {
  for (; *counted < doc.begin; ++*counted) *line += text[*counted] == '\n';
  std::vector<std::string> problems;
  CheckDocumentValues(text, doc, *line, &problems);
  for (const std::string &problem : problems) Failure("%s: '%s', %s", command, path, problem.c_str());
  return problems.empty();
}

// The wire form of one checked document, or null after saying why.
DAZO_MESSAGE *Build(const char *command, const std::string &text, const XmlDocument &doc, const char *path,
                    int version) {
  if (doc.hasFlags && (doc.flags & (MSG_FLAG_BINARY | MSG_FLAG_CONTROL)) != 0) {
    Failure("%s: '%s': flags 0x%04X are not those of a structured message", command, path, doc.flags);
    return nullptr;
  }
  auto *msg = new DAZOMessage(text.substr(doc.begin, doc.end - doc.begin).c_str());
  if (version != 0) msg = WithVersion(msg, version);
  DAZO_MESSAGE *wire = msg->CreateMessage();
  delete msg;
  if (wire == nullptr) {
    Failure("%s: a message of '%s' is too large", command, path);
    return nullptr;
  }
  if (doc.hasFlags) wire->flags = htons(doc.flags);
  return wire;
}

}  // namespace

bool ReadInput(const char *path, std::string *text) {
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

int ForEachWireMessage(const char *command, const char *path, int version,
                       const std::function<int(DAZO_MESSAGE *wire)> &each) {
  std::string text;
  if (!ReadInput(path, &text)) return Failure("%s: cannot read '%s': %s", command, path, std::strerror(errno));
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
      return Failure("%s: '%s', document %d: %s", command, path, documents + 1, error.c_str());
    }
    if (!CheckValues(command, text, doc, path, &counted, &line)) return 1;
    DAZO_MESSAGE *wire = Build(command, text, doc, path, version);
    if (wire == nullptr) return 1;
    int status = each(wire);
    std::free(wire);
    if (status != 0) return status;
    ++documents;
  }
  if (documents == 0) return Failure("%s: '%s' is not a message document (no root element 'vade')", command, path);
  return 0;
}
