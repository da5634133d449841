// Message documents in XML, back to back in one text, as `zivo decode --xml` prints them.
#ifndef ZIVO_XML_DOCUMENTS_H
#define ZIVO_XML_DOCUMENTS_H

#include <zivozazor/types.h>

#include <cstddef>
#include <string>

// The header flags of a structured message are not part of its XML form; decode --xml carries them, when
// there are any, in this processing instruction after the XML declaration, and encode puts them back.
constexpr char kFlagsInstruction[] = "zivo";

struct XmlDocument {
  size_t begin = 0;  // the document's first byte (its XML declaration or root element)
  size_t end = 0;    // just past the end tag of its root element
  bool hasFlags = false;
  WORD flags = 0;
};

enum class NextDocumentResult { kFound, kEnd, kFailed };

// Finds the message document that starts at *at, after blanks and comments. kFound: the document is in
// *doc and *at moves past it. kEnd: only blanks and comments remain. kFailed: *error says why (malformed
// XML, a root other than "vade", entity declarations, a bad flags instruction).
NextDocumentResult NextDocument(const std::string &text, size_t *at, XmlDocument *doc, std::string *error);

#endif
