// The crash handler's pure parts, apart so that tests reach them without crashing.
#ifndef ZIVOZAZOR_SRC_LOG_CRASH_CODES_H
#define ZIVOZAZOR_SRC_LOG_CRASH_CODES_H

#include <zivozazor/types.h>

#include <cstddef>
#include <ctime>

namespace zivozazor::detail {

// The exception code of a signal: by signal and si_code, and a SIGSEGV at most 64 KiB from the stack
// pointer (a push or call into the guard page below the stack) is a stack overflow.
DWORD ExceptionCodeForSignal(int signo, int sicode, uintptr_t faultAddress, uintptr_t stackPointer);

// The 24-character ctime text and its line end ("Thu Jan  1 00:00:07 1970\n") of t shifted by
// utcOffset seconds, without the C library's time-zone lock. Writes at most size - 1 bytes.
void FormatCrashTime(time_t t, long utcOffset, char *buffer, size_t size);

}  // namespace zivozazor::detail

#endif
