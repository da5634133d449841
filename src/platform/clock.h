// Monotonic time for every wait and time-out of the library: setting the wall clock must never stretch or
// cut a wait, so nothing here follows the wall clock.
#ifndef ZIVOZAZOR_SRC_PLATFORM_CLOCK_H
#define ZIVOZAZOR_SRC_PLATFORM_CLOCK_H

#include <zivozazor/types.h>

namespace zivozazor::detail {

// Milliseconds since an arbitrary fixed point (system boot); never goes back. Any thread.
QWORD MonotonicMs();

// The MonotonicMs reading at which a wait of ms milliseconds that starts now has lasted at least ms: the
// clock reads whole milliseconds rounded down, so now + ms alone could end a wait up to 1 ms early.
inline QWORD DeadlineAfterMs(QWORD ms) { return MonotonicMs() + ms + 1; }

// The low 32 bits of MonotonicMs: a tick count that wraps after about 49.7 days. Measure elapsed time with
// unsigned subtraction (later - earlier), which stays right across the wrap.
DWORD TickCount32();

// Microseconds on the same clock as MonotonicMs, for measuring spans shorter than a millisecond.
QWORD MonotonicUs();

// Suspends the calling thread for at least ms milliseconds, resuming after a signal interrupts it.
void SleepMs(DWORD ms);

}  // namespace zivozazor::detail

#endif
