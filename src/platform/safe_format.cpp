// Signal-safe formatting and writing (see safe_format.h).
#include "platform/safe_format.h"

#include <errno.h>
#include <unistd.h>

namespace zivozazor::detail {
namespace {

// Bounded writer: put stores a character only while a byte stays free for the terminator, so len
// never exceeds size - 1. With size 0 nothing is stored.
struct Out {
  char *buffer;
  size_t size;
  size_t len;
  void put(char c) {
    if (len + 1 < size) buffer[len++] = c;
  }
};

// Digits are gathered least significant first, then emitted in reverse. 24 places cover a 64-bit
// value, which has at most 20 decimal digits. Example: -42, width 5: with zeroPad, '-' first, then
// two zeros, giving "-0042"; without it, two spaces and then '-', giving "  -42".
void PutNumber(Out &out, unsigned long long value, unsigned base, bool upper, bool negative, int width,
               bool zeroPad) {
  char digits[24];
  int n = 0;
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  int total = n + (negative ? 1 : 0);
  if (negative && zeroPad) out.put('-');
  for (; total < width; ++total) out.put(zeroPad ? '0' : ' ');
  if (negative && !zeroPad) out.put('-');
  while (n > 0) out.put(digits[--n]);
}

}  // namespace

size_t SafeFormatV(char *buffer, size_t size, const char *format, va_list args) {
  Out out{buffer, size, 0};
  for (const char *p = format; *p != 0; ++p) {
    if (*p != '%') {
      out.put(*p);
      continue;
    }
    ++p;
    bool zeroPad = false;
    int width = 0;
    int longs = 0;
    bool sized = false;  // size_t: as wide as a long long on x86_64, as an int on 32-bit processors
    if (*p == '0') {
      zeroPad = true;
      ++p;
    }
    while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    for (; *p == 'l' || *p == 'z'; ++p) {
      if (*p == 'z') {
        sized = true;
      } else {
        ++longs;
      }
    }
    switch (*p) {
      case 'd':
      case 'i': {
        long long v = sized        ? va_arg(args, ssize_t)
                      : longs >= 2 ? va_arg(args, long long)
                      : longs == 1 ? va_arg(args, long)
                                   : va_arg(args, int);
        // Negating in unsigned arithmetic keeps LLONG_MIN from overflowing: its magnitude
        // 9223372036854775808 fits in unsigned long long.
        unsigned long long magnitude = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
        PutNumber(out, magnitude, 10, false, v < 0, width, zeroPad);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        unsigned long long v = sized        ? va_arg(args, size_t)
                               : longs >= 2 ? va_arg(args, unsigned long long)
                               : longs == 1 ? va_arg(args, unsigned long)
                                            : va_arg(args, unsigned);
        PutNumber(out, v, *p == 'u' ? 10 : 16, *p == 'X', false, width, zeroPad);
        break;
      }
      case 'p':
        out.put('0');
        out.put('x');
        // The width counts only the hex digits, not the "0x" prefix.
        PutNumber(out, reinterpret_cast<uintptr_t>(va_arg(args, void *)), 16, false, false, width, zeroPad);
        break;
      case 's': {
        const char *s = va_arg(args, const char *);
        if (s == nullptr) s = "(null)";
        size_t n = 0;
        while (s[n] != 0) ++n;
        // Strings are right-aligned with spaces; the '0' flag is ignored here, and a string longer
        // than the width is not cut.
        for (size_t i = n; i < static_cast<size_t>(width); ++i) out.put(' ');
        for (size_t i = 0; i < n; ++i) out.put(s[i]);
        break;
      }
      case 'c':
        out.put(static_cast<char>(va_arg(args, int)));
        break;
      case '%':
        out.put('%');
        break;
      case 0:
        // Stepping back lets the loop's ++p land on the terminator and end the loop.
        --p;  // a lone '%' at the end
        break;
      default:
        // An unknown conversion is echoed and takes no argument; any width digits before it are
        // dropped.
        out.put('%');
        out.put(*p);
        break;
    }
  }
  // put kept out.len at most size - 1, so the terminator always fits.
  if (size > 0) buffer[out.len] = 0;
  return out.len;
}

size_t SafeFormat(char *buffer, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = SafeFormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

bool WriteAll(int fd, const void *data, size_t len) {
  const char *p = static_cast<const char *>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that returns 0 counts as a failure, so the loop cannot spin forever.
    if (n == 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void SafePrint(int fd, const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  size_t n = SafeFormatV(line, sizeof line, format, args);
  va_end(args);
  // Output longer than 1023 bytes is cut, and a failed write goes unreported.
  WriteAll(fd, line, n);
}

void SafeCopy(char *buffer, size_t size, const char *text) {
  size_t i = 0;
  for (; text != nullptr && text[i] != 0 && i + 1 < size; ++i) buffer[i] = text[i];
  buffer[i] = 0;
}

}  // namespace zivozazor::detail
