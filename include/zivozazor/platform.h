/// \file
/// \brief zivozazor: platform and process support.
///
/// Three parts: the portability layer (plain functions over the caller's buffers, safe from any thread;
/// none is async-signal-safe), the agent extension interface (a process-wide callback table) and the
/// crash handler, whose own reporting runs inside the signal handler of the crashing thread.
#ifndef ZIVOZAZOR_PLATFORM_H
#define ZIVOZAZOR_PLATFORM_H

#include <zivozazor/types.h>

/// \name Portability layer
/// The C library supplies the directory functions (opendir, readdir, closedir, scandir, alphasort),
/// getopt/getopt_long with optarg, opterr, optind, optopt, and strtoll, strtoull, wcstoll, wcstoull.
/// This library declares none of them again; this header's includes hand them to callers. Every function
/// below keeps no state of its own and writes only the caller's buffers: any thread, at any time.
///@{

#include <dirent.h>
#include <getopt.h>
#include <stdlib.h>
#include <wchar.h>

/// Exported with plain, undecorated (C) names, so that programs in any language can bind to them.
extern "C" {

/// Wall-clock milliseconds since 1970-01-01 00:00 UTC; it jumps when the clock is set.
ZIVOZAZOR_API QWORD GetCurrentTimeMs();

/// Writes the C library's text for the error code (an errno value), cut at its first CR or LF, or
/// "MSG 0x%08X - Unable to find message text" when it has none, into buffer: at most size - 1 bytes and a
/// terminator. A size of 0 writes nothing. Returns buffer.
ZIVOZAZOR_API char *GetSystemErrorText(DWORD error, char *buffer, size_t size);

/// Size in bytes of the regular file, or 0 when it cannot be found (an empty file also gives 0).
ZIVOZAZOR_API QWORD FileSize(const char *fileName);

/// Pointer into path just after its last '/', '\\' or ':'; path itself when it has none, null for null.
ZIVOZAZOR_API const char *GetCleanFileName(const char *path);

/// The whole file in a malloc'ed block with one terminating zero byte after the data; the caller frees it.
/// Stores the data size through fileSize (when not null) on success only. A file that shrinks while it is
/// read gives the shorter contents and size. Null (size untouched) when the file cannot be opened or read,
/// or is 4 GiB or larger.
ZIVOZAZOR_API BYTE *LoadFile(const char *fileName, DWORD *fileSize);

/// Loads the module by fileName as given (no directory or extension added). On failure returns null and,
/// when errorText is not null, writes the loader's reason into it (at most 254 bytes and a terminator).
ZIVOZAZOR_API void *DLOpen(const char *fileName, char *errorText);

/// Unloads a module from DLOpen; null is ignored.
ZIVOZAZOR_API void DLClose(void *module);

/// Address of the symbol in the module, or null; on failure errorText (when not null, at least 255 bytes)
/// receives the reason. A null module is a failure, not a search of the whole process.
ZIVOZAZOR_API void *DLGetSymbolAddr(void *module, const char *symbolName, char *errorText);

/// Resident memory of the calling process in bytes, or 0 when it cannot be read.
ZIVOZAZOR_API QWORD GetProcessRSS();

/// The crypto library's text for errorCode, as wide text in buffer (at least 256 units, always
/// terminated). Returns buffer.
ZIVOZAZOR_API WCHAR *ERR_error_string_W(unsigned long errorCode, WCHAR *buffer);

/// Clears buffer and writes "Linux <kernel release>" into it: at most size - 1 bytes and a terminator.
ZIVOZAZOR_API void GetOSVersionString(char *buffer, size_t size);

/// Writes the distribution's PRETTY_NAME, " Build " and the kernel release into buffer (at most
/// size - 1 bytes and a terminator) and returns 1; returns 0 when neither can be read or size is 0.
ZIVOZAZOR_API int GetWindowsVersionString(char *buffer, size_t size);

}  // extern "C"
///@}

