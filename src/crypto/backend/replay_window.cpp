#include "crypto/backend/replay_window.h"

#include <cstring>

namespace zivozazor::detail::backend {

// Moves the window's front to counter, forgetting the slots the counters between now take over.
void ReplayWindow::Advance(QWORD counter) {
  if (counter - newest_ >= kReplayWindow) {
    std::memset(seen_, 0, sizeof seen_);
  } else {
    for (QWORD c = newest_ + 1; c != counter + 1; ++c) Clear(c);
  }
  newest_ = counter;
}

bool ReplayWindow::Accept(QWORD counter) {
  MutexLock hold(mutex_);
  if (!any_ || counter > newest_) {
    if (any_) {
      Advance(counter);
    } else {
      newest_ = counter;
      any_ = true;
    }
    Mark(counter);
    return true;
  }
  if (newest_ - counter >= kReplayWindow || Seen(counter)) return false;
  Mark(counter);
  return true;
}

}  // namespace zivozazor::detail::backend
