// Conversions between UTF-8 (the process code page) and UTF-16 (the text of messages).
// UTF-8 to UTF-16 turns each ill-formed byte into U+FFFD; UTF-16 to UTF-8 turns a lone surrogate into '?'.
// No function writes a terminator; callers add their own.
#ifndef ZIVOZAZOR_SRC_UTIL_UTF_H
#define ZIVOZAZOR_SRC_UTIL_UTF_H

#include <cstddef>

namespace zivozazor::detail {

// Number of UTF-16 units the len bytes of UTF-8 at src convert to.
size_t Utf8ToUtf16Length(const char *src, size_t len);

// Converts len bytes of UTF-8 into dst, which holds Utf8ToUtf16Length(src, len) units; returns the units written.
size_t Utf8ToUtf16(const char *src, size_t len, char16_t *dst);

// Number of UTF-8 bytes the units of UTF-16 at src convert to.
size_t Utf16ToUtf8Length(const char16_t *src, size_t units);

// Converts whole characters while they fit into dstSize bytes (never part of one); returns the bytes
// written. *consumed, when given, receives the number of source units converted.
size_t Utf16ToUtf8(const char16_t *src, size_t units, char *dst, size_t dstSize, size_t *consumed = nullptr);

// Number of units before the terminating zero unit.
size_t Utf16Length(const char16_t *s);

}  // namespace zivozazor::detail

#endif
