// Which counters an opening direction has accepted: the newest, and a bitmap of the window behind it.
#ifndef ZIVOZAZOR_SRC_CRYPTO_BACKEND_REPLAY_WINDOW_H
#define ZIVOZAZOR_SRC_CRYPTO_BACKEND_REPLAY_WINDOW_H

#include <zivozazor/types.h>

#include "crypto/backend/backend.h"
#include "platform/sync.h"

namespace zivozazor::detail::backend {

// Accepts each counter once, in any order, as long as it is less than kReplayWindow behind the newest
// accepted. Thread-safe; not copyable.
class ReplayWindow {
 public:
  // True when counter is accepted now (and is from then on refused); false for a counter accepted before
  // or one too far behind.
  bool Accept(QWORD counter);

 private:
  static constexpr size_t kWords = kReplayWindow / 64;
  static_assert(kReplayWindow % 64 == 0, "the bitmap is whole words");

  bool Seen(QWORD counter) const { return (seen_[(counter % kReplayWindow) / 64] >> (counter % 64)) & 1u; }
  void Mark(QWORD counter) { seen_[(counter % kReplayWindow) / 64] |= QWORD{1} << (counter % 64); }
  void Clear(QWORD counter) { seen_[(counter % kReplayWindow) / 64] &= ~(QWORD{1} << (counter % 64)); }
  void Advance(QWORD counter);

  Mutex mutex_;
  bool any_ = false;  // nothing accepted yet: every counter is ahead
  QWORD newest_ = 0;
  // Bit (c mod kReplayWindow) for each counter c in (newest_ - kReplayWindow, newest_].
  QWORD seen_[kWords] = {};
};

}  // namespace zivozazor::detail::backend

#endif  // ZIVOZAZOR_SRC_CRYPTO_BACKEND_REPLAY_WINDOW_H
