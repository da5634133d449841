// Threads of the library (the wait queue's housekeeper, guarded starters): start one, join it.
#ifndef ZIVOZAZOR_SRC_PLATFORM_THREAD_H
#define ZIVOZAZOR_SRC_PLATFORM_THREAD_H

#include <zivozazor/types.h>

#include <pthread.h>

namespace zivozazor::detail {

// The entry routine of a thread; its result is handed to join().
typedef unsigned (*ThreadRoutine)(void *arg);

// One thread, started at most once. Not copyable. Start and join from one owning thread; the routine
// itself runs on the new thread.
class Thread {
 public:
  Thread() = default;
  // Joins a thread that was started and not joined yet, so its routine never outlives the object.
  ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

  // Runs routine(arg) on a new thread. False when routine is null, this object already runs a thread, or
  // the system refuses to create one.
  bool start(ThreadRoutine routine, void *arg);
  // Waits without limit for the thread to end and stores its routine's result in *result when result is
  // not null. False when no thread was started or it was already joined.
  bool join(unsigned *result = nullptr);
  // True between a successful start() and the join().
  bool joinable() const { return started_; }

 private:
  static void *Trampoline(void *self);

  pthread_t thread_{};
  bool started_ = false;
  ThreadRoutine routine_ = nullptr;
  void *arg_ = nullptr;
  unsigned result_ = 0;
};

}  // namespace zivozazor::detail

#endif
