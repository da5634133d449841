#include "platform/clock.h"

#include <errno.h>
#include <time.h>

namespace zivozazor::detail {

QWORD MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<QWORD>(now.tv_sec) * 1000u + static_cast<QWORD>(now.tv_nsec) / 1000000u;
}

DWORD TickCount32() { return static_cast<DWORD>(MonotonicMs()); }

QWORD MonotonicUs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<QWORD>(now.tv_sec) * 1000000u + static_cast<QWORD>(now.tv_nsec) / 1000u;
}

void SleepMs(DWORD ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000);
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // nanosleep leaves the unslept rest in left, so a signal never shortens the pause.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace zivozazor::detail
