// Counting allocator for a benchmark program: every malloc-family call of the process (operator new ends in
// malloc, and Expat allocates through malloc) bumps one counter. Relaxed load and store rather than an
// atomic add: the benchmarks run on one thread, and a locked add would weigh on the figures of both sides.
// Include it in one source file of a program only: it defines malloc, calloc and realloc.
#ifndef ZIVOZAZOR_BENCH_ALLOC_COUNTER_H
#define ZIVOZAZOR_BENCH_ALLOC_COUNTER_H

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
}

namespace {
std::atomic<size_t> g_allocations{0};
void CountAllocation() { g_allocations.store(g_allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
}  // namespace

extern "C" {
void *malloc(size_t size) {
  CountAllocation();
  return __libc_malloc(size);
}
void *calloc(size_t count, size_t size) {
  CountAllocation();
  return __libc_calloc(count, size);
}
void *realloc(void *block, size_t size) {
  CountAllocation();
  return __libc_realloc(block, size);
}
}

namespace {

// Allocations per iteration since start, as a benchmark counter.
void ReportAllocations(benchmark::State &state, size_t start) {
  size_t count = g_allocations.load(std::memory_order_relaxed) - start;
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(count) / static_cast<double>(state.iterations()));
}

}  // namespace

#endif
