// Every timed wait of the library measures time on the monotonic clock: setting the machine's wall clock
// back an hour in the middle of the waits changes none of them. The clock is really set, so this test runs
// only as its own serial CTest entry (wall_clock_jump), which sets ZIVOZAZOR_CLOCK_JUMP, and only where the
// process may set the clock.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <zivozazor/core.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

namespace {

using Clock = std::chrono::steady_clock;

const long kJumpAtMs = 300;
const long kRestoreAtMs = 3000;
const DWORD kWaitMs = 1500;

long MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

void SleepUntil(long monotonicMs) {
  timespec at{monotonicMs / 1000, (monotonicMs % 1000) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

// The wall clock as it would read without the jump: its reading at the start plus the monotonic time since.
timespec WallClockAt(const timespec &wallStart, long monotonicStartMs) {
  long passedMs = MonotonicMs() - monotonicStartMs;
  timespec t = wallStart;
  t.tv_sec += passedMs / 1000;
  t.tv_nsec += (passedMs % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec++;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

// A separate process sets the clock back an hour kJumpAtMs from now and puts it right at kRestoreAtMs,
// so that the clock is restored even when the test itself fails or crashes in between.
pid_t StartClockKeeper() {
  timespec wallStart;
  clock_gettime(CLOCK_REALTIME, &wallStart);
  long start = MonotonicMs();
  pid_t keeper = fork();
  if (keeper != 0) return keeper;
  SleepUntil(start + kJumpAtMs);
  timespec back = WallClockAt(wallStart, start);
  back.tv_sec -= 3600;
  int failed = clock_settime(CLOCK_REALTIME, &back);
  SleepUntil(start + kRestoreAtMs);
  timespec right = WallClockAt(wallStart, start);
  failed |= clock_settime(CLOCK_REALTIME, &right);
  _exit(failed != 0 ? 1 : 0);
}

struct TimedWait {
  const char *what;
  std::function<bool()> wait;  // true when the wait ended as a time-out should
  long elapsedMs = -1;
  bool timedOut = false;
};

}  // namespace

TEST(WallClockJump, WaitsKeepTheirLengthWhenTheClockIsSetBack) {
  if (std::getenv("ZIVOZAZOR_CLOCK_JUMP") == nullptr) {
    GTEST_SKIP() << "sets the machine's clock: runs alone as the CTest entry wall_clock_jump";
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (clock_settime(CLOCK_REALTIME, &now) != 0) GTEST_SKIP() << "this process may not set the clock";

  MsgWaitQueue replies;
  MsgWaitQueue held;
  held.SetHoldTime(1000);
  DAZOMessage *expiring = new DAZOMessage();
  expiring->SetCode(CMD_REQUEST_COMPLETED);
  expiring->SetId(7);
  held.Put(expiring);
  __rwlock_data *lock = RWLockCreate();
  ASSERT_NE(lock, nullptr);
  ASSERT_EQ(RWLockReadLock(lock, 0), 1);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int streamPair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, streamPair), 0);
  DAZO_RECV_BUFFER buffer;
  RecvVADEMessage(streamPair[0], nullptr, &buffer, 0, nullptr, nullptr, 0);
  std::vector<BYTE> message(4096);

  std::vector<TimedWait> waits = {
      {"MsgWaitQueue::WaitForMessage", [&] { return replies.WaitForMessage(CMD_REQUEST_COMPLETED, 1, kWaitMs) == nullptr; }},
      {"RWLockWriteLock", [&] { return RWLockWriteLock(lock, kWaitMs) == 0; }},
      {"RecvEx", [&] {
         char byte;
         return RecvEx(pair[0], &byte, 1, 0, kWaitMs) == -2;
       }},
      {"RecvVADEMessage", [&] {
         return RecvVADEMessage(streamPair[0], reinterpret_cast<DAZO_MESSAGE *>(message.data()), &buffer, 4096,
                                nullptr, nullptr, kWaitMs) == 3;
       }},
  };
  pid_t keeper = StartClockKeeper();
  ASSERT_GT(keeper, 0);
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (TimedWait &wait : waits) {
    threads.emplace_back([&wait, start] {
      wait.timedOut = wait.wait();
      wait.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    });
  }
  // The reply held for a second has gone once two have passed, however the wall clock moved.
  std::this_thread::sleep_until(start + std::chrono::milliseconds(2200));
  DAZOMessage *stillHeld = held.WaitForMessage(CMD_REQUEST_COMPLETED, 7, 0);
  for (std::thread &thread : threads) thread.join();
  int status = -1;
  waitpid(keeper, &status, 0);

  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the clock could not be set back or restored";
  EXPECT_EQ(stillHeld, nullptr) << "an uncollected reply outlived its hold time";
  delete stillHeld;
  for (const TimedWait &wait : waits) {
    EXPECT_TRUE(wait.timedOut) << wait.what;
    // Waits on the wall clock would run on until the clock is put right at kRestoreAtMs.
    EXPECT_GE(wait.elapsedMs, static_cast<long>(kWaitMs) - 20) << wait.what;
    EXPECT_LT(wait.elapsedMs, kRestoreAtMs - 300) << wait.what;
  }
  RWLockUnlock(lock);
  RWLockDestroy(lock);
  for (int fd : {pair[0], pair[1], streamPair[0], streamPair[1]}) close(fd);
}