/// \name Agent extension interface
/// An agent hands the library five callbacks; its extension modules call the Agent* functions, which pass
/// the calls on. The table is process-wide, written by InitSubAgentAPI and read without a lock: install it
/// before any forwarding call and never while one runs. Forwarding calls may come from any threads at once,
/// so the agent's callbacks must be thread-safe themselves.
///@{
#include <stdarg.h>

/// The agent's log writer: level, debug level and the formatted text (the library keeps no copy).
typedef void (*AgentWriteLogCallback)(int level, int debugLevel, const char *text);
/// The agent's trap sender, given the event, the format and the argument list unread.
typedef void (*AgentSendTrapCallback)(DWORD event, const char *format, va_list args);
/// The agent's trap sender for texts already made: count texts in args.
typedef void (*AgentSendTrap2Callback)(DWORD event, int count, char **args);
/// The agent's file sender; its result is AgentSendFileToServer's.
typedef BOOL (*AgentSendFileCallback)(void *context, DWORD id, const char *fileName, long value);
/// The agent's data pusher; its result is AgentPushParameterData's.
typedef BOOL (*AgentPushDataCallback)(const char *parameter, const char *value);

extern "C" {

/// Replaces the whole table. A null callback makes the functions that use it do nothing (log and trap
/// calls) or return FALSE (the others).
ZIVOZAZOR_API void InitSubAgentAPI(AgentWriteLogCallback writeLog, AgentSendTrapCallback sendTrap,
                                   AgentSendTrap2Callback sendTrap2, AgentSendFileCallback sendFile,
                                   AgentPushDataCallback pushData);

/// Formats printf-style (at most 4095 bytes, longer text is cut) and calls writeLog(level, 0, text).
/// Formats nothing when writeLog is null.
ZIVOZAZOR_API void AgentWriteLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
/// AgentWriteLog taking an argument list, which is consumed as vsnprintf consumes it.
ZIVOZAZOR_API void AgentWriteLog2(int level, const char *format, va_list args);
/// As AgentWriteLog, reaching writeLog as (0x80, debugLevel, text): 0x80 is the log's debug event type.
ZIVOZAZOR_API void AgentWriteDebugLog(int debugLevel, const char *format, ...) __attribute__((format(printf, 2, 3)));
/// AgentWriteDebugLog taking an argument list, which is consumed as vsnprintf consumes it.
ZIVOZAZOR_API void AgentWriteDebugLog2(int debugLevel, const char *format, va_list args);

/// Hands event, format (unread: its meaning is the agent's) and the arguments after it to sendTrap.
ZIVOZAZOR_API void AgentSendTrap(DWORD event, const char *format, ...);
/// Hands the arguments to sendTrap2 unchanged.
ZIVOZAZOR_API void AgentSendTrap2(DWORD event, int count, char **args);

/// sendFile's result; FALSE without calling it when it, context or fileName is null.
ZIVOZAZOR_API BOOL AgentSendFileToServer(void *context, DWORD id, const char *fileName, long value);

/// Hands parameter and value to pushData.
/// \return pushData's result; FALSE when it is null.
ZIVOZAZOR_API BOOL AgentPushParameterData(const char *parameter, const char *value);
/// Pushes value as "%d" text (at most 63 bytes); results as AgentPushParameterData.
ZIVOZAZOR_API BOOL AgentPushParameterDataInt32(const char *parameter, LONG value);
/// Pushes value as "%u" text; results as AgentPushParameterData.
ZIVOZAZOR_API BOOL AgentPushParameterDataUInt32(const char *parameter, DWORD value);
/// Pushes value as signed 64-bit decimal text; results as AgentPushParameterData.
ZIVOZAZOR_API BOOL AgentPushParameterDataInt64(const char *parameter, INT64 value);
/// Pushes value as unsigned 64-bit decimal text; results as AgentPushParameterData.
ZIVOZAZOR_API BOOL AgentPushParameterDataUInt64(const char *parameter, QWORD value);
/// Pushes value as "%f" text with six decimals (at most 63 bytes); results as AgentPushParameterData.
ZIVOZAZOR_API BOOL AgentPushParameterDataDouble(const char *parameter, double value);

/// Copies the index-th argument (from 1) of a parameter name such as 'Name(a, "b,c", 'd)')' into arg, a
/// buffer of maxSize bytes: at most maxSize - 1 bytes and a terminator; the rest is dropped. Quotes group
/// and are removed, parentheses do not nest, and the argument is stripped of spaces and tabs at both ends.
/// TRUE with an empty arg when param has no '(' or the list is closed before the index-th argument (index
/// 0 included). FALSE when the text ends inside the list or a quote; arg then holds what was copied,
/// unstripped. FALSE, arg untouched, when param or arg is null or maxSize is below 1.
ZIVOZAZOR_API BOOL AgentGetParameterArg(const char *param, int index, char *arg, int maxSize);

}  // extern "C"
///@}

