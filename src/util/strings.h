// Byte-level text helpers shared by the plain string functions and String.
#ifndef ZIVOZAZOR_SRC_UTIL_STRINGS_H
#define ZIVOZAZOR_SRC_UTIL_STRINGS_H

#include <cstddef>
#include <functional>

namespace zivozazor::detail {

// The white space of Trim: the C locale's isspace, so bytes above 127 never count.
inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True when p points into the size bytes at block; std::less orders pointers into unrelated blocks too.
inline bool PointsInto(const char *p, const char *block, size_t size) {
  std::less<const char *> before;
  return block && !before(p, block) && before(p, block + size);
}

// True when the two texts are equal once ASCII letters are folded; other bytes compare exactly.
bool EqualsNoCase(const char *a, const char *b);
// The same for a text of len bytes (not terminated) against a terminated one.
bool EqualsNoCase(const char *a, size_t len, const char *b);

// Number of non-overlapping occurrences of from (flen > 0) in len bytes of text, taken left to right.
size_t CountOccurrences(const char *text, size_t len, const char *from, size_t flen);

// Writes len bytes of src into dst with every non-overlapping occurrence of from (flen > 0) replaced by
// to; returns the bytes written (no terminator). dst may equal src when tlen <= flen, since writing then
// never overtakes reading. from and to must not lie in dst.
size_t ReplaceAll(char *dst, const char *src, size_t len, const char *from, size_t flen, const char *to,
                  size_t tlen);

}  // namespace zivozazor::detail

#endif
