// QSortEx beside the C library's qsort_r and std::sort, on 4-byte and 24-byte elements in four shapes.
// Arguments: shape (0 random, 1 sorted, 2 reversed, 3 many equal) and element count.
#include <benchmark/benchmark.h>

#include <zivozazor/core.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// The 24-byte element. Only key is compared, and the five payload words make each element six
// words wide, so every move copies 24 bytes.
struct Wide {
  uint32_t key;
  uint32_t payload[5];
};
// Every sorter receives sizeof(T) as the element size, so padding that changed it would change
// what is measured.
static_assert(sizeof(Wide) == 24, "24-byte element");

// These overloads let one comparator and one std::sort lambda serve both element types.
uint32_t KeyOf(const uint32_t &e) { return e; }
uint32_t KeyOf(const Wide &e) { return e.key; }

template <class T>
void SetKey(T &e, uint32_t key) {
  // if constexpr drops the branch that would not compile for the other type: a uint32_t cannot
  // take a Wide, and a Wide cannot take a bare key.
  if constexpr (sizeof(T) == 4) {
    e = key;
  } else {
    e = Wide{key, {key, key, key, key, key}};
  }
}

template <class T>
std::vector<T> Input(int shape, size_t n) {
  // With a fixed seed, every sorter and every run gets the same input for a shape.
  std::mt19937 rng(12345);
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t key = 0;
    switch (shape) {
      case 0: key = static_cast<uint32_t>(rng()); break;
      case 1: key = static_cast<uint32_t>(i); break;
      // Keys run from n down to 1. For example, n = 4 gives 4, 3, 2, 1.
      case 2: key = static_cast<uint32_t>(n - i); break;
      // Shape 3 and any other value give keys 0 to 15. At 1,000,000 elements that is about 62,500
      // copies of each key.
      default: key = static_cast<uint32_t>(rng() % 16); break;
    }
    SetKey(v[i], key);
  }
  return v;
}

template <class T>
int CompareWithContext(const void *a, const void *b, void *) {
  const uint32_t x = KeyOf(*static_cast<const T *>(a)), y = KeyOf(*static_cast<const T *>(b));
  // Gives -1, 0 or 1. Subtracting the unsigned keys would wrap instead, so 0 - 1 would not come
  // out negative.
  return (x > y) - (x < y);
}

enum class Sorter { kQSortEx, kQsortR, kStdSort };

template <class T, Sorter which>
void BM_Sort(benchmark::State &state) {
  const std::vector<T> input = Input<T>(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  std::vector<T> work;
  for (auto _ : state) {
    // The copy of input is kept out of the timing, so each iteration sorts a fresh copy and only
    // the sort is timed.
    state.PauseTiming();
    work = input;
    state.ResumeTiming();
    if constexpr (which == Sorter::kQSortEx) {
      // QSortEx takes the context before the comparator, and qsort_r takes it after. Both pass
      // nullptr, which CompareWithContext ignores.
      QSortEx(work.data(), work.size(), sizeof(T), nullptr, CompareWithContext<T>);
    } else if constexpr (which == Sorter::kQsortR) {
      qsort_r(work.data(), work.size(), sizeof(T), CompareWithContext<T>, nullptr);
    } else {
      std::sort(work.begin(), work.end(), [](const T &a, const T &b) { return KeyOf(a) < KeyOf(b); });
    }
    benchmark::DoNotOptimize(work.data());
  }
  // Items per second are elements sorted per second.
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

void Shapes(benchmark::internal::Benchmark *b) {
  b->ArgNames({"shape", "n"});
  // Each of the four shapes runs at one million elements.
  for (int shape = 0; shape < 4; ++shape) b->Args({shape, 1000000});
  b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_Sort<uint32_t, Sorter::kQSortEx>)->Apply(Shapes);
BENCHMARK(BM_Sort<uint32_t, Sorter::kQsortR>)->Apply(Shapes);
BENCHMARK(BM_Sort<uint32_t, Sorter::kStdSort>)->Apply(Shapes);
BENCHMARK(BM_Sort<Wide, Sorter::kQSortEx>)->Apply(Shapes);
BENCHMARK(BM_Sort<Wide, Sorter::kQsortR>)->Apply(Shapes);
BENCHMARK(BM_Sort<Wide, Sorter::kStdSort>)->Apply(Shapes);