extern "C" {

/// \name Crash handler
/// Crashes arrive as signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP), which the library turns into the
/// exception codes below and hands to ___ExceptionHandler. The handlers run on an alternate signal stack:
/// SetExceptionHandler gives one to its calling thread, SEHThreadStarter to the threads it runs; a crash
/// on another thread that overflows its stack ends the process as the system would.
///@{


// Exception codes (exception names: SEHExceptionName). The signal and its si_code give the code.
#define EXCEPTION_ACCESS_VIOLATION 0xC0000005  ///< SIGSEGV: an access to an address not mapped or not allowed.
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED 0xC000008C  ///< SIGSEGV bound error, or SIGFPE subscript out of range.
#define EXCEPTION_BREAKPOINT 0x80000003  ///< SIGTRAP other than a trace: never handled (see ___ExceptionHandler).
#define EXCEPTION_DATATYPE_MISALIGNMENT 0x80000002  ///< SIGBUS for a misaligned address.
#define EXCEPTION_FLT_DENORMAL_OPERAND 0xC000008D   ///< Named only; no signal gives it.
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008E     ///< SIGFPE: floating-point division by zero.
#define EXCEPTION_FLT_INEXACT_RESULT 0xC000008F     ///< SIGFPE: inexact floating-point result.
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090  ///< SIGFPE: invalid operation, and any other SIGFPE.
#define EXCEPTION_FLT_OVERFLOW 0xC0000091           ///< SIGFPE: floating-point overflow.
#define EXCEPTION_FLT_STACK_CHECK 0xC0000092        ///< Named only; no signal gives it.
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093          ///< SIGFPE: floating-point underflow.
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001D    ///< SIGILL other than a privileged opcode or register.
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006          ///< SIGBUS other than misalignment (a mapped file shrank).
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094     ///< SIGFPE: integer division by zero.
#define EXCEPTION_INT_OVERFLOW 0xC0000095           ///< SIGFPE: integer overflow.
#define EXCEPTION_INVALID_DISPOSITION 0xC0000026    ///< Named only; no signal gives it.
#define EXCEPTION_NONCONTINUABLE_EXCEPTION 0xC0000025  ///< Named only; no signal gives it.
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096       ///< SIGILL: a privileged opcode or register.
#define EXCEPTION_SINGLE_STEP 0x80000004  ///< SIGTRAP from tracing: never handled (see ___ExceptionHandler).
#define EXCEPTION_STACK_OVERFLOW 0xC00000FD  ///< SIGSEGV within 64 KiB of the stack pointer.

/// The exception: code, faulting instruction and, for an access violation, ExceptionInformation[0] (1 for
/// a write, 0 otherwise) and [1] (the address touched), with NumberParameters 2.
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;               ///< One of the EXCEPTION_* codes; 0x40000015 for an abort.
  DWORD ExceptionFlags;              ///< Always 0.
  EXCEPTION_RECORD *ExceptionRecord;  ///< Always null: exceptions are never chained.
  void *ExceptionAddress;            ///< The faulting instruction.
  DWORD NumberParameters;            ///< 2 for an access violation, else 0.
  uintptr_t ExceptionInformation[15];  ///< For an access violation: [0] 1 for a write, [1] the address.
};

