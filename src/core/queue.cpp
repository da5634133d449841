#include <zivozazor/core.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/memory.h"
#include "platform/sync.h"

using zivozazor::detail::Event;
using zivozazor::detail::kWaitInfinite;
using zivozazor::detail::Mutex;

namespace {
constexpr DWORD kDefaultSize = 256;
constexpr DWORD kDefaultIncrement = 32;
}  // namespace

Queue::Queue(DWORD initialSize, DWORD increment)
    : accessMutex(new (std::nothrow) Mutex),
      wakeupEvent(new (std::nothrow) Event(false)),
      elements(zivozazor::detail::AllocArray<void *>(initialSize)),
      numElements(0),
      capacity(elements != nullptr ? initialSize : 0),  // without its first ring it grows on the first put
      head(0),
      tail(0),
      // A full ring that cannot grow would overwrite its head: never let it be stuck.
      increment(increment > 0 ? increment : kDefaultIncrement),
      shutdownFlag(0) {}

Queue::Queue() : Queue(kDefaultSize, kDefaultIncrement) {}

Queue::~Queue() {
  delete accessMutex;
  delete wakeupEvent;
  free(elements);
}

void Queue::Lock() { accessMutex->lock(); }
void Queue::Unlock() { accessMutex->unlock(); }

// False, with the ring as it was, when it is full and cannot grow.
bool Queue::GrowIfFull() {
  const DWORD count = numElements.load(std::memory_order_relaxed);
  if (count < capacity) return true;
  const DWORD oldCapacity = capacity;
  if (oldCapacity > 0xFFFFFFFF - increment) return false;
  if (!zivozazor::detail::GrowArray(&elements, size_t{oldCapacity} + increment)) return false;
  capacity = oldCapacity + increment;
  if (oldCapacity == 0) return true;  // an empty ring has nothing to move
  // The slots from head to the old end move to the new end, so the gap opens at tail and FIFO order holds.
  memmove(elements + head + increment, elements + head, sizeof(void *) * (oldCapacity - head));
  head += increment;
  return true;
}

bool Queue::Put(void *element) {
  if (!usable()) return false;
  Lock();
  if (!GrowIfFull()) {
    Unlock();
    return false;
  }
  elements[tail] = element;
  tail = (tail + 1 == capacity) ? 0 : tail + 1;
  numElements.fetch_add(1, std::memory_order_relaxed);
  Unlock();
  wakeupEvent->set();
  return true;
}

bool Queue::Insert(void *element) {
  if (!usable()) return false;
  Lock();
  if (!GrowIfFull()) {
    Unlock();
    return false;
  }
  head = (head == 0) ? capacity - 1 : head - 1;
  elements[head] = element;
  numElements.fetch_add(1, std::memory_order_relaxed);
  Unlock();
  wakeupEvent->set();
  return true;
}

void *Queue::TakeLocked() {
  if (shutdownFlag) return QUEUE_SHUTDOWN_VALUE;
  if (numElements.load(std::memory_order_relaxed) == 0) return nullptr;
  void *element = elements[head];
  head = (head + 1 == capacity) ? 0 : head + 1;
  numElements.fetch_sub(1, std::memory_order_relaxed);
  return element;
}

void *Queue::Get() {
  if (!usable()) return QUEUE_SHUTDOWN_VALUE;
  Lock();
  void *element = TakeLocked();
  Unlock();
  return element;
}

void *Queue::GetOrBlock() {
  if (!usable()) return QUEUE_SHUTDOWN_VALUE;
  for (;;) {
    Lock();
    void *element = TakeLocked();
    const bool more = shutdownFlag || numElements.load(std::memory_order_relaxed) > 0;
    Unlock();
    if (element != nullptr) {
      // Signals do not add up, so two puts that came before any consumer waited left only one. Passing the
      // signal on keeps a second consumer from sleeping beside an element, and after shutdown it releases
      // the blocked consumers one after another until all have returned.
      if (more) wakeupEvent->set();
      return element;
    }
    wakeupEvent->wait(kWaitInfinite);
  }
}

void Queue::Clear() {
  if (!usable()) return;
  Lock();
  numElements.store(0, std::memory_order_relaxed);
  head = 0;
  tail = 0;
  Unlock();
}

void Queue::SetShutdownMode() {
  if (!usable()) return;
  Lock();
  shutdownFlag = 1;
  Unlock();
  wakeupEvent->set();
}
