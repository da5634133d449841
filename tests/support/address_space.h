// For tests that make allocations fail by capping a child process's address space (RLIMIT_AS).
#ifndef ZIVOZAZOR_TESTS_SUPPORT_ADDRESS_SPACE_H
#define ZIVOZAZOR_TESTS_SUPPORT_ADDRESS_SPACE_H

#include <unistd.h>

#include <cstddef>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZZ_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZZ_UNDER_SANITIZER 1
#endif
#endif

namespace zztest {

// Sanitizers reserve address space beyond any small limit, so such tests skip under them.
#ifdef ZZ_UNDER_SANITIZER
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// Address space the process has mapped now.
inline size_t MappedBytes() {
  unsigned long pages = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace zztest

#endif
