// The log writer's record path, shared by qvlog_write and the crash handler.
#ifndef ZIVOZAZOR_SRC_LOG_LOG_WRITER_H
#define ZIVOZAZOR_SRC_LOG_LOG_WRITER_H

#include <zivozazor/types.h>

#include <cstdarg>

namespace zivozazor::detail {

// How long the crash handler's record waits for the writer's lock before it is dropped.
constexpr DWORD kCrashLogLockWaitMs = 2000;

// qvlog_write with its arguments in list, waiting at most lockWaitMs for the file writer's lock
// (kWaitInfinite: without limit); when the wait runs out the record is dropped.
void WriteLogRecord(DWORD messageId, WORD type, const char *format, va_list list, DWORD lockWaitMs);

// The crash handler's record: a thread that crashed, or waits at the crash lock, while it held the
// writer's lock never releases it, and the handler must still go on to end the process.
void WriteCrashLogRecord(DWORD messageId, WORD type, const char *format, ...);

}  // namespace zivozazor::detail

#endif
