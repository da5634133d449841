// Failed allocations made real: a body runs in a child process whose address space may grow only a little
// beyond what it has mapped, so that a large allocation inside the library fails as it would on a machine
// out of memory.
#ifndef ZIVOZAZOR_TESTS_SUPPORT_MEMORY_LIMIT_H
#define ZIVOZAZOR_TESTS_SUPPORT_MEMORY_LIMIT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

namespace zivozazor::testing {

// Runs body in a forked child limited to headroom bytes of address space beyond what is mapped at the
// fork. Success when body returns true and the child exits normally; a crash or a sanitizer report fails.
::testing::AssertionResult UnderMemoryLimit(size_t headroom, const std::function<bool()> &body);

}  // namespace zivozazor::testing

#endif
