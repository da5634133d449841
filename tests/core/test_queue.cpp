#include <gtest/gtest.h>

#include <zivozazor/core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

void *Elem(uintptr_t n) { return reinterpret_cast<void *>(n); }
uintptr_t Num(void *p) { return reinterpret_cast<uintptr_t>(p); }

// Takes everything with Get and returns the numbers in the order taken.
std::vector<uintptr_t> Drain(Queue &q) {
  std::vector<uintptr_t> out;
  for (void *p = q.Get(); p != nullptr; p = q.Get()) out.push_back(Num(p));
  return out;
}

}  // namespace

// Two queues sharing one ring and one lock would free them twice.
static_assert(!std::is_copy_constructible_v<Queue> && !std::is_copy_assignable_v<Queue>,
              "a queue cannot be copied");

TEST(Queue, OrderOfPutInsertAndGet) {
  Queue fresh;
  EXPECT_EQ(fresh.Size(), 0u);
  EXPECT_EQ(fresh.Get(), nullptr);

  Queue q;
  q.Put(Elem(1));
  q.Put(Elem(2));
  q.Insert(Elem(3));
  EXPECT_EQ(q.Size(), 3u);
  EXPECT_EQ(Drain(q), (std::vector<uintptr_t>{3, 1, 2}));

  // Insert on head 0 wraps to the last slot, after Clear as on a new queue.
  for (Queue *target : {&fresh, &q}) {
    target->Clear();
    target->Insert(Elem(10));
    target->Put(Elem(11));
    EXPECT_EQ(Drain(*target), (std::vector<uintptr_t>{10, 11}));
  }
}

TEST(Queue, GrowthKeepsFifoOrder) {
  // Growth with head in the middle of a full ring: slots from head move to the new end.
  Queue small(2, 1);
  small.Put(Elem(1));
  small.Put(Elem(2));
  EXPECT_EQ(Num(small.Get()), 1u);
  small.Put(Elem(3));
  small.Put(Elem(4));
  EXPECT_EQ(Drain(small), (std::vector<uintptr_t>{2, 3, 4}));

  Queue q;
  std::vector<uintptr_t> expected;
  for (uintptr_t i = 1; i <= 300; ++i) {
    q.Put(Elem(i));
    expected.push_back(i);
  }
  EXPECT_EQ(q.Size(), 300u);
  EXPECT_EQ(Drain(q), expected);

  // Sizes that cannot grow by themselves still work: no slots to start with, an increment of 0.
  Queue degenerate(0, 0);
  degenerate.Insert(Elem(5));
  for (uintptr_t i = 6; i < 100; ++i) degenerate.Put(Elem(i));
  EXPECT_EQ(degenerate.Size(), 95u);
  EXPECT_EQ(Num(degenerate.Get()), 5u);
}

TEST(Queue, MatchesDequeUnderRandomOperations) {
  // Small rings grow often and wrap everywhere, so every path of Put, Insert, growth and Clear meets.
  for (DWORD initial : {1u, 3u, 8u}) {
    for (DWORD increment : {1u, 2u, 5u}) {
      SCOPED_TRACE(testing::Message() << "initial " << initial << " increment " << increment);
      Queue q(initial, increment);
      std::deque<uintptr_t> model;
      std::mt19937 rng(initial * 31 + increment);
      uintptr_t next = 1;
      for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 100;
        if (op < 40) {
          q.Put(Elem(next));
          model.push_back(next++);
        } else if (op < 55) {
          q.Insert(Elem(next));
          model.push_front(next++);
        } else if (op < 99) {
          void *got = q.Get();
          if (model.empty()) {
            ASSERT_EQ(got, nullptr);
          } else {
            ASSERT_EQ(Num(got), model.front()) << "step " << step;
            model.pop_front();
          }
        } else {
          q.Clear();
          model.clear();
        }
        ASSERT_EQ(q.Size(), model.size());
      }
    }
  }
}

TEST(Queue, ClearOnFullRingThenPut) {
  Queue q(4, 4);
  for (uintptr_t i = 1; i <= 4; ++i) q.Put(Elem(i));
  q.Clear();
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_EQ(q.Get(), nullptr);
  q.Put(Elem(9));
  EXPECT_EQ(Num(q.Get()), 9u);
}

TEST(Queue, ShutdownModeHidesElements) {
  EXPECT_EQ(Num(QUEUE_SHUTDOWN_VALUE), ~static_cast<uintptr_t>(0));
  Queue q;
  q.Put(Elem(1));
  q.Put(Elem(2));
  q.SetShutdownMode();
  EXPECT_EQ(q.Get(), QUEUE_SHUTDOWN_VALUE);
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_EQ(q.GetOrBlock(), QUEUE_SHUTDOWN_VALUE);
  q.Put(Elem(3));  // still stored, never handed out
  EXPECT_EQ(q.Size(), 3u);
  EXPECT_EQ(q.Get(), QUEUE_SHUTDOWN_VALUE);
}

TEST(QueueThreads, BlockedConsumerReturnsOnPut) {
  Queue q;
  std::atomic<void *> got{nullptr};
  std::thread consumer([&] { got = q.GetOrBlock(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), nullptr);
  q.Put(Elem(42));
  consumer.join();
  EXPECT_EQ(Num(got.load()), 42u);
  EXPECT_EQ(q.Size(), 0u);
}

TEST(QueueThreads, ShutdownReleasesEveryBlockedConsumer) {
  Queue q;
  std::atomic<int> shutdownSeen{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.emplace_back([&] {
      if (q.GetOrBlock() == QUEUE_SHUTDOWN_VALUE) shutdownSeen.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  q.SetShutdownMode();
  for (auto &t : consumers) t.join();
  EXPECT_EQ(shutdownSeen.load(), 4);
}

TEST(QueueThreads, ManyProducersAndConsumersLoseAndDoubleNothing) {
  constexpr uintptr_t kCount = 1000000;
  constexpr int kProducers = 3;
  constexpr int kConsumers = 3;
  Queue q(16, 16);
  std::atomic<uintptr_t> taken{0};
  std::vector<std::vector<uintptr_t>> received(kConsumers);
  std::vector<std::thread> threads;
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (void *p = q.GetOrBlock(); p != QUEUE_SHUTDOWN_VALUE; p = q.GetOrBlock()) {
        received[c].push_back(Num(p));
        taken.fetch_add(1);
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      // Element numbers 1..kCount split between producers; some go in at the head.
      for (uintptr_t i = 1 + p; i <= kCount; i += kProducers) {
        if (i % 7 == 0) {
          q.Insert(Elem(i));
        } else {
          q.Put(Elem(i));
        }
      }
    });
  }
  // A consumer asleep beside an element would leave the count short for good: give up after a minute.
  for (int i = 0; i < 12000 && taken.load() < kCount; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(taken.load(), kCount) << "elements left with every consumer blocked";
  q.SetShutdownMode();
  for (auto &t : threads) t.join();

  std::vector<char> seen(kCount + 1, 0);
  size_t total = 0;
  for (const auto &list : received) {
    for (uintptr_t n : list) {
      ASSERT_TRUE(n >= 1 && n <= kCount) << n;
      ASSERT_EQ(seen[n]++, 0) << "element " << n << " taken twice";
      ++total;
    }
  }
  EXPECT_EQ(total, kCount);
  EXPECT_EQ(q.Size(), 0u);
}
