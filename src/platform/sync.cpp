/*
 * Mutex wraps a pthread mutex. Event builds manual- and auto-reset events from a mutex, a
 * condition variable on the monotonic clock, and a first-in-first-out list of Waiter records that
 * blocked threads keep on their own stacks. set and pulse release records in arrival order under
 * the mutex. wait either takes the stored signal or queues its record and sleeps until that record
 * is released or the time runs out. A record is only valid while its thread is inside wait, so a
 * timed-out waiter unlinks itself before returning.
 */
#include "platform/sync.h"

#include <errno.h>
#include <time.h>

namespace zivozazor::detail {

Mutex::Mutex() { pthread_mutex_init(&mutex_, nullptr); }
Mutex::~Mutex() { pthread_mutex_destroy(&mutex_); }
void Mutex::lock() { pthread_mutex_lock(&mutex_); }
void Mutex::unlock() { pthread_mutex_unlock(&mutex_); }
// The pthread return codes are ignored, except that tryLock is true only when the lock was taken.
bool Mutex::tryLock() { return pthread_mutex_trylock(&mutex_) == 0; }

// Each blocked thread queues a record on its own stack; the releasing thread marks it and unlinks it, so a
// release is addressed to a thread that is waiting now and can never be taken by a later arrival.
struct Event::Waiter {
  Waiter *prev = nullptr;
  Waiter *next = nullptr;
  bool released = false;
};

namespace {

// An absolute time on CLOCK_MONOTONIC, the clock the constructor gives the condition variable.
// Example: 2500 ms adds 2 s and 500000000 ns, carrying one second when the nanoseconds reach
// 1000000000.
struct timespec DeadlineAfter(DWORD timeoutMs) {
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

}  // namespace

Event::Event(bool manualReset, bool initiallySignaled) : manualReset_(manualReset), signaled_(initiallySignaled) {
  pthread_mutex_init(&mutex_, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  pthread_condattr_destroy(&attr);
}

Event::~Event() {
  pthread_cond_destroy(&cond_);
  pthread_mutex_destroy(&mutex_);
}

void Event::unlink(Waiter &w) {
  (w.prev ? w.prev->next : head_) = w.next;
  (w.next ? w.next->prev : tail_) = w.prev;
  w.prev = w.next = nullptr;
  // Keeps waiterCount equal to the number of records still queued.
  --waiters_;
}

// Precondition: head_ is not null.
void Event::releaseOldest() {
  Waiter *w = head_;
  unlink(*w);
  w->released = true;
}

void Event::releaseAll() {
  while (head_ != nullptr) releaseOldest();
}

void Event::set() {
  pthread_mutex_lock(&mutex_);
  const bool wake = head_ != nullptr;
  // Manual reset stays signaled and releases everyone queued now. Auto reset hands the signal
  // straight to the oldest waiter without storing it, so a later arrival cannot take it; it is
  // stored only when nobody waits.
  if (manualReset_) {
    signaled_ = true;
    releaseAll();
  } else if (wake) {
    releaseOldest();
  } else {
    signaled_ = true;
  }
  // Broadcast: the condition variable is shared, and only the released records' owners will stay awake.
  if (wake) pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

void Event::reset() {
  pthread_mutex_lock(&mutex_);
  signaled_ = false;
  pthread_mutex_unlock(&mutex_);
}

void Event::pulse() {
  pthread_mutex_lock(&mutex_);
  const bool wake = head_ != nullptr;
  if (manualReset_) {
    releaseAll();
  } else if (wake) {
    releaseOldest();
  }
  // A pulse with no waiters is lost, and it also clears a stored signal.
  signaled_ = false;
  if (wake) pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
}

bool Event::waitUntilReleased(Waiter &self, DWORD timeoutMs) {
  if (timeoutMs == kWaitInfinite) {
    while (!self.released) pthread_cond_wait(&cond_, &mutex_);
    return true;
  }
  const struct timespec deadline = DeadlineAfter(timeoutMs);
  while (!self.released) {
    if (pthread_cond_timedwait(&cond_, &mutex_, &deadline) == ETIMEDOUT) break;
  }
  // The released flag decides, not the timeout: a release that lands just as the time ends still
  // counts, and its record is already unlinked.
  return self.released;
}

WaitResult Event::wait(DWORD timeoutMs) {
  pthread_mutex_lock(&mutex_);
  if (signaled_) {
    // Auto reset: the first thread to find the event set consumes the signal.
    if (!manualReset_) signaled_ = false;
    pthread_mutex_unlock(&mutex_);
    return WaitResult::kSignaled;
  }
  WaitResult result = WaitResult::kTimeout;
  // A timeout of 0 only tests the state and never queues.
  if (timeoutMs != 0) {
    Waiter self;
    self.prev = tail_;
    (tail_ ? tail_->next : head_) = &self;
    tail_ = &self;
    ++waiters_;
    if (waitUntilReleased(self, timeoutMs)) {
      result = WaitResult::kSignaled;
    } else {
      // On timeout the record is still queued and must leave the list before its stack frame ends.
      unlink(self);
    }
  }
  pthread_mutex_unlock(&mutex_);
  return result;
}

size_t Event::waiterCount() {
  pthread_mutex_lock(&mutex_);
  size_t count = waiters_;
  pthread_mutex_unlock(&mutex_);
  return count;
}

}  // namespace zivozazor::detail
