// Failed allocations made real: a body runs in a child process whose address space may grow only a little
// beyond what it has mapped, so that a large allocation inside the library fails as it would on a machine
// out of memory.
#ifndef ZIVOZAZOR_TESTS_SUPPORT_MEMORY_LIMIT_H
#define ZIVOZAZOR_TESTS_SUPPORT_MEMORY_LIMIT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZIVOZAZOR_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZIVOZAZOR_TEST_UNDER_SANITIZER 1
#endif
#endif

namespace zivozazor::testing {

// A sanitizer's own bookkeeping aborts once many small blocks exhaust a capped address space (one large
// allocation fails cleanly): tests that run out of memory a block at a time skip under it.
#ifdef ZIVOZAZOR_TEST_UNDER_SANITIZER
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

// Whether a limit on the address space takes effect in this process. qemu-user accepts setrlimit(RLIMIT_AS)
// but keeps it from the guest, since its own allocations would fail under it: there a capped allocation
// succeeds, and the tests that need one to fail cannot run.
bool MemoryCapHolds();
constexpr const char *kMemoryCapMissing =
    "setrlimit(RLIMIT_AS) succeeds but does not cap this process (qemu-user accepts it and keeps it from the "
    "guest), so no allocation can be made to fail";

// Runs body in a forked child limited to headroom bytes of address space beyond what is mapped at the
// fork. Success when body returns true and the child exits normally; a crash or a sanitizer report fails.
::testing::AssertionResult UnderMemoryLimit(size_t headroom, const std::function<bool()> &body);

}  // namespace zivozazor::testing

#endif
