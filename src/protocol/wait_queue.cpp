#include <cstdlib>
#include <cstring>
#include <new>

#include <zivozazor/platform.h>
#include <zivozazor/protocol.h>

#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace zivozazor::detail {

struct WaitQueueState {
  Mutex mutex;
  Event stop{false};
  Event newMessage{true};
  DWORD holdTime = 30000;
  DWORD count = 0;
  DWORD capacity = 0;
  WAIT_QUEUE_ELEMENT *elements = nullptr;
  SEH_THREAD_START_DATA start{};
  Thread housekeeper;
};

}  // namespace zivozazor::detail

using zivozazor::detail::WaitQueueState;

namespace {

const WORD kKindObject = 0;
const WORD kKindRaw = 1;
const DWORD kHousekeepingPeriodMs = 200;
const DWORD kWaitSliceMs = 100;

void Discard(const WAIT_QUEUE_ELEMENT &element) {
  if (element.kind == kKindObject) {
    delete static_cast<DAZOMessage *>(element.message);
  } else {
    free(element.message);
  }
}

void DiscardMessage(WORD kind, void *message) {
  WAIT_QUEUE_ELEMENT element{};
  element.kind = kind;
  element.message = message;
  Discard(element);
}

}  // namespace

MsgWaitQueue::MsgWaitQueue() : m_state(new (std::nothrow) WaitQueueState) {
  if (m_state == nullptr) return;
  m_state->start.routine = MWQThreadStarter;
  m_state->start.argument = this;
  // Without the thread the queue still works; replies then stay until taken, cleared or destroyed.
  m_state->housekeeper.start(SEHThreadStarter, &m_state->start);
}

MsgWaitQueue::~MsgWaitQueue() {
  if (m_state == nullptr) return;
  m_state->stop.set();
  if (m_state->housekeeper.joinable()) m_state->housekeeper.join();
  Clear();
  free(m_state->elements);
  delete m_state;
}

void MsgWaitQueue::Lock() { m_state->mutex.lock(); }

void MsgWaitQueue::Unlock() { m_state->mutex.unlock(); }

void MsgWaitQueue::PutElement(WORD kind, WORD code, DWORD id, void *message) {
  if (m_state == nullptr) {
    DiscardMessage(kind, message);
    return;
  }
  Lock();
  if (m_state->count == m_state->capacity) {
    // Grows by half rather than by one element per put, so that a busy connection does not copy the
    // whole array on every reply.
    DWORD capacity = m_state->capacity < 8 ? 8 : m_state->capacity + m_state->capacity / 2;
    if (capacity <= m_state->capacity || !zivozazor::detail::GrowArray(&m_state->elements, capacity)) {
      Unlock();
      DiscardMessage(kind, message);
      return;
    }
    m_state->capacity = capacity;
  }
  WAIT_QUEUE_ELEMENT &element = m_state->elements[m_state->count++];
  element.code = code;
  element.kind = kind;
  element.id = id;
  element.ttl = m_state->holdTime;
  element.message = message;
  Unlock();
  m_state->newMessage.pulse();
}

void MsgWaitQueue::Put(DAZOMessage *message) {
  if (message == nullptr) return;
  PutElement(kKindObject, message->GetCode(), message->GetId(), message);
}

void MsgWaitQueue::Put(DAZO_MESSAGE *message) {
  if (message == nullptr) return;
  PutElement(kKindRaw, message->code, message->id, message);
}

void *MsgWaitQueue::WaitForMessageInternal(WORD kind, WORD code, DWORD id, DWORD timeout) {
  if (m_state == nullptr) return nullptr;
  DWORD remaining = timeout;
  for (;;) {
    Lock();
    for (DWORD i = 0; i < m_state->count; i++) {
      WAIT_QUEUE_ELEMENT &element = m_state->elements[i];
      if (element.id == id && element.code == code && element.kind == kind) {
        void *message = element.message;
        memmove(&m_state->elements[i], &m_state->elements[i + 1], (m_state->count - i - 1) * sizeof(element));
        m_state->count--;
        Unlock();
        return message;
      }
    }
    Unlock();
    if (remaining == 0) return nullptr;
    QWORD noted = zivozazor::detail::MonotonicMs();
    m_state->newMessage.wait(remaining < kWaitSliceMs ? remaining : kWaitSliceMs);
    QWORD elapsed = zivozazor::detail::MonotonicMs() - noted;
    remaining -= elapsed < remaining ? static_cast<DWORD>(elapsed) : remaining;
    // The last look happens after the time ran out, so a reply that arrived during the final slice is
    // still taken rather than left to expire.
  }
}

DAZOMessage *MsgWaitQueue::WaitForMessage(WORD code, DWORD id, DWORD timeout) {
  return static_cast<DAZOMessage *>(WaitForMessageInternal(kKindObject, code, id, timeout));
}

DAZO_MESSAGE *MsgWaitQueue::WaitForRawMessage(WORD code, DWORD id, DWORD timeout) {
  return static_cast<DAZO_MESSAGE *>(WaitForMessageInternal(kKindRaw, code, id, timeout));
}

void MsgWaitQueue::Clear() {
  if (m_state == nullptr) return;
  Lock();
  for (DWORD i = 0; i < m_state->count; i++) Discard(m_state->elements[i]);
  m_state->count = 0;
  Unlock();
}

void MsgWaitQueue::SetHoldTime(DWORD milliseconds) {
  if (m_state == nullptr) return;
  Lock();
  m_state->holdTime = milliseconds;
  Unlock();
}

void MsgWaitQueue::HousekeeperThread() {
  while (m_state->stop.wait(kHousekeepingPeriodMs) == zivozazor::detail::WaitResult::kTimeout) {
    Lock();
    DWORD kept = 0;
    for (DWORD i = 0; i < m_state->count; i++) {
      WAIT_QUEUE_ELEMENT &element = m_state->elements[i];
      if (element.ttl > kHousekeepingPeriodMs) {
        element.ttl -= kHousekeepingPeriodMs;
        m_state->elements[kept++] = element;
      } else {
        Discard(element);
      }
    }
    m_state->count = kept;
    Unlock();
  }
}

unsigned MsgWaitQueue::MWQThreadStarter(void *queue) {
  static_cast<MsgWaitQueue *>(queue)->HousekeeperThread();
  return 0;
}
