// The crash handler: signals become exceptions, and the first crash becomes a report, a dump and a log
// record. Everything up to the symbolised call stack is async-signal-safe and writes with write(2) from
// memory reserved in advance, so a crash inside malloc or on a broken heap still gives the report's
// header, registers and raw frame addresses; the steps that allocate run guarded, and a fault or abort
// inside one skips to the next step.
#include <zivozazor/log.h>
#include <zivozazor/platform.h>

#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "log/crash_codes.h"
#include "log/log_writer.h"
#include "platform/crash_os.h"
#include "platform/logsys.h"
#include "platform/safe_format.h"

#ifndef ZIVOZAZOR_VERSION_TEXT
#define ZIVOZAZOR_VERSION_TEXT "unknown"
#endif

namespace zivozazor::detail {
namespace {

constexpr size_t kDirSize = 260;
constexpr size_t kBaseSize = 64;
constexpr size_t kMaxFrames = 256;

struct CrashSettings {
  SEH_EXCEPTION_HANDLER handler = nullptr;
  SEH_DATA_WRITER writer = nullptr;
  char dumpDir[kDirSize] = "/tmp";
  char baseName[kBaseSize] = "quvera";
  DWORD eventCode = 0;
  int fullDump = 0;
  int printBanner = 0;
  long utcOffset = 0;
  char osVersion[256] = "ERROR";
};

CrashSettings g_settings;
// The crash lock: the thread id of the first crashing thread, 0 while none has crashed. Never released.
std::atomic<int> g_crashOwner{0};
// The report file while the service handler writes it.
std::atomic<int> g_reportFd{-1};
// Recovery from a fault inside a guarded step, used only by the thread that owns the crash lock.
sigjmp_buf g_recover;
volatile sig_atomic_t g_recoverArmed = 0;
// Set in threads run by SEHThreadStarter. Initial-exec, so that reading it in a handler never allocates.
__attribute__((tls_model("initial-exec"))) thread_local bool t_guardedThread = false;

uintptr_t g_frames[kMaxFrames];

// Runs step; when the crash lock's owner faults or aborts inside it, comes back false instead.
template <class Step>
bool Guarded(Step step) {
  if (g_crashOwner.load() != CurrentThreadId()) {
    step();
    return true;
  }
  if (sigsetjmp(g_recover, 1) != 0) return false;
  g_recoverArmed = 1;
  step();
  g_recoverArmed = 0;
  return true;
}

void Output(const char *text) {
  if (g_settings.writer != nullptr) {
    g_settings.writer(text);
  } else {
    WriteAll(STDOUT_FILENO, text, strlen(text));
  }
}

void OutputFrame(const char *line) {
  Output("  ");
  Output(line);
}

void PrintRegisters(int fd, const CONTEXT *c) {
  // QWORD is unsigned long on x86_64 but unsigned long long on 32-bit processors.
  auto u = [](QWORD value) { return static_cast<unsigned long long>(value); };
  SafePrint(fd,
            "\nRegister information:\n"
            "  rax=%016llX  rbx=%016llX  rcx=%016llX  rdx=%016llX\n"
            "  rsi=%016llX  rdi=%016llX  rbp=%016llX  rsp=%016llX\n",
            u(c->Rax), u(c->Rbx), u(c->Rcx), u(c->Rdx), u(c->Rsi), u(c->Rdi), u(c->Rbp), u(c->Rsp));
  SafePrint(fd,
            "  r8=%016llX  r9=%016llX  r10=%016llX  r11=%016llX\n"
            "  r12=%016llX  r13=%016llX  r14=%016llX  r15=%016llX\n",
            u(c->R8), u(c->R9), u(c->R10), u(c->R11), u(c->R12), u(c->R13), u(c->R14), u(c->R15));
  SafePrint(fd,
            "  rip=%016llX  flags=%08X  cs=%04X  ss=%04X\n"
            "  ds=%04X  es=%04X  fs=%04X  gs=%04X\n",
            u(c->Rip), static_cast<unsigned>(c->EFlags), c->SegCs, c->SegSs, c->SegDs, c->SegEs, c->SegFs, c->SegGs);
}

void RawFrameLine(uintptr_t address, char *line, size_t size) {
  char module[256];
  bool known = ModuleOfAddress(address, module, sizeof module);
  SafeFormat(line, size, "[%s:%p]: (function-name not available)\n", known ? module : "(module-name not available)",
             reinterpret_cast<void *>(address));
}

void SymbolFrameLine(Symbolizer &symbols, uintptr_t address, bool callAddress, char *line, size_t size) {
  FrameSymbol frame;
  symbols.lookup(address, callAddress, &frame);
  const char *function = frame.function[0] != 0 ? frame.function : "(function-name not available)";
  if (frame.line > 0) {
    SafeFormat(line, size, "[%s:%s:%d]: %s\n", frame.module, frame.file, frame.line, function);
  } else {
    SafeFormat(line, size, "[%s:%p]: %s\n", frame.module[0] != 0 ? frame.module : "(module-name not available)",
               reinterpret_cast<void *>(address), function);
  }
}

void ShowCallStack(const CONTEXT *context) {
  static volatile size_t count;
  static volatile size_t next;
  count = 0;
  next = 0;
  Guarded([&] { WalkStack(context, g_frames, kMaxFrames, &count); });
  static char line[2400];
  // Symbols come from allocating code: a heap broken enough to fault there leaves the remaining frames
  // to the raw lines below.
  Guarded([&] {
    Symbolizer symbols;
    for (; next < count; next = next + 1) {
      SymbolFrameLine(symbols, g_frames[next], next > 0, line, sizeof line);
      OutputFrame(line);
    }
  });
  for (; next < count; next = next + 1) {
    RawFrameLine(g_frames[next], line, sizeof line);
    OutputFrame(line);
  }
}

// The faulting address, at least eight hexadecimal digits and never cut to 32 bits.
void AddressText(const EXCEPTION_RECORD *r, char *buffer, size_t size) {
  SafeFormat(buffer, size, "%08lX", reinterpret_cast<unsigned long>(r->ExceptionAddress));
}

// The signal the dump names, as debuggers show it.
int SignalForException(DWORD code) {
  switch (code) {
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT: return SIGBUS;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return SIGILL;
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP: return SIGTRAP;
    case 0x40000015: return SIGABRT;
    default: return code >= EXCEPTION_FLT_DENORMAL_OPERAND && code <= EXCEPTION_INT_OVERFLOW ? SIGFPE : SIGSEGV;
  }
}

int ServiceHandler(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *record = info->ExceptionRecord;
  const char *name = SEHExceptionName(record->ExceptionCode);
  char address[32];
  AddressText(record, address, sizeof address);
  time_t t = time(nullptr);
  int pid = static_cast<int>(getpid());
  char reportName[kDirSize], dumpName[kDirSize];
  SafeFormat(reportName, sizeof reportName, "%s/%s-%d-%u.info", g_settings.dumpDir, g_settings.baseName, pid,
             static_cast<unsigned>(t));
  SafeFormat(dumpName, sizeof dumpName, "%s/%s-%d-%u.core", g_settings.dumpDir, g_settings.baseName, pid,
             static_cast<unsigned>(t));

  int fd = CreatePrivateFile(reportName);
  if (fd >= 0) {
    char upper[kBaseSize];
    SafeCopy(upper, sizeof upper, g_settings.baseName);
    for (char *p = upper; *p != 0; ++p) {
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    char when[64];
    FormatCrashTime(t, g_settings.utcOffset, when, sizeof when);
    SafePrint(fd, "%s CRASH DUMP\n%s\n", upper, when);
    SafePrint(fd, "EXCEPTION: %08X (%s) at %s\n", record->ExceptionCode, name, address);
    SafePrint(fd, "\nQuvera Version: %s\nOS Version: %s\n", ZIVOZAZOR_VERSION_TEXT, g_settings.osVersion);
    SafePrint(fd, "Processor architecture: %s\n", "AMD64 (Intel EM64T)");
    PrintRegisters(fd, info->ContextRecord);
    SafePrint(fd, "\nCall stack:\n");
    g_reportFd.store(fd);
    ShowCallStack(info->ContextRecord);
    g_reportFd.store(-1);
    CloseFile(fd);
  }

  int dump = CreatePrivateFile(dumpName);
  if (dump >= 0) {
    int signo = SignalForException(record->ExceptionCode);
    Guarded([&] { WriteCoreFile(dump, info->ContextRecord, signo, 0, g_settings.fullDump != 0); });
    CloseFile(dump);
  }

  Guarded([&] {
    WriteCrashLogRecord(g_settings.eventCode, EVENTLOG_ERROR_TYPE, "xssss", record->ExceptionCode, name, address,
                        reportName, dumpName);
  });

  if (g_settings.printBanner) {
    SafePrint(STDOUT_FILENO,
              "\n\n*************************************************************\n"
              "EXCEPTION: %08X (%s) at %s\nPROCESS TERMINATED\n",
              record->ExceptionCode, name, address);
  }
  return 1;
}

// The signal handler of every crash signal.
void OnCrashSignal(int signo, siginfo_t *info, void *ucontext) {
  int self = CurrentThreadId();
  if (g_crashOwner.load() == self) {
    if (g_recoverArmed) {
      g_recoverArmed = 0;
      siglongjmp(g_recover, 1);
    }
    DieBySignal(signo);  // a fault in the handler's own safe code: nothing is left to try
  }
  CONTEXT context;
  ContextFromSignal(ucontext, &context);
  EXCEPTION_RECORD record;
  memset(&record, 0, sizeof record);
  record.ExceptionCode = ExceptionCodeForSignal(signo, info->si_code, reinterpret_cast<uintptr_t>(info->si_addr),
                                                context.Rsp);
  record.ExceptionAddress = reinterpret_cast<void *>(context.Rip);
  if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
    const ucontext_t *uc = static_cast<const ucontext_t *>(ucontext);
    record.NumberParameters = 2;
#if defined(__x86_64__) || defined(__i386__)
    record.ExceptionInformation[0] = (uc->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0;  // page-fault write bit
#else
    (void)uc;  // other processors do not say whether the access was a write: a read it is
#endif
    record.ExceptionInformation[1] = reinterpret_cast<uintptr_t>(info->si_addr);
  }
  EXCEPTION_POINTERS pointers{&record, &context};
  if (___ExceptionHandler(&pointers) == 0) {
    PassSignalOn(signo, info, ucontext);
    return;
  }
  if (t_guardedThread) _exit(99);
  DieBySignal(signo);
}

}  // namespace
}  // namespace zivozazor::detail

using namespace zivozazor::detail;

void SetExceptionHandler(SEH_EXCEPTION_HANDLER handler, SEH_DATA_WRITER writer, const char *dumpDir,
                         const char *baseName, DWORD eventCode, int fullDump, int printBanner) {
  CrashSettings &s = g_settings;
  s.handler = handler;
  s.writer = writer;
  if (dumpDir != nullptr) SafeCopy(s.dumpDir, sizeof s.dumpDir, dumpDir);
  if (baseName != nullptr) SafeCopy(s.baseName, sizeof s.baseName, baseName);
  s.eventCode = eventCode;
  s.fullDump = fullDump;
  s.printBanner = printBanner;
  // What a handler may not compute safely is computed now: the time zone and the system's version.
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) s.utcOffset = local.tm_gmtoff;
  if (!GetWindowsVersionString(s.osVersion, sizeof s.osVersion)) SafeCopy(s.osVersion, sizeof s.osVersion, "ERROR");
  if (!ReserveCrashMemory()) return;
  EnsureAltStack();
  InstallCrashSignals(OnCrashSignal);
}