/// The x86_64 registers of the crashing thread. SignalContext is the signal's ucontext_t (null when the
/// context did not come from a signal); the dump takes the floating-point registers from it. On i386 the
/// same registers, 32 bits wide, fill the same members; on other processors only Rip, Rsp and Rbp hold the
/// instruction, stack and frame pointers (aarch64: pc, sp, x29; s390x: the PSW address, r15, r11).
struct CONTEXT {
  QWORD Rax, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp;
  QWORD R8, R9, R10, R11, R12, R13, R14, R15;
  QWORD Rip, EFlags;
  WORD SegCs, SegDs, SegEs, SegSs, SegFs, SegGs;
  const void *SignalContext;  ///< The signal's ucontext_t, or null.
};
/// \var CONTEXT::Rax
/// The rax register.
/// \var CONTEXT::Rbx
/// The rbx register.
/// \var CONTEXT::Rcx
/// The rcx register.
/// \var CONTEXT::Rdx
/// The rdx register.
/// \var CONTEXT::Rsi
/// The rsi register.
/// \var CONTEXT::Rdi
/// The rdi register.
/// \var CONTEXT::Rbp
/// The rbp register.
/// \var CONTEXT::Rsp
/// The rsp register.
/// \var CONTEXT::R8
/// The r8 register.
/// \var CONTEXT::R9
/// The r9 register.
/// \var CONTEXT::R10
/// The r10 register.
/// \var CONTEXT::R11
/// The r11 register.
/// \var CONTEXT::R12
/// The r12 register.
/// \var CONTEXT::R13
/// The r13 register.
/// \var CONTEXT::R14
/// The r14 register.
/// \var CONTEXT::R15
/// The r15 register.
/// \var CONTEXT::Rip
/// The instruction pointer.
/// \var CONTEXT::EFlags
/// The flags register.
/// \var CONTEXT::SegCs
/// The cs segment register.
/// \var CONTEXT::SegDs
/// The ds segment register.
/// \var CONTEXT::SegEs
/// The es segment register.
/// \var CONTEXT::SegSs
/// The ss segment register.
/// \var CONTEXT::SegFs
/// The fs segment register.
/// \var CONTEXT::SegGs
/// The gs segment register.


/// What the filter and the handlers receive; both records live on the crashing thread's signal stack.
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD *ExceptionRecord;  ///< The exception.
  CONTEXT *ContextRecord;             ///< The registers at the fault.
};

/// The record SEHThreadStarter runs: routine(argument). The starter does not release it.
struct SEH_THREAD_START_DATA {
  unsigned (*routine)(void *argument);  ///< The thread's work; its result is dropped.
  void *argument;                       ///< Passed to routine unchanged.
};

/// A crash handler: runs inside the signal handler of the crashing thread, on its alternate signal
/// stack, with the crash lock held. Non-zero: the crash was handled and the process ends; 0: the signal
/// passes on to the handler installed before (or the system's default). It should use only
/// async-signal-safe calls, or accept that a call which faults or waits on a lock held by the crashed code
/// may stop it there.
typedef int (*SEH_EXCEPTION_HANDLER)(EXCEPTION_POINTERS *info);
/// Receives the call-stack text while a report is made, in pieces: each frame as its indent, then its
/// line with the line feed. Runs in the signal handler, like SEH_EXCEPTION_HANDLER.
typedef void (*SEH_DATA_WRITER)(const char *text);

