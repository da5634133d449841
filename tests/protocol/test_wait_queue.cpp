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
