// The reply wait queue: matching, order, kinds, time-outs, expiry, and many waiters with one putter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <zivozazor/protocol.h>

#include "support/memory_limit.h"

namespace {

using Clock = std::chrono::steady_clock;

DAZOMessage *Reply(WORD code, DWORD id, DWORD tag = 0) {
  DAZOMessage *message = new DAZOMessage();
  message->SetCode(code);
  message->SetId(id);
  message->SetVariable(1, tag);
  return message;
}

// A raw message with code and id in host order, as Put expects them.
DAZO_MESSAGE *RawReply(WORD code, DWORD id) {
  DAZO_MESSAGE *message = static_cast<DAZO_MESSAGE *>(calloc(1, sizeof(DAZO_MESSAGE)));
  message->code = code;
  message->id = id;
  return message;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(MsgWaitQueue, MatchingOrderAndKinds) {
  MsgWaitQueue queue;
  queue.Put(Reply(5, 1, 100));
  queue.Put(Reply(5, 2, 200));
  queue.Put(Reply(5, 1, 101));
  queue.Put(RawReply(5, 1));
  // The same id with another code is another reply.
  EXPECT_EQ(queue.WaitForMessage(6, 1, 0), nullptr);
  for (DWORD tag : {100u, 101u}) {
    DAZOMessage *message = queue.WaitForMessage(5, 1, 0);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->GetVariableLong(1), tag) << "oldest first";
    delete message;
  }
  EXPECT_EQ(queue.WaitForMessage(5, 1, 0), nullptr) << "the raw message is not an object";
  DAZO_MESSAGE *raw = queue.WaitForRawMessage(5, 1, 0);
  ASSERT_NE(raw, nullptr);
  free(raw);
  EXPECT_EQ(queue.WaitForRawMessage(5, 2, 0), nullptr) << "the object is not a raw message";
  DAZOMessage *left = queue.WaitForMessage(5, 2, 0);
  ASSERT_NE(left, nullptr);
  delete left;
}

TEST(MsgWaitQueue, TimeOutsAndLatePuts) {
  MsgWaitQueue queue;
  auto start = Clock::now();
  EXPECT_EQ(queue.WaitForMessage(1, 1, 0), nullptr);
  EXPECT_LT(MsSince(start), 50);
  start = Clock::now();
  EXPECT_EQ(queue.WaitForMessage(1, 1, 250), nullptr);
  EXPECT_GE(MsSince(start), 240);
  EXPECT_LT(MsSince(start), 1000);

  std::thread putter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    queue.Put(Reply(1, 1));
  });
  start = Clock::now();
  DAZOMessage *message = queue.WaitForMessage(1, 1, 1000);
  long long took = MsSince(start);
  putter.join();
  ASSERT_NE(message, nullptr);
  delete message;
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 500);  // the put wakes the waiter, or the next slice finds it
}

