// The crash handler: real crashes in child processes, their reports, log records and core files.
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "log/crash_codes.h"
#include "log/log_fixture.h"
#include "platform/safe_format.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZIVOZAZOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIVOZAZOR_TEST_ASAN 1
#endif
#endif

namespace zivozazor::testing {
namespace {

volatile int g_zero = 0;
volatile int g_depth = 1;

__attribute__((noinline)) void CrashByNullDereference() {
  volatile int *p = nullptr;
  *p = g_zero + 1;
}

__attribute__((noinline)) void CrashByDivisionByZero() {
  // In assembly, so that the sanitizers' own check of the division does not come first.
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("xorl %%ecx, %%ecx\n\tmovl $1, %%eax\n\tcltd\n\tidivl %%ecx" ::: "eax", "ecx", "edx");
#else
  g_depth = 1 / g_zero;  // arm64 does not trap here at all: the quotient is 0
#endif
}

__attribute__((noinline)) int CrashByStackOverflow(int n) {
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  if (g_depth != 0) frame[1] = static_cast<char>(CrashByStackOverflow(n + 1));
  return frame[0] + frame[1];
}

__attribute__((noinline)) void CrashByIllegalInstruction() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("ud2");
#elif defined(__aarch64__)
  asm volatile("udf #0");
#else
  __builtin_trap();  // an illegal instruction on s390x
#endif
}

__attribute__((noinline)) void HitBreakpoint() {
#if defined(__x86_64__) || defined(__i386__)
  asm volatile("int3");
#elif defined(__aarch64__)
  asm volatile("brk #0");
#else
  raise(SIGTRAP);
#endif
}

[[maybe_unused]] __attribute__((noinline)) void CrashAfterHeapOverrun() {
  char *block = static_cast<char *>(malloc(24));
  // Over the next chunk's header and far beyond: malloc's bookkeeping is garbage from here on.
  memset(block, 0x41, 4096);
  CrashByNullDereference();
}

// Ended by the signal, as the system ends a process.
bool DiedBySignal(int status, int signo) { return WIFSIGNALED(status) && WTERMSIG(status) == signo; }

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string SelfPath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

class CrashTest : public LogTest {
 protected:
  struct Result {
    int status = 0;
    std::string report, reportName, coreName;
    std::vector<std::string> logRecords;
    int reports = 0;
  };

