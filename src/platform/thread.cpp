/*
 * Starts a pthread through a trampoline that stores the routine's result in the object, for join()
 * to read once the thread ends.
 */
#include "platform/thread.h"

namespace zivozazor::detail {

Thread::~Thread() { join(); }

void *Thread::Trampoline(void *self) {
  Thread *t = static_cast<Thread *>(self);
  t->result_ = t->routine_(t->arg_);
  return nullptr;
}

bool Thread::start(ThreadRoutine routine, void *arg) {
  if (started_ || routine == nullptr) return false;
  routine_ = routine;
  arg_ = arg;
  started_ = pthread_create(&thread_, nullptr, &Trampoline, this) == 0;
  return started_;
}

bool Thread::join(unsigned *result) {
  if (!started_) return false;
  pthread_join(thread_, nullptr);
  // Cleared so that a later join, including the destructor's, returns false at once.
  started_ = false;
  if (result != nullptr) *result = result_;
  return true;
}

}  // namespace zivozazor::detail
