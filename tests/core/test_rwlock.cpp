#include <gtest/gtest.h>

#include <zivozazor/core.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"

using zivozazor::detail::MonotonicMs;

namespace {

constexpr DWORD kInfinite = 0xFFFFFFFF;

struct Counters {
  DWORD waitingReaders;
  DWORD waitingWriters;
  int holders;
  bool operator==(const Counters &o) const {
    return waitingReaders == o.waitingReaders && waitingWriters == o.waitingWriters && holders == o.holders;
  }
};

std::ostream &operator<<(std::ostream &os, const Counters &c) {
  return os << "{waitingReaders " << c.waitingReaders << ", waitingWriters " << c.waitingWriters << ", holders "
            << c.holders << "}";
}

// The counters, read under the lock's own mutex as the lock functions change them.
Counters Read(__rwlock_data *lock) {
  lock->mutex->lock();
  Counters c{lock->waitingReaders, lock->waitingWriters, lock->holders};
  lock->mutex->unlock();
  return c;
}

// Waits (up to a generous limit) until the counters reach the expected values.
bool Await(__rwlock_data *lock, Counters expected) {
  for (int i = 0; i < 5000; ++i) {
    if (Read(lock) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "counters stayed " << Read(lock) << ", expected " << expected;
  return false;
}

// A thread that takes one hold and keeps it until told to give it back.
class Holder {
 public:
  Holder(__rwlock_data *lock, bool write, DWORD timeout) {
    thread_ = std::thread([=] {
      result_ = write ? RWLockWriteLock(lock, timeout) : RWLockReadLock(lock, timeout);
      done_ = true;
      if (result_ == 1) {
        while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        RWLockUnlock(lock);
      }
    });
  }
  ~Holder() { finish(); }
  bool done() const { return done_; }
  // What the lock call returned. The counters change inside the call, before the thread records its
  // result, so a caller that saw them change waits (up to a generous limit) for the record too.
  int result() const {
    for (int i = 0; i < 5000 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return result_;
  }
  void finish() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<int> result_{-1};
  std::atomic<bool> done_{false};
  std::atomic<bool> release_{false};
};

}  // namespace

TEST(RWLock, NullLockAndSingleThreadTransitions) {
  EXPECT_EQ(RWLockReadLock(nullptr, 0), 0);
  EXPECT_EQ(RWLockWriteLock(nullptr, kInfinite), 0);
  RWLockUnlock(nullptr);
  RWLockDestroy(nullptr);

  __rwlock_data *lock = RWLockCreate();
  ASSERT_NE(lock, nullptr);
  RWLockUnlock(lock);  // unlock of a free lock leaves it free
  EXPECT_EQ(Read(lock), (Counters{0, 0, 0}));

  ASSERT_EQ(RWLockReadLock(lock, 0), 1);
  ASSERT_EQ(RWLockReadLock(lock, 0), 1);
  EXPECT_EQ(Read(lock), (Counters{0, 0, 2}));
  const QWORD start = MonotonicMs();
  EXPECT_EQ(RWLockWriteLock(lock, 0), 0);
  EXPECT_LT(MonotonicMs() - start, 1000u) << "timeout 0 only tries";
  EXPECT_EQ(Read(lock), (Counters{0, 0, 2}));

  RWLockDestroy(lock);  // held: left alone, still usable
  RWLockUnlock(lock);
  RWLockUnlock(lock);
  ASSERT_EQ(RWLockWriteLock(lock, 0), 1);
  EXPECT_EQ(Read(lock), (Counters{0, 0, -1}));
  EXPECT_EQ(RWLockReadLock(lock, 0), 0);
  EXPECT_EQ(RWLockWriteLock(lock, 0), 0);
  RWLockUnlock(lock);
  EXPECT_EQ(Read(lock), (Counters{0, 0, 0}));
  RWLockDestroy(lock);  // free: released (AddressSanitizer reports a leak otherwise)
}

TEST(RWLockThreads, TimeOutsLastAboutTheirLength) {
  __rwlock_data *lock = RWLockCreate();
  ASSERT_EQ(RWLockWriteLock(lock, kInfinite), 1);
  QWORD start = MonotonicMs();
  EXPECT_EQ(RWLockReadLock(lock, 100), 0);
  QWORD elapsed = MonotonicMs() - start;
  EXPECT_GE(elapsed, 90u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_EQ(Read(lock), (Counters{0, 0, -1}));
  RWLockUnlock(lock);

  ASSERT_EQ(RWLockReadLock(lock, kInfinite), 1);
  start = MonotonicMs();
  EXPECT_EQ(RWLockWriteLock(lock, 100), 0);
  elapsed = MonotonicMs() - start;
  EXPECT_GE(elapsed, 90u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_EQ(Read(lock), (Counters{0, 0, 1}));
  RWLockUnlock(lock);
  RWLockDestroy(lock);
}

TEST(RWLockThreads, WaitingWriterHoldsBackNewReaders) {
  __rwlock_data *lock = RWLockCreate();
  ASSERT_EQ(RWLockReadLock(lock, kInfinite), 1);
  ASSERT_EQ(RWLockReadLock(lock, kInfinite), 1);
  Holder writer(lock, true, kInfinite);
  ASSERT_TRUE(Await(lock, {0, 1, 2}));
  Holder reader(lock, false, kInfinite);  // only readers hold, yet it waits behind the writer
  ASSERT_TRUE(Await(lock, {1, 1, 2}));

  RWLockUnlock(lock);  // one read hold remains: nobody is woken
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Read(lock), (Counters{1, 1, 1}));
  EXPECT_FALSE(writer.done());

  RWLockUnlock(lock);  // free: the writer goes first, the reader keeps waiting
  ASSERT_TRUE(Await(lock, {1, 0, -1}));
  EXPECT_EQ(writer.result(), 1);
  EXPECT_FALSE(reader.done());

  writer.finish();
  ASSERT_TRUE(Await(lock, {0, 0, 1}));
  EXPECT_EQ(reader.result(), 1);
  reader.finish();
  RWLockDestroy(lock);
}

TEST(RWLockThreads, WriterUnlockReleasesAllWaitingReaders) {
  __rwlock_data *lock = RWLockCreate();
  ASSERT_EQ(RWLockWriteLock(lock, kInfinite), 1);
  std::vector<std::unique_ptr<Holder>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(std::make_unique<Holder>(lock, false, kInfinite));
  ASSERT_TRUE(Await(lock, {3, 0, -1}));
  RWLockUnlock(lock);
  ASSERT_TRUE(Await(lock, {0, 0, 3}));
  for (auto &r : readers) {
    EXPECT_EQ(r->result(), 1);
    r->finish();
  }
  EXPECT_EQ(Read(lock), (Counters{0, 0, 0}));
  RWLockDestroy(lock);
}

TEST(RWLockThreads, WriterTimingOutReleasesReadersItHeldBack) {
  __rwlock_data *lock = RWLockCreate();
  ASSERT_EQ(RWLockReadLock(lock, kInfinite), 1);
  Holder writer(lock, true, 150);
  ASSERT_TRUE(Await(lock, {0, 1, 1}));
  Holder reader(lock, false, kInfinite);
  ASSERT_TRUE(Await(lock, {1, 1, 1}));
  // The writer gives up; the lock is only read-held and no writer is left, so the reader may go now,
  // long before anyone unlocks.
  ASSERT_TRUE(Await(lock, {0, 0, 2}));
  EXPECT_EQ(writer.result(), 0);
  EXPECT_EQ(reader.result(), 1);
  reader.finish();
  RWLockUnlock(lock);
  RWLockDestroy(lock);
}

TEST(RWLockThreads, StressNeverLetsAWriterOverlap) {
  __rwlock_data *lock = RWLockCreate();
  std::atomic<int> readers{0};
  std::atomic<int> writers{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> writes{0};
  long shared = 0;  // plain data: ThreadSanitizer reports any access the lock fails to order
  auto worker = [&](unsigned seed, bool writer) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 5000; ++i) {
      const DWORD timeout = (rng() % 4 == 0) ? rng() % 3 : kInfinite;
      if (writer) {
        if (!RWLockWriteLock(lock, timeout)) continue;
        if (writers.fetch_add(1) != 0 || readers.load() != 0) overlaps.fetch_add(1);
        ++shared;
        writes.fetch_add(1);
        std::this_thread::yield();  // stay inside long enough for the others to try
        writers.fetch_sub(1);
      } else {
        if (!RWLockReadLock(lock, timeout)) continue;
        readers.fetch_add(1);
        if (writers.load() != 0) overlaps.fetch_add(1);
        volatile long seen = shared;
        (void)seen;
        std::this_thread::yield();
        readers.fetch_sub(1);
      }
      RWLockUnlock(lock);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 6; ++i) threads.emplace_back(worker, i + 1, i < 2);
  for (auto &t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(shared, writes.load());
  EXPECT_EQ(Read(lock), (Counters{0, 0, 0}));
  RWLockDestroy(lock);
}
