#include <zivozazor/core.h>

#include <new>

#include "platform/clock.h"
#include "platform/sync.h"

using zivozazor::detail::Event;
using zivozazor::detail::kWaitInfinite;
using zivozazor::detail::Mutex;
using zivozazor::detail::TickCount32;
using zivozazor::detail::WaitResult;

namespace {

// One wait of a reader or writer that may not proceed yet. Called and returns with lock->mutex held;
// counter is the caller's waiting count. False on time-out; otherwise *timeout holds what remains.
bool WaitTurn(__rwlock_data *lock, Event *event, DWORD *counter, DWORD *timeout) {
  ++*counter;
  lock->mutex->unlock();
  const DWORD start = TickCount32();
  const WaitResult result = event->wait(*timeout);
  const DWORD elapsed = TickCount32() - start;
  lock->mutex->lock();
  --*counter;
  if (result == WaitResult::kTimeout) return false;
  if (*timeout != kWaitInfinite) *timeout = (elapsed < *timeout) ? *timeout - elapsed : 0;
  return true;
}

}  // namespace

__rwlock_data *RWLockCreate() {
  __rwlock_data *lock = new (std::nothrow) __rwlock_data;
  if (lock == nullptr) return nullptr;
  lock->mutex = new (std::nothrow) Mutex;
  lock->readersEvent = new (std::nothrow) Event(true);
  lock->writersEvent = new (std::nothrow) Event(false);
  if (lock->mutex == nullptr || lock->readersEvent == nullptr || lock->writersEvent == nullptr) {
    delete lock->mutex;
    delete lock->readersEvent;
    delete lock->writersEvent;
    delete lock;
    return nullptr;
  }
  lock->waitingReaders = 0;
  lock->waitingWriters = 0;
  lock->holders = 0;
  return lock;
}

void RWLockDestroy(__rwlock_data *lock) {
  if (lock == nullptr) return;
  lock->mutex->lock();
  const bool held = lock->holders != 0;
  lock->mutex->unlock();
  if (held) return;
  delete lock->mutex;
  delete lock->readersEvent;
  delete lock->writersEvent;
  delete lock;
}

int RWLockReadLock(__rwlock_data *lock, DWORD timeout) {
  if (lock == nullptr) return 0;
  lock->mutex->lock();
  while (lock->holders == -1 || lock->waitingWriters > 0) {
    if (!WaitTurn(lock, lock->readersEvent, &lock->waitingReaders, &timeout)) {
      lock->mutex->unlock();
      return 0;
    }
  }
  ++lock->holders;
  lock->mutex->unlock();
  return 1;
}

int RWLockWriteLock(__rwlock_data *lock, DWORD timeout) {
  if (lock == nullptr) return 0;
  lock->mutex->lock();
  lock->readersEvent->reset();
  while (lock->holders != 0) {
    if (!WaitTurn(lock, lock->writersEvent, &lock->waitingWriters, &timeout)) {
      // Readers may be waiting only because this writer was: with the lock not write-held and no other
      // writer left, nothing else would wake them before their own time-outs.
      if (lock->holders != -1 && lock->waitingWriters == 0 && lock->waitingReaders > 0) lock->readersEvent->set();
      lock->mutex->unlock();
      return 0;
    }
  }
  lock->holders = -1;
  lock->mutex->unlock();
  return 1;
}

void RWLockUnlock(__rwlock_data *lock) {
  if (lock == nullptr) return;
  lock->mutex->lock();
  if (lock->holders > 0) {
    --lock->holders;
  } else if (lock->holders == -1) {
    lock->holders = 0;
  }
  if (lock->waitingWriters > 0) {
    if (lock->holders == 0) lock->writersEvent->set();
  } else if (lock->waitingReaders > 0) {
    lock->readersEvent->set();
  }
  lock->mutex->unlock();
}