int ___ExceptionHandler(EXCEPTION_POINTERS *info) {
  if (g_settings.handler == nullptr || info == nullptr || info->ExceptionRecord == nullptr) return 0;
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code == EXCEPTION_BREAKPOINT || code == EXCEPTION_SINGLE_STEP) return 0;
  int self = CurrentThreadId();
  int expected = 0;
  if (!g_crashOwner.compare_exchange_strong(expected, self) && expected != self) WaitForever();
  CatchAbortSignal(OnCrashSignal);
  return g_settings.handler(info) != 0 ? 1 : 0;
}

const char *SEHExceptionName(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "Access violation";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "Array bounds exceeded";
    case EXCEPTION_BREAKPOINT: return "Breakpoint";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "Alignment error";
    case EXCEPTION_FLT_DENORMAL_OPERAND: return "FLT_DENORMAL_OPERAND";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO: return "FLT_DIVIDE_BY_ZERO";
    case EXCEPTION_FLT_INEXACT_RESULT: return "FLT_INEXACT_RESULT";
    case EXCEPTION_FLT_INVALID_OPERATION: return "FLT_INVALID_OPERATION";
    case EXCEPTION_FLT_OVERFLOW: return "Floating point overflow";
    case EXCEPTION_FLT_STACK_CHECK: return "FLT_STACK_CHECK";
    case EXCEPTION_FLT_UNDERFLOW: return "Floating point underflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "Illegal instruction";
    case EXCEPTION_IN_PAGE_ERROR: return "Page error";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "Divide by zero";
    case EXCEPTION_INT_OVERFLOW: return "Integer overflow";
    case EXCEPTION_INVALID_DISPOSITION: return "Invalid disposition";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION: return "Non-continuable exception";
    case EXCEPTION_PRIV_INSTRUCTION: return "Priveledged instruction";
    case EXCEPTION_SINGLE_STEP: return "Single step";
    case EXCEPTION_STACK_OVERFLOW: return "Stack overflow";
    default: return "Unknown";
  }
}

