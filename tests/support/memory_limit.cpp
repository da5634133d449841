#include "support/memory_limit.h"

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

}  // namespace

::testing::AssertionResult UnderMemoryLimit(size_t headroom, const std::function<bool()> &body) {
  std::fflush(nullptr);  // nothing buffered twice
  pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(MappedBytes() + headroom);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(4);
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
