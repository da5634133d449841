// zivozazor: platform and process support.
#ifndef ZIVOZAZOR_PLATFORM_H
#define ZIVOZAZOR_PLATFORM_H

#include <zivozazor/types.h>

// ---- Portability layer ----
// The C library supplies the directory functions (opendir, readdir, closedir, scandir, alphasort),
// getopt/getopt_long with optarg, opterr, optind, optopt, and strtoll, strtoull, wcstoll, wcstoull.
// This library declares none of them again; these includes hand them to callers.
#include <dirent.h>
#include <getopt.h>
#include <stdlib.h>
#include <wchar.h>

// Exported with plain, undecorated (C) names, so that programs in any language can bind to them.
extern "C" {

// Wall-clock milliseconds since 1970-01-01 00:00 UTC; it jumps when the clock is set.
ZIVOZAZOR_API QWORD GetCurrentTimeMs();

// Writes the C library's text for the error code (an errno value), cut at its first CR or LF, or
// "MSG 0x%08X - Unable to find message text" when it has none, into buffer: at most size - 1 bytes and a
// terminator. A size of 0 writes nothing. Returns buffer.
ZIVOZAZOR_API char *GetSystemErrorText(DWORD error, char *buffer, size_t size);

// Size in bytes of the regular file, or 0 when it cannot be found (an empty file also gives 0).
ZIVOZAZOR_API QWORD FileSize(const char *fileName);

// Pointer into path just after its last '/', '\\' or ':'; path itself when it has none, null for null.
ZIVOZAZOR_API const char *GetCleanFileName(const char *path);

// The whole file in a malloc'ed block with one terminating zero byte after the data; the caller frees it.
// Stores the data size through fileSize (when not null) on success only. A file that shrinks while it is
// read gives the shorter contents and size. Null (size untouched) when the file cannot be opened or read,
// or is 4 GiB or larger.
ZIVOZAZOR_API BYTE *LoadFile(const char *fileName, DWORD *fileSize);

// Loads the module by fileName as given (no directory or extension added). On failure returns null and,
// when errorText is not null, writes the loader's reason into it (at most 254 bytes and a terminator).
ZIVOZAZOR_API void *DLOpen(const char *fileName, char *errorText);

// Unloads a module from DLOpen; null is ignored.
ZIVOZAZOR_API void DLClose(void *module);

// Address of the symbol in the module, or null; on failure errorText (when not null, at least 255 bytes)
// receives the reason. A null module is a failure, not a search of the whole process.
ZIVOZAZOR_API void *DLGetSymbolAddr(void *module, const char *symbolName, char *errorText);

// Resident memory of the calling process in bytes, or 0 when it cannot be read.
ZIVOZAZOR_API QWORD GetProcessRSS();

// The crypto library's text for errorCode, as wide text in buffer (at least 256 units, always
// terminated). Returns buffer.
ZIVOZAZOR_API WCHAR *ERR_error_string_W(unsigned long errorCode, WCHAR *buffer);

// Clears buffer and writes "Linux <kernel release>" into it: at most size - 1 bytes and a terminator.
ZIVOZAZOR_API void GetOSVersionString(char *buffer, size_t size);

// Writes the distribution's PRETTY_NAME, " Build " and the kernel release into buffer (at most
// size - 1 bytes and a terminator) and returns 1; returns 0 when neither can be read or size is 0.
ZIVOZAZOR_API int GetWindowsVersionString(char *buffer, size_t size);

}  // extern "C"
// (end of Portability layer)

// ---- Agent extension interface ----
// An agent hands the library five callbacks; its extension modules call the Agent* functions, which pass
// the calls on. The table is process-wide, written by InitSubAgentAPI and read without a lock: install it
// before any forwarding call and never while one runs. Forwarding calls may come from any threads at once.
#include <stdarg.h>

typedef void (*AgentWriteLogCallback)(int level, int debugLevel, const char *text);
typedef void (*AgentSendTrapCallback)(DWORD event, const char *format, va_list args);
typedef void (*AgentSendTrap2Callback)(DWORD event, int count, char **args);
typedef BOOL (*AgentSendFileCallback)(void *context, DWORD id, const char *fileName, long value);
typedef BOOL (*AgentPushDataCallback)(const char *parameter, const char *value);

