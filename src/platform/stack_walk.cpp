// Walking and symbolising the crashing thread's stack (see crash_os.h): libunwind walks, elfutils' libdw
// names functions from the modules' symbol tables (static functions too) and finds source lines.
#define UNW_LOCAL_ONLY
#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <libunwind.h>
#include <pthread.h>
#include <stdlib.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "platform/crash_os.h"
#include "platform/safe_format.h"

namespace zivozazor::detail {
namespace {

#if defined(__x86_64__)
bool UcontextFromRegisters(const CONTEXT *c, unw_context_t *uc) {
  memset(uc, 0, sizeof *uc);
  greg_t *g = uc->uc_mcontext.gregs;
  g[REG_RAX] = static_cast<greg_t>(c->Rax), g[REG_RBX] = static_cast<greg_t>(c->Rbx);
  g[REG_RCX] = static_cast<greg_t>(c->Rcx), g[REG_RDX] = static_cast<greg_t>(c->Rdx);
  g[REG_RSI] = static_cast<greg_t>(c->Rsi), g[REG_RDI] = static_cast<greg_t>(c->Rdi);
  g[REG_RBP] = static_cast<greg_t>(c->Rbp), g[REG_RSP] = static_cast<greg_t>(c->Rsp);
  g[REG_R8] = static_cast<greg_t>(c->R8), g[REG_R9] = static_cast<greg_t>(c->R9);
  g[REG_R10] = static_cast<greg_t>(c->R10), g[REG_R11] = static_cast<greg_t>(c->R11);
  g[REG_R12] = static_cast<greg_t>(c->R12), g[REG_R13] = static_cast<greg_t>(c->R13);
  g[REG_R14] = static_cast<greg_t>(c->R14), g[REG_R15] = static_cast<greg_t>(c->R15);
  g[REG_RIP] = static_cast<greg_t>(c->Rip), g[REG_EFL] = static_cast<greg_t>(c->EFlags);
  return true;
}
#elif defined(__i386__)
// The inverse of ContextFromSignal: the same registers, 32 bits wide, in x86_64's places of the record.
bool UcontextFromRegisters(const CONTEXT *c, unw_context_t *uc) {
  memset(uc, 0, sizeof *uc);
  greg_t *g = uc->uc_mcontext.gregs;
  g[REG_EAX] = static_cast<greg_t>(c->Rax), g[REG_EBX] = static_cast<greg_t>(c->Rbx);
  g[REG_ECX] = static_cast<greg_t>(c->Rcx), g[REG_EDX] = static_cast<greg_t>(c->Rdx);
  g[REG_ESI] = static_cast<greg_t>(c->Rsi), g[REG_EDI] = static_cast<greg_t>(c->Rdi);
  g[REG_EBP] = static_cast<greg_t>(c->Rbp), g[REG_ESP] = static_cast<greg_t>(c->Rsp);
  g[REG_EIP] = static_cast<greg_t>(c->Rip), g[REG_EFL] = static_cast<greg_t>(c->EFlags);
  return true;
}
#elif defined(__s390x__)
bool UcontextFromRegisters(const CONTEXT *c, unw_context_t *uc) {
  memset(uc, 0, sizeof *uc);
  uc->uc_mcontext.psw.addr = c->Rip, uc->uc_mcontext.gregs[15] = c->Rsp, uc->uc_mcontext.gregs[11] = c->Rbp;
  return true;
}
#elif !defined(__aarch64__)
// Elsewhere only a signal's context will do (aarch64 follows frame records instead, below).
bool UcontextFromRegisters(const CONTEXT *, unw_context_t *) { return false; }
#endif

#if defined(__aarch64__)
// Where the calling thread's live frames lie: from this function's own frame up to the top of its stack.
// Everything between is mapped (it is in use), which a bound from the stack's size alone would not
// promise: the main thread's stack is mapped only as deep as it has grown.
bool LiveStack(uintptr_t *low, uintptr_t *high) {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return false;
  void *base = nullptr;
  size_t size = 0;
  int failed = pthread_attr_getstack(&attributes, &base, &size);
  pthread_attr_destroy(&attributes);
  if (failed != 0) return false;
  *low = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  *high = reinterpret_cast<uintptr_t>(base) + size;
  return *low < *high;
}

// A return address as the processor would jump to it: without the authentication code that pointer
// authentication may have put in its upper bits. xpaclri is a hint, so it does nothing where that is absent.
uintptr_t PlainReturnAddress(uintptr_t address) {
  register uintptr_t lr __asm__("x30") = address;
  __asm__("hint #7" : "+r"(lr));  // xpaclri
  return lr;
}

// libunwind cannot be handed a record made by a caller here: with no unwind information for pc it follows
// x29 without checking where it points, and a bad record takes the process down. The record keeps pc, sp
// and x29 only, so the frame records x29 leads to are all there is to follow anyway; each is read only
// when it lies on the calling thread's live stack, above the one before it (so the walk ends).
void FollowFrameRecords(const CONTEXT *context, uintptr_t *frames, size_t max, volatile size_t *count) {
  if (max == 0 || context->Rip == 0) return;
  frames[0] = static_cast<uintptr_t>(context->Rip);
  *count = 1;
  uintptr_t low = 0, high = 0;
  if (!LiveStack(&low, &high)) return;
  const size_t kRecordSize = 2 * sizeof(uintptr_t);  // the caller's x29, then the return address
  for (uintptr_t record = static_cast<uintptr_t>(context->Rbp); *count < max;) {
    if (record < low || record > high - kRecordSize || record % sizeof(uintptr_t) != 0) break;
    const uintptr_t *pair = reinterpret_cast<const uintptr_t *>(record);
    uintptr_t returnAddress = PlainReturnAddress(pair[1]);
    if (returnAddress == 0) break;
    frames[*count] = returnAddress;
    *count = *count + 1;
    if (pair[0] <= record) break;
    record = pair[0];
  }
}
#endif

const char *BaseName(const char *path) {
  const char *base = path;
  for (const char *p = path; *p != 0; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

// The source position of at from the compilation unit whose address ranges hold it. libdw finds units
// by the .debug_aranges section only, which Clang does not write: without this, a module built by Clang
// would show no source lines at all.
const char *SourceFromUnits(Dwfl_Module *module, Dwarf_Addr at, int *lineNumber) {
  Dwarf_Addr bias = 0;
  for (Dwarf_Die *unit = nullptr; (unit = dwfl_module_nextcu(module, unit, &bias)) != nullptr;) {
    if (dwarf_haspc(unit, at - bias) <= 0) continue;
    Dwarf_Line *line = dwarf_getsrc_die(unit, at - bias);
    if (line == nullptr || dwarf_lineno(line, lineNumber) != 0) return nullptr;
    return dwarf_linesrc(line, nullptr, nullptr);
  }
  return nullptr;
}

}  // namespace

void WalkStack(const CONTEXT *context, uintptr_t *frames, size_t max, volatile size_t *count) {
  *count = 0;
  // libunwind's context is the C library's ucontext_t, or on aarch64 a shorter copy of its head (less room
  // for the vector registers): either way the signal's context starts with it.
  unw_context_t uc;
  if (context->SignalContext != nullptr) {
    memcpy(&uc, context->SignalContext, sizeof uc);
  } else {
#if defined(__aarch64__)
    FollowFrameRecords(context, frames, max, count);
    return;
#else
    if (!UcontextFromRegisters(context, &uc)) return;
#endif
  }
  unw_cursor_t cursor;
  // A signal frame: the first address is the faulting instruction itself, not a return address.
  if (unw_init_local2(&cursor, &uc, UNW_INIT_SIGNAL_FRAME) != 0) return;
  while (*count < max) {
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
    frames[*count] = static_cast<uintptr_t>(ip);
    *count = *count + 1;
    if (unw_step(&cursor) <= 0) break;
  }
}

Symbolizer::Symbolizer() : dwfl_(nullptr) {
  static char *debuginfoPath = nullptr;
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                           &debuginfoPath};
  Dwfl *dwfl = dwfl_begin(&callbacks);
  if (dwfl == nullptr) return;
  dwfl_report_begin(dwfl);
  if (dwfl_linux_proc_report(dwfl, getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
    dwfl_end(dwfl);
    return;
  }
  dwfl_ = dwfl;
}

Symbolizer::~Symbolizer() {
  if (dwfl_ != nullptr) dwfl_end(static_cast<Dwfl *>(dwfl_));
}

void Symbolizer::lookup(uintptr_t address, bool callAddress, FrameSymbol *out) {
  out->module[0] = out->function[0] = out->file[0] = 0;
  out->line = 0;
  Dwfl *dwfl = static_cast<Dwfl *>(dwfl_);
  Dwarf_Addr at = callAddress ? address - 1 : address;
  Dwfl_Module *module = dwfl != nullptr ? dwfl_addrmodule(dwfl, at) : nullptr;
  if (module == nullptr) {
    ModuleOfAddress(address, out->module, sizeof out->module);
    return;
  }
  const char *moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (moduleName != nullptr) SafeCopy(out->module, sizeof out->module, BaseName(moduleName));
  if (const char *symbol = dwfl_module_addrname(module, at)) {
    // Without its version ("memcpy@@GLIBC_2.14"), which the demangler would not take either.
    char plain[sizeof out->function];
    SafeCopy(plain, sizeof plain, symbol);
    if (char *at_sign = strchr(plain, '@')) *at_sign = 0;
    int status = -1;
    char *demangled = abi::__cxa_demangle(plain, nullptr, nullptr, &status);
    SafeCopy(out->function, sizeof out->function, status == 0 && demangled != nullptr ? demangled : plain);
    free(demangled);
  }
  int lineNumber = 0;
  const char *file = nullptr;
  if (Dwfl_Line *line = dwfl_module_getsrc(module, at)) {
    file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
  } else {
    file = SourceFromUnits(module, at, &lineNumber);
  }
  if (file != nullptr && lineNumber > 0) {
    SafeCopy(out->file, sizeof out->file, file);
    out->line = lineNumber;
  }
}

}  // namespace zivozazor::detail
