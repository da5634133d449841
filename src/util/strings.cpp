#include <zivozazor/util.h>

#include "platform/memory.h"
#include "util/numconv.h"
#include "util/strings.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace zivozazor::detail {

bool EqualsNoCase(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    if (AsciiToUpper(*a) != AsciiToUpper(*b)) return false;
  }
  return *a == *b;
}

bool EqualsNoCase(const char *a, size_t len, const char *b) {
  for (size_t i = 0; i < len; ++i, ++b) {
    if (*b == '\0' || AsciiToUpper(a[i]) != AsciiToUpper(*b)) return false;
  }
  return *b == '\0';
}

size_t CountOccurrences(const char *text, size_t len, const char *from, size_t flen) {
  size_t count = 0;
  for (size_t r = 0; r + flen <= len;) {
    if (std::memcmp(text + r, from, flen) == 0) {
      ++count;
      r += flen;
    } else {
      ++r;
    }
  }
  return count;
}

size_t ReplaceAll(char *dst, const char *src, size_t len, const char *from, size_t flen, const char *to,
                  size_t tlen) {
  size_t r = 0, w = 0;
  while (r < len) {
    if (r + flen <= len && std::memcmp(src + r, from, flen) == 0) {
      std::memcpy(dst + w, to, tlen);
      r += flen;
      w += tlen;
    } else {
      dst[w++] = src[r++];
    }
  }
  return w;
}

}  // namespace zivozazor::detail

using zivozazor::detail::IsAsciiSpace;
using zivozazor::detail::IsBlank;

namespace {

// Keeps the bytes of str from which the predicate first fails to where it last fails, moved to the front.
template <typename Pred>
void StripInPlace(char *str, Pred isStripped) {
  if (!str) return;
  const char *start = str;
  while (*start && isStripped(*start)) ++start;
  size_t len = std::strlen(start);
  while (len > 0 && isStripped(start[len - 1])) --len;
  std::memmove(str, start, len);
  str[len] = '\0';
}

char *DupBytes(const char *src, size_t len) {
  char *block = static_cast<char *>(std::malloc(len + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, src, len);
  block[len] = '\0';
  return block;
}

}  // namespace

void StrStrip(char *str) { StripInPlace(str, IsBlank); }

void Trim(char *str) { StripInPlace(str, IsAsciiSpace); }

void RemoveTrailingCRLF(char *str) {
  if (!str) return;
  size_t len = std::strlen(str);
  if (len > 0 && str[len - 1] == '\n') str[--len] = '\0';
  if (len > 0 && str[len - 1] == '\r') str[--len] = '\0';
}

const char *ExtractWord(const char *line, char *buffer) {
  while (IsBlank(*line)) ++line;
  size_t len = 0;
  while (line[len] && !IsBlank(line[len])) ++len;
  std::memcpy(buffer, line, len);
  buffer[len] = '\0';
  return line + len;
}

int NumChars(const char *str, int ch) {
  int count = 0;
  for (; str && *str; ++str) {
    // As the caller's char promotes: signed on x86, unsigned on arm64 and s390x, so that a char passed in
    // (SplitString's separator) matches itself on every processor.
    if (*str == ch) ++count;
  }
  return count;
}

char **SplitString(const char *source, char separator, int *numStrings) {
  if (!source || !numStrings) {
    if (numStrings) *numStrings = 0;
    return nullptr;
  }
  int n = NumChars(source, separator) + 1;
  *numStrings = 0;
  char **fields = zivozazor::detail::AllocArray<char *>(static_cast<size_t>(n));
  if (fields == nullptr) return nullptr;
  const char *field = source;
  for (int i = 0; i < n; ++i) {
    const char *end = std::strchr(field, separator);
    if (!end) end = field + std::strlen(field);
    fields[i] = DupBytes(field, static_cast<size_t>(end - field));
    if (fields[i] == nullptr) {  // out of memory: nothing rather than some of the fields
      for (int j = 0; j < i; ++j) std::free(fields[j]);
      std::free(fields);
      return nullptr;
    }
    field = *end ? end + 1 : end;
  }
  *numStrings = n;
  return fields;
}

void TranslateStr(char *str, const char *subStr, const char *replace) {
  if (!str || !subStr || !replace) return;
  size_t flen = std::strlen(subStr), tlen = std::strlen(replace);
  if (flen == 0 || tlen > flen) return;  // the caller's buffer cannot grow, and "" has no occurrences
  size_t len = std::strlen(str);
  // Writing in place would overwrite a pattern that lives inside str before it has been read.
  std::string fromCopy, toCopy;
  try {
    if (zivozazor::detail::PointsInto(subStr, str, len + 1)) subStr = (fromCopy = subStr).c_str();
    if (zivozazor::detail::PointsInto(replace, str, len + 1)) replace = (toCopy = replace).c_str();
  } catch (const std::bad_alloc &) {
    return;  // out of memory: str stays as it was
  }
  str[zivozazor::detail::ReplaceAll(str, str, len, subStr, flen, replace, tlen)] = '\0';
}