  // Runs body in a child that has the service handler, a log and no system core; collects what it left.
  Result RunChild(const std::function<void()> &body, SEH_EXCEPTION_HANDLER handler = SEHServiceExceptionHandler) {
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      rlimit none{0, 0};
      setrlimit(RLIMIT_CORE, &none);
      // Without a handler the signal goes on to the action the process had before: that must be the
      // system's here, not a sanitizer runtime's, which would report and abort instead.
      if (handler == nullptr) signal(SIGSEGV, SIG_DFL);
      SetExceptionHandler(handler, SEHServiceExceptionDataWriter, dir_.c_str(), "crashtest", 8, 0, 0);
      if (!Open()) _exit(3);
      body();
      _exit(0);
    }
    Result r;
    waitpid(child, &r.status, 0);
    std::string prefix = "crashtest-" + std::to_string(child) + "-";
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name.rfind("crashtest-", 0) != 0) continue;
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        if (name.size() > 5 && name.substr(name.size() - 5) == ".info") {
          ++r.reports;
          r.reportName = dir_ + "/" + name;
          r.report = ReadText(r.reportName);
        } else if (name.size() > 5 && name.substr(name.size() - 5) == ".core") {
          r.coreName = dir_ + "/" + name;
        }
      }
      closedir(d);
    }
    r.logRecords = Records(file_);
    return r;
  }

  static std::string Gdb(const std::string &core) {
    if (access("/usr/bin/gdb", X_OK) != 0) return "";
    std::string command = "/usr/bin/gdb -nx -batch -ex 'bt 10' '" + SelfPath() + "' '" + core + "' 2>&1";
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
      pclose(p);
    }
    return out;
  }

  // The report's fixed head, the log record naming both files, and a core file gdb reads.
  void ExpectEvidence(const Result &r, DWORD code, const char *name, const char *function) {
    ASSERT_EQ(r.reports, 1);
    // Line by line: std::regex recurses per character and would overflow on a whole report.
    std::vector<std::string> lines = SplitLines(r.report);
    ASSERT_GE(lines.size(), 12u) << r.report;
    char exception[64];
    snprintf(exception, sizeof exception, "EXCEPTION: %08X \\(%s\\) at ([0-9A-F]{8,16})", code, name);
    const char *head[] = {"CRASHTEST CRASH DUMP", R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})", "", exception, "",
                          R"(Quvera Version: \S+)", "OS Version: .+", R"(Processor architecture: AMD64 \(Intel EM64T\))",
                          "", "Register information:", "  rax=[0-9A-F]{16}  rbx=[0-9A-F]{16}  rcx=[0-9A-F]{16}  rdx=[0-9A-F]{16}"};
    std::smatch m;
    std::string address;
    for (size_t i = 0; i < std::size(head); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], m, std::regex(head[i]))) << i << ": " << lines[i];
      if (i == 3 && m.size() > 1) address = m[1].str();
    }
    auto stack = std::find(lines.begin(), lines.end(), "Call stack:");
    ASSERT_TRUE(stack != lines.end() && stack + 1 != lines.end()) << r.report;
    EXPECT_EQ(stack[1].rfind("  [", 0), 0u) << stack[1];
    EXPECT_NE(r.report.find(std::string("::") + function + "("), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("test_crash.cpp:"), std::string::npos) << "no source line: " << r.report;
    ASSERT_FALSE(r.coreName.empty());
    EXPECT_EQ(r.coreName.substr(0, r.coreName.size() - 5), r.reportName.substr(0, r.reportName.size() - 5));
    ASSERT_EQ(r.logRecords.size(), 1u);
    char expected[1024];
    snprintf(expected, sizeof expected, "Exception 0x%08X (%s) at %s, report %s, dump %s", code, name,
             address.c_str(), r.reportName.c_str(), r.coreName.c_str());
    EXPECT_EQ(r.logRecords[0], expected);
    std::string bt = Gdb(r.coreName);
    if (bt.empty()) {
      std::cout << "gdb is not installed: the core file was not opened\n";
      return;
    }
    EXPECT_NE(bt.find(function), std::string::npos) << bt;
  }
};