extern "C" {

// Replaces the whole table. A null callback makes the functions that use it do nothing (log and trap
// calls) or return FALSE (the others).
ZIVOZAZOR_API void InitSubAgentAPI(AgentWriteLogCallback writeLog, AgentSendTrapCallback sendTrap,
                                   AgentSendTrap2Callback sendTrap2, AgentSendFileCallback sendFile,
                                   AgentPushDataCallback pushData);

// Formats printf-style (at most 4095 bytes, longer text is cut) and calls writeLog(level, 0, text).
// Formats nothing when writeLog is null.
ZIVOZAZOR_API void AgentWriteLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
ZIVOZAZOR_API void AgentWriteLog2(int level, const char *format, va_list args);
// As AgentWriteLog, reaching writeLog as (0x80, debugLevel, text): 0x80 is the log's debug event type.
ZIVOZAZOR_API void AgentWriteDebugLog(int debugLevel, const char *format, ...) __attribute__((format(printf, 2, 3)));
ZIVOZAZOR_API void AgentWriteDebugLog2(int debugLevel, const char *format, va_list args);

// Hands event, format (unread: its meaning is the agent's) and the arguments after it to sendTrap.
ZIVOZAZOR_API void AgentSendTrap(DWORD event, const char *format, ...);
// Hands the arguments to sendTrap2 unchanged.
ZIVOZAZOR_API void AgentSendTrap2(DWORD event, int count, char **args);

// sendFile's result; FALSE without calling it when it, context or fileName is null.
ZIVOZAZOR_API BOOL AgentSendFileToServer(void *context, DWORD id, const char *fileName, long value);

// pushData's result; FALSE when it is null. The typed forms push the value as decimal text ("%d", "%u",
// 64-bit signed and unsigned, and "%f" with six decimals), at most 63 bytes.
ZIVOZAZOR_API BOOL AgentPushParameterData(const char *parameter, const char *value);
ZIVOZAZOR_API BOOL AgentPushParameterDataInt32(const char *parameter, LONG value);
ZIVOZAZOR_API BOOL AgentPushParameterDataUInt32(const char *parameter, DWORD value);
ZIVOZAZOR_API BOOL AgentPushParameterDataInt64(const char *parameter, INT64 value);
ZIVOZAZOR_API BOOL AgentPushParameterDataUInt64(const char *parameter, QWORD value);
ZIVOZAZOR_API BOOL AgentPushParameterDataDouble(const char *parameter, double value);

// Copies the index-th argument (from 1) of a parameter name such as 'Name(a, "b,c", 'd)')' into arg, a
// buffer of maxSize bytes: at most maxSize - 1 bytes and a terminator; the rest is dropped. Quotes group
// and are removed, parentheses do not nest, and the argument is stripped of spaces and tabs at both ends.
// TRUE with an empty arg when param has no '(' or the list is closed before the index-th argument (index
// 0 included). FALSE when the text ends inside the list or a quote; arg then holds what was copied,
// unstripped. FALSE, arg untouched, when param or arg is null or maxSize is below 1.
ZIVOZAZOR_API BOOL AgentGetParameterArg(const char *param, int index, char *arg, int maxSize);

}  // extern "C"
// (end of Agent extension interface)

extern "C" {

// ---- Crash handler ----
// Crashes arrive as signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), which the library turns into the
// exception codes below and hands to ___ExceptionHandler. The handlers run on an alternate signal stack:
// SetExceptionHandler gives one to its calling thread, SEHThreadStarter to the threads it runs; a crash
// on another thread that overflows its stack ends the process as the system would.

// Exception codes (exception names: SEHExceptionName).
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008C
#define EXCEPTION_BREAKPOINT 0x80000003
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008D
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008E
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008F
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090
#define EXCEPTION_FLT_OVERFLOW 0xC0000091
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001D
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094
#define EXCEPTION_INT_OVERFLOW 0xC0000095
#define EXCEPTION_INVALID_DISPOSITION 0xC0000026
#define EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096
#define EXCEPTION_SINGLE_STEP 0x80000004
#define EXCEPTION_STACK_OVERFLOW 0xC00000FD

// The exception: code, faulting instruction and, for an access violation, ExceptionInformation[0] (1 for
// a write, 0 otherwise) and [1] (the address touched), with NumberParameters 2.
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD *ExceptionRecord;
  void *ExceptionAddress;
  DWORD NumberParameters;
  uintptr_t ExceptionInformation[15];
};

