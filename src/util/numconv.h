// Text to 32-bit numbers, as the 32-bit strtol/strtoul behave wherever the library reads a LONG or a DWORD
// kept as text: a value beyond the 32-bit range gives the 32-bit limit, and "-1" read as unsigned gives
// 4294967295. end and base as for strtol (base 0: "0x" hexadecimal, leading zero octal).
#ifndef ZIVOZAZOR_SRC_UTIL_NUMCONV_H
#define ZIVOZAZOR_SRC_UTIL_NUMCONV_H

#include <zivozazor/types.h>

namespace zivozazor::detail {

LONG StrToLong32(const char *text, char **end = nullptr, int base = 0);
DWORD StrToULong32(const char *text, char **end = nullptr, int base = 0);

// ASCII-only case folding: the library compares names case-insensitively for ASCII letters only.
inline char AsciiToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
inline char AsciiToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace zivozazor::detail

#endif
