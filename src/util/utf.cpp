/*
 * Converts UTF-8 into UTF-16 in two passes: first the length, then the fill into a buffer of that
 * size. It also hands host-order UTF-16 arrays to the header's unitAt templates for the opposite
 * direction. Utf8CharAt checks one sequence, and DecodeUtf8 wraps it so that an ill-formed
 * sequence costs exactly one byte and yields U+FFFD. Both UTF-8 passes decode through the same
 * rule, so the counted length always matches the units written.
 */
#include "util/utf.h"

#include <cstdint>

namespace zivozazor::detail {
namespace {

// Lies in the Basic Multilingual Plane, so each replaced byte counts as exactly one UTF-16 unit.
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one character at p (p < end) and advances p; an ill-formed sequence consumes one byte and gives
// U+FFFD.
char32_t DecodeUtf8(const unsigned char *&p, const unsigned char *end) {
  char32_t cp;
  size_t bytes = Utf8CharAt(p, end, &cp);
  // Skipping only the lead byte lets the next byte be parsed again. For example, E2 28 yields
  // U+FFFD and then '(' instead of swallowing the '('.
  if (bytes == 0) {
    ++p;
    return kReplacement;
  }
  p += bytes;
  return cp;
}

}  // namespace

size_t Utf8CharAt(const unsigned char *p, const unsigned char *end, char32_t *cp) {
  unsigned char c = *p;
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t need;
  char32_t value;
  char32_t min;
  // C0 and C1 could only start overlong two-byte forms, and F5 and above could only exceed
  // U+10FFFF. Stray continuation bytes 80 to BF also fall to the else branch.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, value = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, value = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, value = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checks the length before any continuation byte is read, so a sequence cut short by end never
  // reads past it.
  if (static_cast<size_t>(end - p) < need + 1) return 0;
  for (size_t i = 1; i <= need; ++i) {
    if (!IsContinuation(p[i])) return 0;
    // Example: E2 82 AC starts with value 0x2, becomes 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
    value = (value << 6) | (p[i] & 0x3F);
  }
  // The minimum rejects overlong forms such as E0 80 80, which decodes to 0 < 0x800. ED A0 80 is
  // rejected as the surrogate 0xD800.
  if (value < min || value > 0x10FFFF || IsSurrogate(value)) return 0;
  *cp = value;
  return need + 1;
}

size_t Utf8ToUtf16Length(const char *src, size_t len) {
  auto p = reinterpret_cast<const unsigned char *>(src);
  const unsigned char *end = p + len;
  size_t n = 0;
  while (p < end) n += DecodeUtf8(p, end) >= 0x10000 ? 2 : 1;
  return n;
}

size_t Utf8ToUtf16(const char *src, size_t len, char16_t *dst) {
  auto p = reinterpret_cast<const unsigned char *>(src);
  const unsigned char *end = p + len;
  char16_t *out = dst;
  while (p < end) {
    if (*p < 0x80) {  // ASCII runs dominate real traffic
      *out++ = *p++;
      continue;
    }
    char32_t cp = DecodeUtf8(p, end);
    if (cp >= 0x10000) {
      // Example: U+1F600 leaves 0xF600. Its high ten bits, 0x3D, give D83D, and its low ten bits,
      // 0x200, give DE00.
      cp -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);
    }
  }
  return static_cast<size_t>(out - dst);
}

size_t Utf16ToUtf8Length(const char16_t *src, size_t units) {
  return Utf16ToUtf8LengthOf([src](size_t k) { return src[k]; }, units);
}

size_t Utf16ToUtf8(const char16_t *src, size_t units, char *dst, size_t dstSize, size_t *consumed) {
  return Utf16ToUtf8Of([src](size_t k) { return src[k]; }, units, dst, dstSize, consumed);
}

// Has no length bound: s must end in a zero unit.
size_t Utf16Length(const char16_t *s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace zivozazor::detail
