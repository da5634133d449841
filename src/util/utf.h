// Conversions between UTF-8 (the process code page) and UTF-16 (the text of messages).
// UTF-8 to UTF-16 turns each ill-formed byte into U+FFFD; UTF-16 to UTF-8 turns a lone surrogate into '?'.
// No function writes a terminator; callers add their own.
// The inline helpers are also used by the tools library, which links none of the library's internals.
#ifndef ZIVOZAZOR_SRC_UTIL_UTF_H
#define ZIVOZAZOR_SRC_UTIL_UTF_H

#include <cstddef>

namespace zivozazor::detail {

// The well-formed UTF-8 character at p (p < end): its length in bytes, with its code point in *cp; 0 for an
// ill-formed sequence (bad lead byte, missing continuation, overlong form, surrogate, value above U+10FFFF).
size_t Utf8CharAt(const unsigned char *p, const unsigned char *end, char32_t *cp);

// Number of UTF-16 units the len bytes of UTF-8 at src convert to.
size_t Utf8ToUtf16Length(const char *src, size_t len);

// Converts len bytes of UTF-8 into dst, which holds Utf8ToUtf16Length(src, len) units; returns the units written.
size_t Utf8ToUtf16(const char *src, size_t len, char16_t *dst);

// Number of UTF-8 bytes the units of UTF-16 at src convert to.
size_t Utf16ToUtf8Length(const char16_t *src, size_t units);

// Converts whole characters while they fit into dstSize bytes (never part of one); returns the bytes
// written. *consumed, when given, receives the number of source units converted.
size_t Utf16ToUtf8(const char16_t *src, size_t units, char *dst, size_t dstSize, size_t *consumed = nullptr);

// Bytes of the UTF-8 form of the code point cp.
inline size_t Utf8EncodedLength(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes the UTF-8 form of the code point cp (at most U+10FFFF, not a surrogate) to dst, which has room
// for 4 bytes; returns the bytes written.
inline size_t EncodeUtf8(char32_t cp, char *dst) {
  size_t bytes = Utf8EncodedLength(cp);
  switch (bytes) {
    case 1:
      dst[0] = static_cast<char>(cp);
      break;
    case 2:
      dst[0] = static_cast<char>(0xC0 | (cp >> 6));
      dst[1] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      dst[0] = static_cast<char>(0xE0 | (cp >> 12));
      dst[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      dst[2] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    default:
      dst[0] = static_cast<char>(0xF0 | (cp >> 18));
      dst[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      dst[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      dst[3] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
  }
  return bytes;
}

// Decodes the character of UTF-16 that starts at unit i (i < units) and advances i past it; unitAt(k) gives
// unit k, so that big-endian text in a wire record decodes in place. A lone surrogate comes back as itself
// for the caller to replace. Inline, so that the tools share it.
template <class UnitAt>
inline char32_t NextUtf16CodePoint(UnitAt unitAt, size_t units, size_t &i) {
  char32_t u = unitAt(i++);
  if (u < 0xD800 || u > 0xDBFF || i >= units) return u;
  char32_t low = unitAt(i);
  if (low < 0xDC00 || low > 0xDFFF) return u;
  i++;
  return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
}

inline bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// The character at unit i as the conversions to UTF-8 take it: a lone surrogate becomes '?'.
template <class UnitAt>
inline char32_t NextUtf16CodePointOrQuestionMark(UnitAt unitAt, size_t units, size_t &i) {
  char32_t cp = NextUtf16CodePoint(unitAt, units, i);
  return IsSurrogate(cp) ? U'?' : cp;
}

// Bytes of UTF-8 that the units read through unitAt convert to. One loop for host-order texts and for
// big-endian texts read in place from wire records.
template <class UnitAt>
inline size_t Utf16ToUtf8LengthOf(UnitAt unitAt, size_t units) {
  size_t n = 0;
  for (size_t i = 0; i < units;) n += Utf8EncodedLength(NextUtf16CodePointOrQuestionMark(unitAt, units, i));
  return n;
}

// Converts whole characters read through unitAt while they fit into dstSize bytes; returns the bytes
// written and, in *consumed when given, the units converted.
template <class UnitAt>
inline size_t Utf16ToUtf8Of(UnitAt unitAt, size_t units, char *dst, size_t dstSize, size_t *consumed = nullptr) {
  size_t i = 0;
  size_t n = 0;
  while (i < units) {
    char32_t unit = unitAt(i);
    if (unit < 0x80) {  // ASCII runs dominate real traffic
      if (n == dstSize) break;
      dst[n++] = static_cast<char>(unit);
      i++;
      continue;
    }
    size_t next = i;
    char32_t cp = NextUtf16CodePointOrQuestionMark(unitAt, units, next);
    size_t bytes = Utf8EncodedLength(cp);
    if (dstSize - n < bytes) break;
    EncodeUtf8(cp, dst + n);
    n += bytes;
    i = next;
  }
  if (consumed) *consumed = i;
  return n;
}

// Number of units before the terminating zero unit.
size_t Utf16Length(const char16_t *s);

}  // namespace zivozazor::detail

#endif