TEST(MsgWaitQueue, ClearLeavesWaitersWaiting) {
  MsgWaitQueue queue;
  queue.Put(Reply(2, 2));
  DAZOMessage *got = nullptr;
  std::thread waiter([&] { got = queue.WaitForMessage(3, 3, 3000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  queue.Clear();
  EXPECT_EQ(queue.WaitForMessage(2, 2, 0), nullptr);
  queue.Put(Reply(3, 3));
  waiter.join();
  ASSERT_NE(got, nullptr);
  delete got;
}

TEST(MsgWaitQueue, UncollectedRepliesExpire) {
  MsgWaitQueue queue;
  queue.Put(Reply(7, 1));  // default hold time: still there after a second
  queue.SetHoldTime(400);
  queue.Put(Reply(7, 2));
  queue.Put(RawReply(7, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(queue.WaitForMessage(7, 2, 0), nullptr);
  EXPECT_EQ(queue.WaitForRawMessage(7, 3, 0), nullptr);
  DAZOMessage *kept = queue.WaitForMessage(7, 1, 0);
  EXPECT_NE(kept, nullptr);
  delete kept;
  // Messages still queued when the queue goes are released with it (the leak checker watches).
  queue.Put(Reply(8, 1));
  queue.Put(RawReply(8, 2));
}

// A peer sends 100,000 replies nobody asked for, each with a kilobyte of payload: the queue holds no more
// than its bound (puts minus drops, as none is taken or expires meanwhile), keeps the newest, and still
// delivers the reply a requester asks for afterwards. Unbounded, the flood would take over 100 MB.
TEST(MsgWaitQueue, UnsolicitedFloodIsBounded) {
  const DWORD kFlood = 100000, kBound = MsgWaitQueue::kMaxHeldMessages;
  auto flood = [&] {
    MsgWaitQueue queue;
    BYTE payload[1024] = {};
    bool ok = true;
    for (DWORD i = 0; i < kFlood; i++) {
      DAZOMessage *message = Reply(0x20, i);
      message->SetVariable(2, payload, sizeof(payload));
      queue.Put(message);
      ok = ok && queue.GetDroppedCount() == (i < kBound ? 0 : i + 1 - kBound);
    }
    ok = ok && queue.GetDroppedCount() == kFlood - kBound;
    queue.Put(Reply(0x21, 7, 77));  // the legitimate reply, put last
    ok = ok && queue.GetDroppedCount() == kFlood - kBound + 1;
    DAZOMessage *reply = queue.WaitForMessage(0x21, 7, 0);
    ok = ok && reply != nullptr && reply->GetVariableLong(1) == 77;
    delete reply;
    // The oldest went, the newest stayed: exactly the last bound - 1 unsolicited ones are held.
    ok = ok && queue.WaitForMessage(0x20, kFlood - kBound, 0) == nullptr;
    for (DWORD i = kFlood - kBound + 1; ok && i < kFlood; i++) {
      DAZOMessage *held = queue.WaitForMessage(0x20, i, 0);
      ok = held != nullptr;
      delete held;
    }
    return ok;
  };
  // The sanitizers keep freed blocks in quarantine, so memory is measured without them.
  if (zivozazor::testing::kUnderSanitizer) {
    EXPECT_TRUE(flood());
  } else {
    // The bound's worth of such messages is about 20 MB.
    EXPECT_TRUE(zivozazor::testing::UnderMemoryLimit(48 << 20, flood));
  }
}

// A requester that waits while a flood arrives gets its reply even when more than the bound of other
// replies follow it before the requester looks again: the queue drops only what nobody waits for.
TEST(MsgWaitQueueThreads, AwaitedReplySurvivesAFlood) {
  const DWORD kFlood = 3 * MsgWaitQueue::kMaxHeldMessages;
  MsgWaitQueue queue;
  std::atomic<bool> waiting{false};
  DAZOMessage *got = nullptr;
  std::thread requester([&] {
    waiting = true;
    got = queue.WaitForMessage(0x21, 7, 30000);
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the requester is inside its wait by now
  std::thread peer([&] {
    for (DWORD i = 0; i < kFlood; i++) {
      if (i == kFlood / 3) queue.Put(Reply(0x21, 7, 77));
      queue.Put(Reply(0x20, i));
    }
  });
  peer.join();
  requester.join();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetVariableLong(1), 77u);
  delete got;
  EXPECT_EQ(queue.GetDroppedCount(), kFlood - MsgWaitQueue::kMaxHeldMessages);
}

// 64 requesting threads, 1,000 requests each; one reading thread answers whatever requests are pending
// in random order. Every thread must get exactly its own replies.
TEST(MsgWaitQueueThreads, ManyWaitersGetTheirOwnReplies) {
  const int kThreads = 64, kRequests = 1000;
  MsgWaitQueue queue;
  std::mutex requestsLock;
  std::vector<DWORD> requests;
  std::atomic<int> finished{0};
  std::atomic<int> wrong{0};

  std::thread readerThread([&] {
    std::mt19937 random(7);
    while (finished.load() < kThreads) {
      std::vector<DWORD> batch;
      {
        std::lock_guard<std::mutex> hold(requestsLock);
        batch.swap(requests);
      }
      if (batch.empty()) {
        std::this_thread::yield();
        continue;
      }
      std::shuffle(batch.begin(), batch.end(), random);
      for (DWORD id : batch) queue.Put(Reply(0x1D, id, id ^ 0x5A5A5A5A));
    }
  });
  std::vector<std::thread> waiters;
  for (int t = 0; t < kThreads; t++) {
    waiters.emplace_back([&, t] {
      for (int r = 0; r < kRequests; r++) {
        DWORD id = static_cast<DWORD>(t) << 16 | static_cast<DWORD>(r);
        {
          std::lock_guard<std::mutex> hold(requestsLock);
          requests.push_back(id);
        }
        DAZOMessage *reply = queue.WaitForMessage(0x1D, id, 30000);
        if (reply == nullptr || reply->GetId() != id || reply->GetVariableLong(1) != (id ^ 0x5A5A5A5A)) wrong++;
        delete reply;
      }
      finished++;
    });
  }
  for (std::thread &waiter : waiters) waiter.join();
  readerThread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Nothing doubled: no reply is left over.
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(queue.WaitForMessage(0x1D, static_cast<DWORD>(t) << 16, 0), nullptr);
}
