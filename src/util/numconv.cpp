#include "util/numconv.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace zivozazor::detail {

LONG StrToLong32(const char *text, char **end, int base) {
  int saved = errno;
  long long v = std::strtoll(text, end, base);
  errno = saved;
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<LONG>(v);
}

DWORD StrToULong32(const char *text, char **end, int base) {
  // strtoull accepts a sign and negates in 64 bits; the 32-bit strtoul negates in 32 bits instead, and
  // gives its limit when the magnitude does not fit.
  const char *p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = (*p == '-');
  int saved = errno;
  errno = 0;
  unsigned long long magnitude = std::strtoull(negative ? p + 1 : p, end, base);
  bool overflow = (errno == ERANGE) || magnitude > UINT32_MAX;
  errno = saved;
  bool digitsAfterSign = negative && end && *end == p + 1;
  if (negative && (p[1] == '-' || p[1] == '+' || std::isspace(static_cast<unsigned char>(p[1])) || digitsAfterSign)) {
    if (end) *end = const_cast<char *>(text);
    return 0;
  }
  if (overflow) return UINT32_MAX;
  DWORD v = static_cast<DWORD>(magnitude);
  return negative ? static_cast<DWORD>(0u - v) : v;
}

}  // namespace zivozazor::detail
