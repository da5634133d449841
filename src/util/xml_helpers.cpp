// Escaping for XML and reading of the attribute lists that Expat hands to element-start handlers.
#include <zivozazor/util.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/numconv.h"

using zivozazor::detail::AsciiToLower;
using zivozazor::detail::StrToLong32;
using zivozazor::detail::StrToULong32;

namespace {

// The replacement of one input byte, or null when the byte stands for itself.
const char *XmlEntity(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
  }
}

// "&#xHH;" is 6 bytes; every other replacement is at most that long.
size_t EscapedLength(unsigned char c) {
  if (c < 0x20) return 6;
  const char *entity = XmlEntity(c);
  return entity ? std::strlen(entity) : 1;
}

char *EscapeOne(unsigned char c, char *out) {
  if (c < 0x20) {
    std::snprintf(out, 7, "&#x%02X;", c);
    return out + 6;
  }
  const char *entity = XmlEntity(c);
  if (!entity) {
    *out = static_cast<char>(c);
    return out + 1;
  }
  size_t n = std::strlen(entity);
  std::memcpy(out, entity, n);
  return out + n;
}

bool EqualsIgnoringAsciiCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    if (AsciiToLower(*a) != AsciiToLower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

char *EscapeStringForXML(const char *str, int length) {
  size_t inputLength = 0;
  if (length == -1) {
    inputLength = std::strlen(str);
  } else if (length > 0) {
    // Never looks past the terminator: the text may be shorter than length and end its block there.
    while (inputLength < static_cast<size_t>(length) && str[inputLength] != '\0') ++inputLength;
  }
  // Sized exactly rather than for the worst case: a long text of plain letters would otherwise hold six
  // times its size for as long as the caller keeps the result.
  size_t outputLength = 0;
  for (size_t i = 0; i < inputLength; ++i) outputLength += EscapedLength(static_cast<unsigned char>(str[i]));
  char *result = static_cast<char *>(std::malloc(outputLength + 1));
  if (result == nullptr) return nullptr;
  char *out = result;
  for (size_t i = 0; i < inputLength; ++i) out = EscapeOne(static_cast<unsigned char>(str[i]), out);
  *out = '\0';
  return result;
}

const char *XMLGetAttr(const char **attributes, const char *name) {
  if (!attributes || !name) return nullptr;
  for (size_t i = 0; attributes[i]; i += 2) {
    if (EqualsIgnoringAsciiCase(attributes[i], name)) return attributes[i + 1];
  }
  return nullptr;
}

int XMLGetAttrInt(const char **attributes, const char *name, int defaultValue) {
  const char *value = XMLGetAttr(attributes, name);
  return value ? StrToLong32(value) : defaultValue;
}

DWORD XMLGetAttrDWORD(const char **attributes, const char *name, DWORD defaultValue) {
  const char *value = XMLGetAttr(attributes, name);
  return value ? StrToULong32(value) : defaultValue;
}

bool XMLGetAttrBoolean(const char **attributes, const char *name, bool defaultValue) {
  const char *value = XMLGetAttr(attributes, name);
  if (!value) return defaultValue;
  char *end = nullptr;
  LONG number = StrToLong32(value, &end);
  if (*end == '\0') return number != 0;
  return EqualsIgnoringAsciiCase(value, "yes") || EqualsIgnoringAsciiCase(value, "true");
}
