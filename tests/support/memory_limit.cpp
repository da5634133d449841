#include "support/memory_limit.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

// Under AddressSanitizer an allocation the address space cannot hold returns null, as the C library's
// malloc does, instead of ending the process: that is the case these tests are about.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace zivozazor::testing {
namespace {

size_t MappedBytes() {
  unsigned long pages = 0;
  if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

bool CapAddressSpace(size_t headroom) {
  struct rlimit limit;
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = static_cast<rlim_t>(MappedBytes() + headroom);
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Asked in a child, so that the probe's cap does not stay on the test program.
bool ProbeMemoryCap() {
  constexpr size_t kHeadroom = 16u << 20;
  constexpr size_t kBeyond = 256u << 20;  // an untouched reservation: costs no memory where the cap fails
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return true;  // the tests' own fork fails then too, and says so
  if (child == 0) {
    if (!CapAddressSpace(kHeadroom)) _exit(1);
    void *probe = mmap(nullptr, kBeyond, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    _exit(probe == MAP_FAILED ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return true;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool MemoryCapHolds() {
  static const bool holds = ProbeMemoryCap();
  return holds;
}

::testing::AssertionResult UnderMemoryLimit(size_t headroom, const std::function<bool()> &body) {
  std::fflush(nullptr);  // nothing buffered twice
  pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    if (!CapAddressSpace(headroom)) _exit(4);
    _exit(body() ? 0 : 3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "waitpid failed";
  if (WIFSIGNALED(status)) return ::testing::AssertionFailure() << "the child died of signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 3) return ::testing::AssertionFailure() << "the body's checks failed in the child";
  if (WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "the child exited with " << WEXITSTATUS(status);
  return ::testing::AssertionSuccess();
}

}  // namespace zivozazor::testing
