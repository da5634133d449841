// Signals, alternate stacks and registers of the crash handler (see crash_os.h).
#if defined(__x86_64__)
#include <asm/prctl.h>
#endif
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/crash_os.h"

namespace zivozazor::detail {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP};
constexpr int kSignalLimit = 65;
// Big enough for the symboliser's work on top of the handler's own frames.
constexpr size_t kAltStackSize = 512 * 1024;

struct sigaction g_previous[kSignalLimit];
std::atomic<bool> g_installed{false};

void SetAction(int signo, CrashSignalHandler handler, struct sigaction *previous) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigaction(signo, &action, previous);
}

}  // namespace

bool InstallCrashSignals(CrashSignalHandler handler) {
  if (g_installed.exchange(true)) return true;
  for (int signo : kCrashSignals) SetAction(signo, handler, &g_previous[signo]);
  return true;
}

void CatchAbortSignal(CrashSignalHandler handler) { SetAction(SIGABRT, handler, nullptr); }

void PassSignalOn(int signo, siginfo_t *info, void *ucontext) {
  struct sigaction &previous = g_previous[signo];
  bool chained = g_installed.load() && signo > 0 && signo < kSignalLimit;
  if (chained && (previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signo, info, ucontext);
    return;
  }
  if (chained && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
      previous.sa_handler != nullptr) {
    previous.sa_handler(signo);
    return;
  }
  DieBySignal(signo);
}

void DieBySignal(int signo) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(signo, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  syscall(SYS_tgkill, getpid(), CurrentThreadId(), signo);
  // A signal the default action ignores, or one that stays blocked somehow: end all the same.
  _exit(128 + signo);
}

AltStack EnsureAltStack() {
  AltStack made;
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0) return made;
  // Symbolising needs far more than the few pages a sanitizer's runtime gives each thread: on those it
  // would run over the end of the stack into whatever memory lies below.
  if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize) return made;
  // Not while running on it (a call from a signal handler): the kernel refuses the change anyway.
  if (current.ss_flags & SS_ONSTACK) return made;
  // One guard page below, so that an overflow of the handler itself faults instead of writing on.
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *block = mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return made;
  mprotect(block, page, PROT_NONE);
  stack_t stack;
  stack.ss_sp = static_cast<char *>(block) + page;
  stack.ss_size = kAltStackSize;
  stack.ss_flags = 0;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(block, kAltStackSize + page);
    return made;
  }
  made.block = block;
  made.previous = current;
  return made;
}

void ReleaseAltStack(const AltStack &made) {
  if (made.block == nullptr) return;
  stack_t previous = made.previous;
  if (previous.ss_flags & SS_DISABLE) {
    memset(&previous, 0, sizeof previous);
    previous.ss_flags = SS_DISABLE;
  } else {
    previous.ss_flags = 0;
  }
  sigaltstack(&previous, nullptr);
  munmap(made.block, kAltStackSize + static_cast<size_t>(sysconf(_SC_PAGESIZE)));
}

int CurrentThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

void WaitForever() {
  for (;;) pause();
}

#if defined(__x86_64__)
QWORD ThreadPointer() {
  unsigned long base = 0;
  syscall(SYS_arch_prctl, ARCH_GET_FS, &base);
  return base;
}
#endif

void ContextFromSignal(const void *ucontext, CONTEXT *c) {
  memset(c, 0, sizeof *c);
  const ucontext_t *uc = static_cast<const ucontext_t *>(ucontext);
#if defined(__x86_64__)
  const greg_t *g = uc->uc_mcontext.gregs;
  c->Rax = g[REG_RAX], c->Rbx = g[REG_RBX], c->Rcx = g[REG_RCX], c->Rdx = g[REG_RDX];
  c->Rsi = g[REG_RSI], c->Rdi = g[REG_RDI], c->Rbp = g[REG_RBP], c->Rsp = g[REG_RSP];
  c->R8 = g[REG_R8], c->R9 = g[REG_R9], c->R10 = g[REG_R10], c->R11 = g[REG_R11];
  c->R12 = g[REG_R12], c->R13 = g[REG_R13], c->R14 = g[REG_R14], c->R15 = g[REG_R15];
  c->Rip = g[REG_RIP], c->EFlags = g[REG_EFL];
  // cs, gs, fs and (since Linux 4.6) ss, 16 bits each.
  QWORD segments = static_cast<QWORD>(g[REG_CSGSFS]);
  c->SegCs = static_cast<WORD>(segments), c->SegGs = static_cast<WORD>(segments >> 16);
  c->SegFs = static_cast<WORD>(segments >> 32), c->SegSs = static_cast<WORD>(segments >> 48);
#elif defined(__i386__)
  // The same registers, 32 bits wide, in the same places of the record.
  const greg_t *g = uc->uc_mcontext.gregs;
  c->Rax = static_cast<DWORD>(g[REG_EAX]), c->Rbx = static_cast<DWORD>(g[REG_EBX]);
  c->Rcx = static_cast<DWORD>(g[REG_ECX]), c->Rdx = static_cast<DWORD>(g[REG_EDX]);
  c->Rsi = static_cast<DWORD>(g[REG_ESI]), c->Rdi = static_cast<DWORD>(g[REG_EDI]);
  c->Rbp = static_cast<DWORD>(g[REG_EBP]), c->Rsp = static_cast<DWORD>(g[REG_ESP]);
  c->Rip = static_cast<DWORD>(g[REG_EIP]), c->EFlags = static_cast<DWORD>(g[REG_EFL]);
  c->SegCs = static_cast<WORD>(g[REG_CS]), c->SegSs = static_cast<WORD>(g[REG_SS]);
  c->SegDs = static_cast<WORD>(g[REG_DS]), c->SegEs = static_cast<WORD>(g[REG_ES]);
  c->SegFs = static_cast<WORD>(g[REG_FS]), c->SegGs = static_cast<WORD>(g[REG_GS]);
#elif defined(__aarch64__)
  // The record has x86_64's names: the instruction, stack and frame pointers go where the report and the
  // stack walk look for them.
  c->Rip = uc->uc_mcontext.pc, c->Rsp = uc->uc_mcontext.sp, c->Rbp = uc->uc_mcontext.regs[29];
#elif defined(__s390x__)
  c->Rip = uc->uc_mcontext.psw.addr, c->Rsp = uc->uc_mcontext.gregs[15], c->Rbp = uc->uc_mcontext.gregs[11];
#endif
  c->SignalContext = ucontext;
}

int CreatePrivateFile(const char *name) { return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

}  // namespace zivozazor::detail