int SEHDefaultConsoleHandler(EXCEPTION_POINTERS *info) {
  const EXCEPTION_RECORD *record = info->ExceptionRecord;
  SafePrint(STDOUT_FILENO, "EXCEPTION: %08X (%s) at %p\n", record->ExceptionCode,
            SEHExceptionName(record->ExceptionCode), record->ExceptionAddress);
  PrintRegisters(STDOUT_FILENO, info->ContextRecord);
  SafePrint(STDOUT_FILENO, "\nCall stack:\n");
  ShowCallStack(info->ContextRecord);
  SafePrint(STDOUT_FILENO, "\nPROCESS TERMINATED\n");
  return 1;
}

int SEHServiceExceptionHandler(EXCEPTION_POINTERS *info) { return ServiceHandler(info); }

void SEHServiceExceptionDataWriter(const char *text) {
  int fd = g_reportFd.load();
  if (fd >= 0 && text != nullptr) WriteAll(fd, text, strlen(text));
}

void SEHShowCallStack(CONTEXT *context) {
  if (context != nullptr) ShowCallStack(context);
}

unsigned SEHThreadStarter(void *start) {
  SEH_THREAD_START_DATA *data = static_cast<SEH_THREAD_START_DATA *>(start);
  if (data == nullptr || data->routine == nullptr) return 0;
  AltStack stack = EnsureAltStack();
  t_guardedThread = true;
  data->routine(data->argument);
  t_guardedThread = false;
  ReleaseAltStack(stack);
  return 0;
}
