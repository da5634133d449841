// The library's mutex and events. Every lock and wake-up of the library goes through these, so that the
// rest of the code never touches pthreads and every timed wait runs on the monotonic clock.
#ifndef ZIVOZAZOR_SRC_PLATFORM_SYNC_H
#define ZIVOZAZOR_SRC_PLATFORM_SYNC_H

#include <zivozazor/types.h>

#include <pthread.h>

#include <cstddef>

namespace zivozazor::detail {

// A time-out of kWaitInfinite waits without limit; 0 only polls.
constexpr DWORD kWaitInfinite = 0xFFFFFFFF;

enum class WaitResult { kSignaled, kTimeout };

// A plain, non-recursive mutex. Locking one the calling thread already holds deadlocks; unlocking one it
// does not hold is undefined. Not copyable.
class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex &) = delete;
  Mutex &operator=(const Mutex &) = delete;

  void lock();
  void unlock();
  // True when the mutex was free and is now held by the caller; never waits.
  bool tryLock();

 private:
  pthread_mutex_t mutex_;
};

// Holds a mutex for the lifetime of a scope.
class MutexLock {
 public:
  explicit MutexLock(Mutex &mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() { mutex_.unlock(); }
  MutexLock(const MutexLock &) = delete;
  MutexLock &operator=(const MutexLock &) = delete;

 private:
  Mutex &mutex_;
};

// An event: a signalled state plus the threads waiting for it.
// - Auto-reset: set() releases one waiting thread, or, when none waits, leaves the event signalled until
//   one wait() consumes it. Signals do not add up: two sets with nobody waiting leave one.
// - Manual-reset: set() releases every waiting thread and keeps the event signalled until reset().
// - pulse() releases the threads waiting at that instant (one of them for auto-reset, all for manual-reset)
//   and leaves the event non-signalled; a thread that starts waiting afterwards is not released by it.
// Waiters are released oldest first. A waiter that has been released returns kSignaled even if its
// time-out ran out meanwhile, so no release is ever lost to a time-out. All members are thread-safe; the
// destructor runs only once no thread waits any more.
class Event {
 public:
  explicit Event(bool manualReset, bool initiallySignaled = false);
  ~Event();
  Event(const Event &) = delete;
  Event &operator=(const Event &) = delete;

  void set();
  void reset();
  void pulse();
  // Waits at most timeoutMs milliseconds (kWaitInfinite: no limit) on the monotonic clock.
  WaitResult wait(DWORD timeoutMs);
  // Number of threads blocked in wait() and not yet released: a snapshot, for tests and diagnostics.
  size_t waiterCount();

 private:
  struct Waiter;
  void releaseOldest();
  void releaseAll();
  bool waitUntilReleased(Waiter &self, DWORD timeoutMs);
  void unlink(Waiter &self);

  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  const bool manualReset_;
  bool signaled_;
  Waiter *head_ = nullptr;  // oldest waiter
  Waiter *tail_ = nullptr;
  size_t waiters_ = 0;
};

}  // namespace zivozazor::detail

#endif