/// Sets what a crash does: handler decides (null: every crash passes on to the system), writer receives
/// the call-stack lines (null: standard output). dumpDir (default "/tmp", cut to 259 bytes) and baseName
/// (default "quvera", cut to 63) are kept when null. eventCode is the message of the service handler's log
/// record; fullDump puts every readable mapping in the dump, not only the written ones; printBanner makes
/// the service handler print a banner. Installs the signal handlers (SA_ONSTACK, chaining to the handlers
/// they replace), gives the calling thread an alternate signal stack, computes now what a handler may not
/// compute safely (time zone, system version) and reserves the memory crash handling needs; an allocation
/// failure there leaves crashes to the system. Call at start-up, before other threads run; not from a
/// signal handler.
ZIVOZAZOR_API void SetExceptionHandler(SEH_EXCEPTION_HANDLER handler, SEH_DATA_WRITER writer, const char *dumpDir,
                                       const char *baseName, DWORD eventCode, int fullDump, int printBanner);

/// The filter the signal handlers call. Takes the crash lock for good (a second crashing thread waits
/// here for ever), catches SIGABRT from then on, so that an abort inside the handler is caught too, and
/// calls the handler. Async-signal-safe itself.
/// \return 0 (pass the exception on) with no handler set, for a null info and for breakpoints and single
/// steps; otherwise 1 when the handler returned non-zero, else 0.
ZIVOZAZOR_API int ___ExceptionHandler(EXCEPTION_POINTERS *info);

/// The name of an exception code. Any thread, signal handlers included.
/// \return a static text; "Unknown" for any code not listed above.
ZIVOZAZOR_API const char *SEHExceptionName(DWORD code);

/// A handler: prints the exception, the registers and the call stack on standard output. The exception
/// and registers are written with write(2) and are async-signal-safe; the symbolised call stack
/// allocates, runs guarded (a fault there falls back to raw addresses) and is not.
/// \return 1.
ZIVOZAZOR_API int SEHDefaultConsoleHandler(EXCEPTION_POINTERS *info);

/// A handler: writes `<dumpDir>/<baseName>-<pid>-<time>.info` (the report: exception, registers, call
/// stack) and `.core` (an ELF core file for gdb), both mode 0600, then a log record (eventCode, "xssss":
/// code, name, address as text, report and dump file names) and, when set, a banner on standard output.
/// A step that fails, or faults or aborts, is skipped and the next one runs. The report's header and
/// registers, and the core file, come from async-signal-safe code and memory reserved by
/// SetExceptionHandler, so a crash inside malloc still leaves them; the symbolised stack and the log
/// record allocate. The log record waits at most 2 s for the log writer's lock, which a thread that
/// crashed inside the writer never gives back, and is dropped after that.
/// \return 1.
ZIVOZAZOR_API int SEHServiceExceptionHandler(EXCEPTION_POINTERS *info);

/// A writer for SetExceptionHandler: appends text to the report file while SEHServiceExceptionHandler
/// writes it, with write(2) (async-signal-safe); does nothing otherwise or for null text.
ZIVOZAZOR_API void SEHServiceExceptionDataWriter(const char *text);

/// Sends one line per frame of the calling thread's stack, from context on, to the writer (or standard
/// output): "  [module:file:line]: function" or "  [module:address]: function". Null does nothing. Meant
/// for crash handlers; it allocates to name the frames. On aarch64 a record without SignalContext is
/// followed through the frame records from x29 on, each only where it lies on the calling thread's stack
/// above this call: a record of another thread, or a bad x29, yields the first frame alone.
ZIVOZAZOR_API void SEHShowCallStack(CONTEXT *context);

/// Thread entry: runs start's routine with its argument under the crash handler (with an alternate signal
/// stack of its own; a smaller one the thread had is put back afterwards). A crash the handler answers
/// ends the process with exit code 99.
/// \return 0, also for a null start or routine (nothing runs).
ZIVOZAZOR_API unsigned SEHThreadStarter(void *start);

}  // extern "C"
///@}

#endif  // ZIVOZAZOR_PLATFORM_H