TEST_F(CrashTest, EachKindOfCrashLeavesReportLogRecordAndCore) {
  struct Case {
    const char *what;
    std::function<void()> crash;
    DWORD code;
    const char *name;
    const char *function;
    int signo;
  } cases[] = {
      {"null", CrashByNullDereference, EXCEPTION_ACCESS_VIOLATION, "Access violation", "CrashByNullDereference",
       SIGSEGV},
      {"division", CrashByDivisionByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, "Divide by zero", "CrashByDivisionByZero",
       SIGFPE},
      {"overflow", [] { CrashByStackOverflow(0); }, EXCEPTION_STACK_OVERFLOW, "Stack overflow",
       "CrashByStackOverflow", SIGSEGV},
      {"illegal", CrashByIllegalInstruction, EXCEPTION_ILLEGAL_INSTRUCTION, "Illegal instruction",
       "CrashByIllegalInstruction", SIGILL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Result r = RunChild(c.crash);
    // The main thread is not under SEHThreadStarter: the process ends by its signal, as without handler.
    EXPECT_TRUE(DiedBySignal(r.status, c.signo)) << r.status;
    ExpectEvidence(r, c.code, c.name, c.function);
    TearDown();
    SetUp();
  }
}

unsigned CrashingThread(void *) {
  CrashByNullDereference();
  return 0;
}

TEST_F(CrashTest, GuardedThreadEndsTheProcessWith99AndOnlyOneReportComes) {
  Result r = RunChild([] {
    SEH_THREAD_START_DATA data{CrashingThread, nullptr};
    std::thread first([&] { SEHThreadStarter(&data); });
    std::thread second([&] { SEHThreadStarter(&data); });
    first.join();
    second.join();
  });
  ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
  EXPECT_EQ(WEXITSTATUS(r.status), 99);
  EXPECT_EQ(r.reports, 1);
  EXPECT_EQ(r.logRecords.size(), 1u);
}

unsigned NoteAltStack(void *seen) {
  sigaltstack(nullptr, static_cast<stack_t *>(seen));
  return 0;
}

// A sanitizer's runtime gives every thread an alternate stack of a few pages, too small for symbolising:
// the starter must put a big one in its place for the routine and the small one back afterwards.
TEST(CrashAltStack, ThreadStarterReplacesASmallStackAndPutsItBack) {
  std::thread([] {
    stack_t before;
    ASSERT_EQ(sigaltstack(nullptr, &before), 0);
    std::vector<char> small(32 * 1024);
    stack_t mine{small.data(), 0, small.size()};
    ASSERT_EQ(sigaltstack(&mine, nullptr), 0);
    stack_t during{};
    SEH_THREAD_START_DATA data{NoteAltStack, &during};
    EXPECT_EQ(SEHThreadStarter(&data), 0u);
    EXPECT_NE(during.ss_sp, mine.ss_sp);
    EXPECT_GE(during.ss_size, 256u * 1024);
    stack_t after;
    ASSERT_EQ(sigaltstack(nullptr, &after), 0);
    EXPECT_EQ(after.ss_sp, mine.ss_sp);
    EXPECT_EQ(after.ss_size, mine.ss_size);
    EXPECT_EQ(after.ss_flags & SS_DISABLE, 0);
    before.ss_flags &= SS_DISABLE;
    sigaltstack(&before, nullptr);
  }).join();
}

int SlowHandler(EXCEPTION_POINTERS *info) {
  // The second thread crashes while this report is being made.
  static std::atomic<int> calls{0};
  if (++calls > 1) _exit(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return SEHServiceExceptionHandler(info);
}

TEST_F(CrashTest, SecondThreadCrashingDuringTheReportWaits) {
  Result r = RunChild(
      [] {
        std::thread other([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          CrashByIllegalInstruction();
        });
        CrashByNullDereference();
        other.join();
      },
      SlowHandler);
  EXPECT_TRUE(DiedBySignal(r.status, SIGSEGV)) << r.status;
  EXPECT_EQ(r.reports, 1);
  EXPECT_NE(r.report.find("Access violation"), std::string::npos);
}

TEST_F(CrashTest, WithoutHandlerAndForBreakpointsTheSystemActs) {
  Result none = RunChild(CrashByNullDereference, nullptr);
  EXPECT_TRUE(DiedBySignal(none.status, SIGSEGV)) << none.status;
  EXPECT_EQ(none.reports, 0);
  EXPECT_TRUE(none.logRecords.empty());
  Result breakpoint = RunChild(HitBreakpoint);
  EXPECT_TRUE(DiedBySignal(breakpoint.status, SIGTRAP)) << breakpoint.status;
  EXPECT_EQ(breakpoint.reports, 0);
}

int CountingHandler(EXCEPTION_POINTERS *) { return 7; }

TEST_F(CrashTest, FilterPassesBreakpointsWithoutTakingTheLock) {
  Result r = RunChild(
      [] {
        EXCEPTION_RECORD record{};
        CONTEXT context{};
        EXCEPTION_POINTERS info{&record, &context};
        for (DWORD code : {EXCEPTION_BREAKPOINT, EXCEPTION_SINGLE_STEP}) {
          record.ExceptionCode = code;
          if (___ExceptionHandler(&info) != 0) _exit(5);
        }
        record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
        // The lock is still free, and this thread takes it; a second call by the owner passes again.
        if (___ExceptionHandler(&info) != 1 || ___ExceptionHandler(&info) != 1) _exit(6);
        _exit(0);
      },
      CountingHandler);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

// The core's memory segment that holds address, read back with the ELF structures; p_type 0 for none.
Elf64_Phdr CoreSegmentOf(const std::string &core, const void *address) {
  std::string bytes = ReadText(core);
  Elf64_Phdr found{};
  Elf64_Ehdr eh;
  if (bytes.size() < sizeof eh) return found;
  memcpy(&eh, bytes.data(), sizeof eh);
  auto at = reinterpret_cast<uintptr_t>(address);
  for (size_t i = 0; i < eh.e_phnum && eh.e_phoff + (i + 1) * sizeof(Elf64_Phdr) <= bytes.size(); ++i) {
    Elf64_Phdr ph;
    memcpy(&ph, bytes.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_type == PT_LOAD && at >= ph.p_vaddr && at - ph.p_vaddr < ph.p_memsz) found = ph;
  }
  return found;
}

// A thread stuck in the log writer holds its lock (here: blocked writing to a pipe nobody reads). The
// handler's log record must give up waiting for it, so that the process still ends after the report.
TEST_F(CrashTest, CrashWhileTheLogWriterIsStuckStillEndsTheProcess) {
  const std::string pipe = dir_ + "/stuck.log";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  Result r = RunChild([pipe] {
    alarm(15);  // a handler that hangs ends here by SIGALRM instead of hanging the test
    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // held open, never read: the pipe fills up
    if (reader < 0 || !qvlog_open(pipe.c_str(), 0, ZIVOZAZOR_TEST_CATALOGUE)) _exit(5);
    std::thread([] {
      for (;;) qvlog_write(1, EVENTLOG_INFORMATION_TYPE, "");
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CrashByNullDereference();
  });
  EXPECT_TRUE(DiedBySignal(r.status, SIGSEGV)) << r.status;
  EXPECT_EQ(r.reports, 1);
  EXPECT_NE(r.report.find("Access violation"), std::string::npos);
}

// Memory excluded from dumps (a sanitizer's shadow is terabytes of it) stays out; the like beside it is in.
TEST_F(CrashTest, CoreLeavesOutMemoryExcludedFromDumps) {
  constexpr size_t kSize = 64 * 1024;
  void *kept = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void *excluded = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(kept, MAP_FAILED);
  ASSERT_NE(excluded, MAP_FAILED);
  ASSERT_EQ(madvise(excluded, kSize, MADV_DONTDUMP), 0);
  memset(kept, 0x5A, kSize);
  memset(excluded, 0x5A, kSize);
  Result r = RunChild(CrashByNullDereference);
  ASSERT_FALSE(r.coreName.empty());
  Elf64_Phdr in = CoreSegmentOf(r.coreName, kept);
  Elf64_Phdr out = CoreSegmentOf(r.coreName, excluded);
  munmap(kept, kSize);
  munmap(excluded, kSize);
  ASSERT_EQ(in.p_type, PT_LOAD);
  ASSERT_EQ(out.p_type, PT_LOAD);
  EXPECT_EQ(in.p_filesz, in.p_memsz);
  EXPECT_EQ(out.p_filesz, 0u);
  EXPECT_GE(out.p_memsz, kSize);
}

TEST_F(CrashTest, BrokenHeapStillGivesHeaderRegistersAndFrames) {
#ifdef ZIVOZAZOR_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer stops the heap overrun itself";
#else
  Result r = RunChild(CrashAfterHeapOverrun);
  ASSERT_EQ(r.reports, 1);
  std::vector<std::string> lines = SplitLines(r.report);
  ASSERT_GE(lines.size(), 4u) << r.report;
  EXPECT_EQ(lines[0], "CRASHTEST CRASH DUMP");
  EXPECT_EQ(lines[3].rfind("EXCEPTION: C0000005 (Access violation) at ", 0), 0u) << lines[3];
  auto registers = std::find(lines.begin(), lines.end(), "Register information:");
  ASSERT_TRUE(registers != lines.end() && registers + 1 != lines.end()) << r.report;
  EXPECT_EQ(registers[1].rfind("  rax=", 0), 0u);
  auto stack = std::find(lines.begin(), lines.end(), "Call stack:");
  ASSERT_TRUE(stack != lines.end() && stack + 1 != lines.end()) << r.report;
  EXPECT_EQ(stack[1].rfind("  [", 0), 0u) << stack[1];
  std::cout << r.report.substr(r.report.find("Call stack:")) << "\n";
#endif
}

TEST(CrashNames, ExceptionNamesAndSignalCodes) {
  EXPECT_STREQ(SEHExceptionName(0xC0000005), "Access violation");
  EXPECT_STREQ(SEHExceptionName(0xC0000096), "Priveledged instruction");
  EXPECT_STREQ(SEHExceptionName(0), "Unknown");
  using detail::ExceptionCodeForSignal;
  struct Case {
    int signo, code;
    uintptr_t address, sp;
    DWORD expected;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0, 0x7ffd0000, EXCEPTION_ACCESS_VIOLATION},
      {SIGSEGV, SEGV_MAPERR, 0x7ffcfff8, 0x7ffd0000, EXCEPTION_STACK_OVERFLOW},
      {SIGBUS, BUS_ADRALN, 8, 0, EXCEPTION_DATATYPE_MISALIGNMENT},
      {SIGBUS, BUS_ADRERR, 8, 0, EXCEPTION_IN_PAGE_ERROR},
      {SIGFPE, FPE_INTDIV, 0, 0, EXCEPTION_INT_DIVIDE_BY_ZERO},
      {SIGFPE, FPE_FLTUND, 0, 0, EXCEPTION_FLT_UNDERFLOW},
      {SIGILL, ILL_ILLOPN, 0, 0, EXCEPTION_ILLEGAL_INSTRUCTION},
      {SIGILL, ILL_PRVOPC, 0, 0, EXCEPTION_PRIV_INSTRUCTION},
      {SIGTRAP, SI_KERNEL, 0, 0, EXCEPTION_BREAKPOINT},
      {SIGTRAP, TRAP_TRACE, 0, 0, EXCEPTION_SINGLE_STEP},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ExceptionCodeForSignal(c.signo, c.code, c.address, c.sp), c.expected) << c.signo << "/" << c.code;
  }
}

TEST(CrashNames, TimeTextMatchesTheCLibrary) {
  for (long long when : {7LL, 951782400LL, 1709164800LL, 4102444799LL, -86400LL}) {
    time_t t = static_cast<time_t>(when);
    if (t != when) continue;  // 2099 lies beyond a 32-bit time_t
    char ours[64], theirs[64];
    detail::FormatCrashTime(t, 3600, ours, sizeof ours);
    time_t shifted = t + 3600;
    struct tm utc;
    gmtime_r(&shifted, &utc);
    asctime_r(&utc, theirs);
    EXPECT_STREQ(ours, theirs) << t;
  }
}

TEST(CrashNames, SafeFormatMatchesSnprintf) {
  char ours[128], theirs[128];
#define ZIVO_CHECK_FORMAT(...)                                   \
  detail::SafeFormat(ours, sizeof ours, __VA_ARGS__);            \
  snprintf(theirs, sizeof theirs, __VA_ARGS__);                  \
  EXPECT_STREQ(ours, theirs);
  ZIVO_CHECK_FORMAT("%08X|%04X|%016llX|%08lX", 0xABCu, 0x33u, 0x7FFF12345678ull, 0x89ABCDEFul)
  ZIVO_CHECK_FORMAT("%d %d %u %x", -2147483647 - 1, 42, 4294967295u, 255u)
  ZIVO_CHECK_FORMAT("[%s:%p]: %2d%%", "mod", reinterpret_cast<void *>(0x1234), 5)
  ZIVO_CHECK_FORMAT("%lld %zu", -9223372036854775807LL - 1, SIZE_MAX)
  // A size_t is narrower than a long long on 32-bit processors: what follows it must still be read right.
  ZIVO_CHECK_FORMAT("%zu|%zd|%s|%d", size_t{4000000000u}, static_cast<ssize_t>(-5), "after", 7)
#undef ZIVO_CHECK_FORMAT
  char small[6];
  EXPECT_EQ(detail::SafeFormat(small, sizeof small, "%s", "truncated"), 5u);
  EXPECT_STREQ(small, "trunc");
}

std::string g_lines;
void CollectLine(const char *text) { g_lines += text; }

TEST(CrashNames, CallStackLinesWithoutSymbolsOrLines) {
  SetExceptionHandler(nullptr, CollectLine, nullptr, nullptr, 0, 0, 0);
  // An address in no module, then one in the C library, which has symbols but no line information.
  static char emptyStack[256] = {};
  CONTEXT context{};
  context.Rsp = reinterpret_cast<QWORD>(emptyStack + 128);
  for (QWORD rip : {QWORD{0x10}, reinterpret_cast<QWORD>(&uuid_generate)}) {
    g_lines.clear();
    context.Rip = rip;
    SEHShowCallStack(&context);
    std::string first = g_lines.substr(0, g_lines.find('\n'));
    if (rip == 0x10) {
      EXPECT_EQ(first, "  [(module-name not available):0x10]: (function-name not available)");
    } else {
      EXPECT_TRUE(std::regex_match(first, std::regex(R"(  \[libuuid\.so[.0-9]*:0x[0-9a-f]+\]: uuid_generate)"))) << g_lines;
    }
  }
  SetExceptionHandler(nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
}

#if defined(__aarch64__)
// A record such as a caller makes of its own registers. Taken in the frame that then shows the stack, so
// that the frame records x29 leads to are still live.
__attribute__((noinline)) std::string ShowFromOwnRegisters() {
  CONTEXT context{};
  context.Rip = reinterpret_cast<QWORD>(&ShowFromOwnRegisters);
  context.Rbp = reinterpret_cast<QWORD>(__builtin_frame_address(0));
  context.Rsp = reinterpret_cast<QWORD>(&context);
  g_lines.clear();
  SEHShowCallStack(&context);
  return g_lines;
}

volatile int g_afterCall;
__attribute__((noinline)) std::string CallsShowFromOwnRegisters() {
  std::string lines = ShowFromOwnRegisters();
  g_afterCall = g_afterCall + 1;  // no tail call: this frame must stay on the stack
  return lines;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

TEST(CrashNames, CallerRecordFollowsFrameRecords) {
  SetExceptionHandler(nullptr, CollectLine, nullptr, nullptr, 0, 0, 0);
  std::vector<std::string> lines = Lines(CallsShowFromOwnRegisters());
  SetExceptionHandler(nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
  ASSERT_GE(lines.size(), 3u) << g_lines;
  EXPECT_NE(lines[0].find("ShowFromOwnRegisters()"), std::string::npos) << g_lines;
  EXPECT_NE(lines[1].find("CallsShowFromOwnRegisters()"), std::string::npos) << g_lines;
  EXPECT_NE(lines[2].find("CallerRecordFollowsFrameRecords_Test::TestBody()"), std::string::npos) << g_lines;
}

// A frame pointer that leads nowhere readable, or in a circle, ends the walk rather than the process.
TEST(CrashNames, CallerRecordWithBadFramePointerStopsWalking) {
  static uintptr_t offStack[2] = {0, reinterpret_cast<uintptr_t>(&uuid_generate) + 4};
  alignas(16) uintptr_t onStack[3] = {};
  onStack[0] = reinterpret_cast<uintptr_t>(&onStack[0]);  // a record naming itself as its caller's
  onStack[1] = reinterpret_cast<uintptr_t>(&uuid_generate) + 4;  // a return address: named by the call before it
  const struct {
    uintptr_t framePointer;
    size_t lines;
  } cases[] = {
      {0x10, 1},
      {reinterpret_cast<uintptr_t>(offStack), 1},
      {reinterpret_cast<uintptr_t>(onStack) + 1, 1},
      {reinterpret_cast<uintptr_t>(onStack), 2},
  };
  SetExceptionHandler(nullptr, CollectLine, nullptr, nullptr, 0, 0, 0);
  for (const auto &c : cases) {
    CONTEXT context{};
    context.Rip = reinterpret_cast<QWORD>(&uuid_generate);
    context.Rsp = reinterpret_cast<QWORD>(onStack);
    context.Rbp = c.framePointer;
    g_lines.clear();
    SEHShowCallStack(&context);
    std::vector<std::string> lines = Lines(g_lines);
    EXPECT_EQ(lines.size(), c.lines) << std::hex << c.framePointer << "\n" << g_lines;
    for (const std::string &line : lines) EXPECT_NE(line.find("uuid_generate"), std::string::npos) << g_lines;
  }
  SetExceptionHandler(nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
}
#endif

}  // namespace
}  // namespace zivozazor::testing
