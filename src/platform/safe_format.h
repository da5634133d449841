// Formatting that a signal handler may use: no allocation, no locale, no stdio, output always bounded.
#ifndef ZIVOZAZOR_SRC_PLATFORM_SAFE_FORMAT_H
#define ZIVOZAZOR_SRC_PLATFORM_SAFE_FORMAT_H

#include <zivozazor/types.h>

#include <cstdarg>
#include <cstddef>

namespace zivozazor::detail {

// A subset of printf into buffer (at most size - 1 bytes and a terminator; size 0 writes nothing):
// %d %i %u %x %X %p %s %c %% with the flag '0', a width, and the length modifiers l, ll and z. A null %s
// prints "(null)". Returns the bytes written, without the terminator. Async-signal-safe.
size_t SafeFormat(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
size_t SafeFormatV(char *buffer, size_t size, const char *format, va_list args);

// Writes all len bytes to fd with write(2), retrying short writes and EINTR. False on any other error.
bool WriteAll(int fd, const void *data, size_t len);

// Formats with SafeFormat into a bounded stack buffer and writes the result to fd.
void SafePrint(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Copies at most size - 1 bytes of text into buffer and terminates it (size > 0).
void SafeCopy(char *buffer, size_t size, const char *text);

}  // namespace zivozazor::detail

#endif
