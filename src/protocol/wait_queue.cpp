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

// A thread inside WaitForMessageInternal, linked into the queue while it waits. It lives on that thread's
// stack, so that registering a wait allocates nothing.
struct PendingWait {
  WORD kind;
  WORD code;
  DWORD id;
  bool covered;  // scratch of the search for a message to drop
  PendingWait *next;
};

// The held messages are elements[first] to elements[first + count - 1], oldest first. Dropping the oldest
// moves first on instead of moving every later element up, so that a flood at the bound costs a put no
// more than when the queue was short; the free space before first is taken back when the array fills.
struct WaitQueueState {
  Mutex mutex;
  Event stop{false};
  Event newMessage{true};
  DWORD holdTime = 30000;
  DWORD first = 0;
  DWORD count = 0;
  DWORD capacity = 0;
  WAIT_QUEUE_ELEMENT *elements = nullptr;
  QWORD dropped = 0;
  PendingWait *waits = nullptr;
  SEH_THREAD_START_DATA start{};
  Thread housekeeper;

  WAIT_QUEUE_ELEMENT *held() { return elements + first; }
};

}  // namespace zivozazor::detail

using zivozazor::detail::PendingWait;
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

bool Matches(const WAIT_QUEUE_ELEMENT &element, const PendingWait &wait) {
  return element.id == wait.id && element.code == wait.code && element.kind == wait.kind;
}

// Removes the held element at index, keeping the order, by moving whichever side of it is shorter.
void RemoveHeld(WaitQueueState &state, DWORD index) {
  WAIT_QUEUE_ELEMENT *held = state.held();
  if (index < state.count - index - 1) {
    memmove(held + 1, held, index * sizeof(*held));
    state.first++;
  } else {
    memmove(held + index, held + index + 1, (state.count - index - 1) * sizeof(*held));
  }
  if (--state.count == 0) state.first = 0;
}

// Removes and returns the oldest held message the wait names, or null.
void *TakeOldestMatch(WaitQueueState &state, const PendingWait &wait) {
  WAIT_QUEUE_ELEMENT *held = state.held();
  for (DWORD i = 0; i < state.count; i++) {
    if (Matches(held[i], wait)) {
      void *message = held[i].message;
      RemoveHeld(state, i);
      return message;
    }
  }
  return nullptr;
}

void ForgetWait(WaitQueueState &state, const PendingWait &wait) {
  PendingWait **link = &state.waits;
  while (*link != &wait) link = &(*link)->next;
  *link = wait.next;
}

// The oldest held message that no waiting thread is about to take. Each waiter takes the oldest message
// it matches, so only that one per waiter is spared: the answer lies within the first waiters + 1
// elements, and a peer that floods the queue with copies of an awaited reply cannot make the search long.
DWORD OldestUnawaited(WaitQueueState &state) {
  for (PendingWait *wait = state.waits; wait != nullptr; wait = wait->next) wait->covered = false;
  WAIT_QUEUE_ELEMENT *held = state.held();
  for (DWORD i = 0; i < state.count; i++) {
    PendingWait *taker = state.waits;
    while (taker != nullptr && (taker->covered || !Matches(held[i], *taker))) taker = taker->next;
    if (taker == nullptr) return i;
    taker->covered = true;
  }
  return 0;  // every held message is awaited (the bound is far above any number of waiters)
}

// At the bound, the oldest message nobody waits for makes room. Replies are held for their requester
// only; a peer that sends replies nobody asked for must not make the queue hold them without limit.
void DropForRoom(WaitQueueState &state) {
  DWORD index = OldestUnawaited(state);
  Discard(state.held()[index]);
  RemoveHeld(state, index);
  state.dropped++;
}

// Room for one more element at the end: the space before first is reclaimed once it is at least half of
// what is held (so each element is moved O(1) times on average), otherwise the array grows by half.
bool MakeRoom(WaitQueueState &state) {
  if (state.first + state.count < state.capacity) return true;
  if (state.first > 0 && state.first >= state.count / 2) {
    memmove(state.elements, state.held(), state.count * sizeof(*state.elements));
    state.first = 0;
    return true;
  }
  // Grows by half rather than by one element per put, so that a busy connection does not copy the whole
  // array on every reply.
  DWORD capacity = state.capacity < 8 ? 8 : state.capacity + state.capacity / 2;
  if (capacity <= state.capacity || !zivozazor::detail::GrowArray(&state.elements, capacity)) return false;
  state.capacity = capacity;
  return true;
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
  if (m_state->count >= kMaxHeldMessages) DropForRoom(*m_state);
  if (!MakeRoom(*m_state)) {
    Unlock();
    DiscardMessage(kind, message);
    return;
  }
  WAIT_QUEUE_ELEMENT &element = m_state->held()[m_state->count++];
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
  // Registered for the whole wait, so that a flood of other replies does not drop the one awaited
  // before this thread gets to look again.
  PendingWait self{kind, code, id, false, nullptr};
  Lock();
  self.next = m_state->waits;
  m_state->waits = &self;
  for (;;) {
    void *message = TakeOldestMatch(*m_state, self);
    if (message != nullptr || remaining == 0) {
      ForgetWait(*m_state, self);
      Unlock();
      return message;
    }
    Unlock();
    QWORD noted = zivozazor::detail::MonotonicMs();
    m_state->newMessage.wait(remaining < kWaitSliceMs ? remaining : kWaitSliceMs);
    QWORD elapsed = zivozazor::detail::MonotonicMs() - noted;
    remaining -= elapsed < remaining ? static_cast<DWORD>(elapsed) : remaining;
    // The last look happens after the time ran out, so a reply that arrived during the final slice is
    // still taken rather than left to expire.
    Lock();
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
  for (DWORD i = 0; i < m_state->count; i++) Discard(m_state->held()[i]);
  m_state->count = 0;
  m_state->first = 0;
  Unlock();
}

QWORD MsgWaitQueue::GetDroppedCount() const {
  if (m_state == nullptr) return 0;
  zivozazor::detail::MutexLock hold(m_state->mutex);
  return m_state->dropped;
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
    WAIT_QUEUE_ELEMENT *held = m_state->held();
    DWORD kept = 0;
    for (DWORD i = 0; i < m_state->count; i++) {
      WAIT_QUEUE_ELEMENT &element = held[i];
      if (element.ttl > kHousekeepingPeriodMs) {
        element.ttl -= kHousekeepingPeriodMs;
        held[kept++] = element;
      } else {
        Discard(element);
      }
    }
    m_state->count = kept;
    if (kept == 0) m_state->first = 0;
    Unlock();
  }
}

unsigned MsgWaitQueue::MWQThreadStarter(void *queue) {
  static_cast<MsgWaitQueue *>(queue)->HousekeeperThread();
  return 0;
}
