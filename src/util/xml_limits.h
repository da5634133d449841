// Caps on XML documents the library parses. Documents may come from outside the process (files, peers,
// the command line), so each quantity a document can grow without bound has its maximum here.
#ifndef ZIVOZAZOR_SRC_UTIL_XML_LIMITS_H
#define ZIVOZAZOR_SRC_UTIL_XML_LIMITS_H

#include <cstddef>

namespace zivozazor::detail {

// Nesting of elements. A message document needs four levels; the slack admits wrappers and unknown
// elements while keeping a hostile document from driving the parser's stack and state far.
constexpr int kXmlMaxDepth = 64;

// Bytes of character data collected for one value. Generous for any message (a base64 value of this
// size decodes to 48 MiB) while bounding what a document of endless text can make the reader hold.
constexpr size_t kXmlMaxValueLength = 64u * 1024 * 1024;

// Bytes of one attribute value. Attributes of the documents the library reads hold numbers and names.
constexpr size_t kXmlMaxAttributeLength = 64u * 1024;

}  // namespace zivozazor::detail

#endif
