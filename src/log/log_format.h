// The log writer's text work, apart from its state so that tests reach it directly.
#ifndef ZIVOZAZOR_SRC_LOG_LOG_FORMAT_H
#define ZIVOZAZOR_SRC_LOG_LOG_FORMAT_H

#include <zivozazor/types.h>

#include <cstdarg>
#include <cstddef>
#include <ctime>

namespace zivozazor::detail {

constexpr int kMaxLogArguments = 16;

// The argument texts of one record: malloc blocks, released by the destructor.
struct LogArguments {
  char *text[kMaxLogArguments] = {};
  int count = 0;
  LogArguments() = default;
  ~LogArguments();
  LogArguments(const LogArguments &) = delete;
  LogArguments &operator=(const LogArguments &) = delete;
};

// Turns the first 16 letters of format and their arguments into texts, with the controls in them escaped
// as qvlog_write documents (CR and LF are left for FormatLogRecord to end the record at). False when
// memory runs out.
bool BuildLogArguments(const char *format, va_list args, LogArguments *out);

// The record text: the catalogue text (or, for null, "MSG 0x%08X - Unable to find message text") with %1
// ... %16 replaced by the argument texts (a marker without an argument stays as it is) and "%%" by '%',
// cut at its first CR or LF and ended by exactly one line feed. It is placed at offset `room` of a malloc
// block, whose first bytes are left for the caller's time stamp; *length receives the text's length.
// Null when memory runs out.
char *FormatLogRecord(const char *catalogueText, DWORD messageId, const LogArguments &args, size_t room,
                      size_t *length);

// "dd-Mon-yyyy hh:mm:ss" of the local time t, English month names; returns the length written
// (at most size - 1 bytes and a terminator).
size_t FormatLogStamp(time_t t, char *buffer, size_t size);

}  // namespace zivozazor::detail

#endif
