#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

using namespace zivozazor::detail;

namespace {

// Waits (up to a generous limit) until exactly `count` threads are blocked on the event.
bool AwaitWaiters(Event &event, size_t count) {
  for (int i = 0; i < 5000; ++i) {
    if (event.waiterCount() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Starts `n` threads that each wait once without limit on the event and count their return.
struct Waiters {
  Waiters(Event &event, int n) {
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&event, this] {
        if (event.wait(kWaitInfinite) == WaitResult::kSignaled) released.fetch_add(1);
      });
    }
  }
  ~Waiters() { joinAll(); }
  // Joins every waiter; returns how many were released.
  int joinAll() {
    for (auto &t : threads) t.join();
    threads.clear();
    return released.load();
  }
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
};

}  // namespace

TEST(Event, TimeOutsAndPendingSignals) {
  Event autoEvent(false);
  EXPECT_EQ(autoEvent.wait(0), WaitResult::kTimeout);
  const QWORD start = MonotonicMs();
  EXPECT_EQ(autoEvent.wait(100), WaitResult::kTimeout);
  const QWORD elapsed = MonotonicMs() - start;
  EXPECT_GE(elapsed, 90u);
  EXPECT_LT(elapsed, 5000u);

  // Signals given while nobody waits do not add up, and one wait consumes the one that is pending.
  autoEvent.set();
  autoEvent.set();
  EXPECT_EQ(autoEvent.wait(0), WaitResult::kSignaled);
  EXPECT_EQ(autoEvent.wait(0), WaitResult::kTimeout);

  Event manual(true, true);
  EXPECT_EQ(manual.wait(0), WaitResult::kSignaled);
  EXPECT_EQ(manual.wait(10), WaitResult::kSignaled);
  manual.reset();
  EXPECT_EQ(manual.wait(0), WaitResult::kTimeout);
  // A pulse with nobody waiting leaves nothing behind.
  manual.pulse();
  autoEvent.pulse();
  EXPECT_EQ(manual.wait(0), WaitResult::kTimeout);
  EXPECT_EQ(autoEvent.wait(0), WaitResult::kTimeout);
}

TEST(EventThreads, AutoResetReleasesOneWaiterPerSignal) {
  Event event(false);
  Waiters waiters(event, 3);
  ASSERT_TRUE(AwaitWaiters(event, 3));
  event.set();
  ASSERT_TRUE(AwaitWaiters(event, 2));
  EXPECT_EQ(event.wait(0), WaitResult::kTimeout) << "the signal went to a waiter, not into the event";
  event.set();
  event.set();
  ASSERT_TRUE(AwaitWaiters(event, 0));
  EXPECT_EQ(waiters.joinAll(), 3);
}

TEST(EventThreads, ManualResetReleasesAllAndStaysSetUntilReset) {
  Event event(true);
  Waiters waiters(event, 4);
  ASSERT_TRUE(AwaitWaiters(event, 4));
  event.set();
  EXPECT_EQ(waiters.joinAll(), 4);
  EXPECT_EQ(event.wait(0), WaitResult::kSignaled);
  EXPECT_EQ(event.wait(0), WaitResult::kSignaled);
  event.reset();
  EXPECT_EQ(event.wait(0), WaitResult::kTimeout);
}

TEST(EventThreads, PulseReleasesExactlyTheCurrentWaiters) {
  for (bool manualReset : {true, false}) {
    SCOPED_TRACE(manualReset ? "manual-reset" : "auto-reset");
    Event event(manualReset);
    Waiters waiters(event, 3);
    ASSERT_TRUE(AwaitWaiters(event, 3));
    event.pulse();
    // Manual-reset: all three go; auto-reset: one goes and two stay.
    ASSERT_TRUE(AwaitWaiters(event, manualReset ? 0 : 2));
    EXPECT_EQ(event.wait(0), WaitResult::kTimeout) << "a pulse leaves the event unset";
    // A thread that starts waiting after the pulse is not released by it.
    EXPECT_EQ(event.wait(50), WaitResult::kTimeout);
    if (!manualReset) {
      event.pulse();
      event.pulse();
      ASSERT_TRUE(AwaitWaiters(event, 0));
    }
    EXPECT_EQ(waiters.joinAll(), 3);
  }
}

TEST(EventThreads, ReleasedWaiterWithTimeOutGetsItsSignal) {
  // Many short timed waits racing many sets: every set either releases a waiter or stays pending, so the
  // sets and the successful waits balance out once the remaining signal is drained.
  Event event(false);
  std::atomic<int> got{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        if (event.wait(1) == WaitResult::kSignaled) got.fetch_add(1);
      }
    });
  }
  int sets = 0;
  // Waits until every signal so far was taken (a lost one never is), so that no two sets merge.
  auto caughtUp = [&] {
    const QWORD limit = MonotonicMs() + 10000;
    while (got.load() < sets && MonotonicMs() < limit) std::this_thread::yield();
    return got.load() == sets;
  };
  bool allTaken = true;
  for (int i = 0; i < 2000 && allTaken; ++i) {
    event.set();
    ++sets;
    allTaken = caughtUp();
  }
  stop = true;
  for (auto &t : threads) t.join();
  EXPECT_TRUE(allTaken) << "a signal was lost after " << sets << " sets";
  EXPECT_EQ(event.wait(0), WaitResult::kTimeout);
}

TEST(MutexThreads, ExcludesAndTryLockFailsWhileHeld) {
  Mutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20000; ++j) {
        MutexLock hold(mutex);
        ++counter;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  mutex.lock();
  std::thread([&] { EXPECT_FALSE(mutex.tryLock()); }).join();
  mutex.unlock();
  EXPECT_TRUE(mutex.tryLock());
  mutex.unlock();
}

TEST(ThreadThreads, StartJoinAndResult) {
  std::atomic<int> ran{0};
  Thread thread;
  EXPECT_FALSE(thread.join());
  EXPECT_FALSE(thread.start(nullptr, nullptr));
  auto routine = [](void *arg) -> unsigned {
    static_cast<std::atomic<int> *>(arg)->fetch_add(1);
    return 77;
  };
  ASSERT_TRUE(thread.start(routine, &ran));
  EXPECT_TRUE(thread.joinable());
  EXPECT_FALSE(thread.start(routine, &ran)) << "one thread per object";
  unsigned result = 0;
  EXPECT_TRUE(thread.join(&result));
  EXPECT_EQ(result, 77u);
  EXPECT_FALSE(thread.joinable());
  EXPECT_FALSE(thread.join());
  {
    Thread scoped;
    ASSERT_TRUE(scoped.start(routine, &ran));
  }  // the destructor joins
  EXPECT_EQ(ran.load(), 2);
}

TEST(Clock, MonotonicAndTickCountAgree) {
  const QWORD a = MonotonicMs();
  const DWORD tick = TickCount32();
  const QWORD b = MonotonicMs();
  EXPECT_LE(a, b);
  EXPECT_LE(static_cast<DWORD>(tick - static_cast<DWORD>(a)), static_cast<DWORD>(b - a));
}
