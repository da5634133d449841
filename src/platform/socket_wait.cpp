/*
 * Waits on one descriptor with poll. The deadline is computed once on the monotonic clock, and
 * each pass recomputes the slice left. That way a retry after EINTR, or a wait longer than poll's
 * int can hold, never stretches the total time.
 */
#include "platform/socket_wait.h"

#include <errno.h>
#include <poll.h>

#include <climits>

#include "platform/clock.h"

namespace zivozazor::detail {

namespace {

const DWORD kInfinite = 0xFFFFFFFF;

// poll takes an int; longer waits go in slices of this size until the whole time has passed.
const QWORD kLongestSliceMs = INT_MAX;

unsigned ReadyFlags(short revents) {
  unsigned ready = 0;
  if (revents & POLLIN) ready |= kWaitRead;
  if (revents & POLLOUT) ready |= kWaitWrite;
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) ready |= kWaitError;
  return ready;
}

}  // namespace

int WaitForDescriptor(int fd, unsigned events, DWORD timeoutMs, unsigned *ready) {
  struct pollfd entry;
  entry.fd = fd;
  // Only read and write are requested; poll reports error, hang-up and invalid-descriptor
  // conditions without being asked.
  entry.events = static_cast<short>(((events & kWaitRead) ? POLLIN : 0) | ((events & kWaitWrite) ? POLLOUT : 0));
  const QWORD deadline = DeadlineAfterMs(timeoutMs);
  for (;;) {
    int slice = -1;
    if (timeoutMs != kInfinite) {
      QWORD now = MonotonicMs();
      QWORD left = deadline > now ? deadline - now : 0;
      // Example: a 0xFFFFFFFE ms wait first polls for INT_MAX ms, then for the remainder.
      slice = static_cast<int>(left < kLongestSliceMs ? left : kLongestSliceMs);
    }
    entry.revents = 0;
    int rc = poll(&entry, 1, slice);
    if (rc > 0) {
      if (ready != nullptr) *ready = ReadyFlags(entry.revents);
      return 1;
    }
    if (rc < 0 && errno != EINTR) return -1;
    // An EINTR, or a slice that ended before the deadline, loops back with the time left.
    if (rc == 0 && timeoutMs != kInfinite && MonotonicMs() >= deadline) return 0;
  }
}

}  // namespace zivozazor::detail
