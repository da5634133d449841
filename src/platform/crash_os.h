// What the crash handler needs of the system. Everything here but SymbolizeFrames is async-signal-safe:
// no allocation, no locks, no stdio; memory comes from ReserveCrashMemory, made in advance.
#ifndef ZIVOZAZOR_SRC_PLATFORM_CRASH_OS_H
#define ZIVOZAZOR_SRC_PLATFORM_CRASH_OS_H

#include <zivozazor/platform.h>

#include <signal.h>

#include <cstddef>

namespace zivozazor::detail {

// ---- Signals ----
typedef void (*CrashSignalHandler)(int signo, siginfo_t *info, void *ucontext);

// Installs handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGTRAP (once; later calls only return), on
// the alternate stack, with the signal left unblocked so that a fault inside the handler reaches it too.
// The actions they replace are kept for PassSignalOn.
bool InstallCrashSignals(CrashSignalHandler handler);
// Sends SIGABRT to handler as well: an abort inside a step of crash handling (malloc finding its heap
// broken) must not end the process before the remaining steps.
void CatchAbortSignal(CrashSignalHandler handler);
// Hands the signal to the action it had before InstallCrashSignals: calls a previous handler, or ends
// the process by the signal's default action.
void PassSignalOn(int signo, siginfo_t *info, void *ucontext);
// Ends the process by the signal's default action, as if no handler had been set.
[[noreturn]] void DieBySignal(int signo);

// An alternate signal stack made by EnsureAltStack, and the one it took the place of.
struct AltStack {
  void *block = nullptr;  // null: none was made
  stack_t previous{};
};
// Gives the calling thread an alternate signal stack big enough for crash handling unless it has one;
// a smaller one already set (a sanitizer's runtime sets a few pages for every thread) is replaced.
AltStack EnsureAltStack();
// Puts back the stack that EnsureAltStack replaced (or none) and frees the one it made.
void ReleaseAltStack(const AltStack &stack);

int CurrentThreadId();
[[noreturn]] void WaitForever();
// fs_base of the calling thread (for the dump's registers). x86_64 only.
QWORD ThreadPointer();

// The registers of a signal's ucontext_t.
void ContextFromSignal(const void *ucontext, CONTEXT *context);

// ---- Files ----
// Creates (replacing) a file readable by its owner only, since reports and dumps hold process memory.
int CreatePrivateFile(const char *name);

// ---- Reserved memory, dump and stack ----
// Maps the memory the steps below need; false when it cannot be had. Idempotent.
bool ReserveCrashMemory();

// Writes an ELF core file of the process to fd: the registers of context, the auxiliary vector, the
// file mappings, and the memory of the mappings that were written to (every readable one when full).
// False when the reservation is missing or a write fails, and on processors other than x86_64, whose
// register notes it does not know.
bool WriteCoreFile(int fd, const CONTEXT *context, int signo, int sicode, bool full);

// The return addresses of the calling thread's stack from context, innermost (the faulting instruction)
// first; *count is updated after each frame, so a walk cut short by a fault still reports what it found.
void WalkStack(const CONTEXT *context, uintptr_t *frames, size_t max, volatile size_t *count);

// The file name (without folder) of the module mapped at address, or false. Reads /proc/self/maps.
bool ModuleOfAddress(uintptr_t address, char *name, size_t size);

// One symbolised frame.
struct FrameSymbol {
  char module[256];
  char function[1024];
  char file[1024];
  int line;  // 0: no source position
};

// Symbol look-up through the modules' symbol tables and debug information. Not signal-safe: allocates.
class Symbolizer {
 public:
  Symbolizer();
  ~Symbolizer();
  Symbolizer(const Symbolizer &) = delete;
  Symbolizer &operator=(const Symbolizer &) = delete;
  // Fills out for address; callAddress is true for return addresses (the call lies just before them).
  // Empty fields for what is not known.
  void lookup(uintptr_t address, bool callAddress, FrameSymbol *out);

 private:
  void *dwfl_;
};

}  // namespace zivozazor::detail

#endif
