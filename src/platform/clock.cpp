#include "platform/clock.h"

#include <time.h>

namespace zivozazor::detail {

QWORD MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<QWORD>(now.tv_sec) * 1000u + static_cast<QWORD>(now.tv_nsec) / 1000000u;
}

DWORD TickCount32() { return static_cast<DWORD>(MonotonicMs()); }

}  // namespace zivozazor::detail
