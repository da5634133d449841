// The blocking queue passing pointers from producer threads to consumer threads blocked in GetOrBlock.
// Arguments: producers, consumers, pointers per run (lower it for a quick run).
#include <benchmark/benchmark.h>

#include <zivozazor/core.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Each iteration creates a new queue and new threads, so thread start and join count toward the
// real time measured.
void BM_QueuePass(benchmark::State &state) {
  const int producers = static_cast<int>(state.range(0));
  const int consumers = static_cast<int>(state.range(1));
  const uintptr_t count = static_cast<uintptr_t>(state.range(2));
  for (auto _ : state) {
    Queue queue;
    std::atomic<uintptr_t> taken{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < consumers; ++c) {
      threads.emplace_back([&] {
        // Each consumer counts one per pointer it takes and stops only when it gets the shutdown
        // value.
        for (void *p = queue.GetOrBlock(); p != QUEUE_SHUTDOWN_VALUE; p = queue.GetOrBlock()) {
          taken.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
    for (int p = 0; p < producers; ++p) {
      threads.emplace_back([&, p] {
        // Producer p puts p+1, p+1+producers and so on, so every value from 1 to count is put
        // once. With 2 producers and count 5, producer 0 puts 1, 3, 5 and producer 1 puts 2, 4. No
        // value is 0.
        for (uintptr_t i = 1 + static_cast<uintptr_t>(p); i <= count; i += static_cast<uintptr_t>(producers)) {
          queue.Put(reinterpret_cast<void *>(i));
        }
      });
    }
    while (taken.load(std::memory_order_relaxed) < count) std::this_thread::yield();
    // Shutdown comes only after all count pointers are taken, so no pointer is left behind and
    // every blocked consumer returns and can be joined.
    queue.SetShutdownMode();
    for (auto &t : threads) t.join();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

}  // namespace

BENCHMARK(BM_QueuePass)
    ->ArgNames({"producers", "consumers", "pointers"})
    ->Args({1, 1, 10000000})
    ->Args({2, 2, 10000000})
    // Quick runs: --benchmark_filter=pointers:100000/
    ->Args({1, 1, 100000})
    ->Args({2, 2, 100000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