// The x86_64 registers of the crashing thread. SignalContext is the signal's ucontext_t (null when the
// context did not come from a signal); the dump takes the floating-point registers from it.
struct CONTEXT {
  QWORD Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp;
  QWORD R8, R9, R10, R11, R12, R13, R14, R15;
  QWORD Rip, EFlags;
  WORD SegCs, SegDs, SegEs, SegSs, SegFs, SegGs;
  const void *SignalContext;
};

struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD *ExceptionRecord;
  CONTEXT *ContextRecord;
};

// The record SEHThreadStarter runs: routine(argument). The starter does not release it.
struct SEH_THREAD_START_DATA {
  unsigned (*routine)(void *argument);
  void *argument;
};

typedef int (*SEH_EXCEPTION_HANDLER)(EXCEPTION_POINTERS *info);
typedef void (*SEH_DATA_WRITER)(const char *text);

// Sets what a crash does: handler decides (null: every crash passes on to the system), writer receives
// the call-stack lines (null: standard output). dumpDir (default "/tmp", cut to 259 bytes) and baseName
// (default "quvera", cut to 63) are kept when null. eventCode is the message of the service handler's log
// record; fullDump puts every readable mapping in the dump, not only the written ones; printBanner makes
// the service handler print a banner. Installs the signal handlers and reserves the memory crash handling
// needs (an allocation failure leaves crashes to the system). Call at start-up, before other threads run.
ZIVOZAZOR_API void SetExceptionHandler(SEH_EXCEPTION_HANDLER handler, SEH_DATA_WRITER writer, const char *dumpDir,
                                       const char *baseName, DWORD eventCode, int fullDump, int printBanner);

// The filter: 0 (pass the exception on) with no handler set and for breakpoints and single steps;
// otherwise takes the crash lock for good (a second crashing thread waits here for ever), calls the
// handler and returns 1 when it returned non-zero, else 0.
ZIVOZAZOR_API int ___ExceptionHandler(EXCEPTION_POINTERS *info);

// The name of an exception code, "Unknown" for any code not listed above. A static text.
ZIVOZAZOR_API const char *SEHExceptionName(DWORD code);

// Prints the exception, the registers and the call stack on standard output; returns 1.
ZIVOZAZOR_API int SEHDefaultConsoleHandler(EXCEPTION_POINTERS *info);

// Writes <dumpDir>/<baseName>-<pid>-<time>.info (the report) and .core (an ELF core file for gdb), a
// log record (eventCode, "xsxss": code, name, address, report and dump file names) and, when set, a
// banner on standard output; returns 1. A step that fails, or crashes, is skipped and the next one runs.
ZIVOZAZOR_API int SEHServiceExceptionHandler(EXCEPTION_POINTERS *info);

// Appends text to the report file while SEHServiceExceptionHandler writes it; does nothing otherwise.
ZIVOZAZOR_API void SEHServiceExceptionDataWriter(const char *text);

// Sends one line per frame of the calling thread's stack, from context on, to the writer (or standard
// output): "  [module:file:line]: function" or "  [module:address]: function".
ZIVOZAZOR_API void SEHShowCallStack(CONTEXT *context);

// Thread entry: runs start's routine with its argument under the crash handler (with an alternate signal
// stack of its own; a smaller one the thread had is put back afterwards) and returns 0. A crash the
// handler answers ends the process with exit code 99.
ZIVOZAZOR_API unsigned SEHThreadStarter(void *start);

}  // extern "C"
// (end of Crash handler)

#endif  // ZIVOZAZOR_PLATFORM_H
