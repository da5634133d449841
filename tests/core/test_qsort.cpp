#include <gtest/gtest.h>

#include <zivozazor/core.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "core/qsort.h"

using zivozazor::detail::QSortExTraced;
using zivozazor::detail::QSortTrace;

namespace {

// Elements of any size carry a 16-bit big-endian key in their first two bytes; the other bytes are a
// pattern computed from the key, so an element torn apart by a faulty move shows up.
struct Layout {
  size_t size;
  size_t offset;  // from a 16-byte aligned address: 0 keeps 4-byte alignment, 1 breaks it
  QSortTrace::Variant variant;
  const char *name;
};

const Layout kLayouts[] = {
    {3, 0, QSortTrace::kBytes, "3 bytes"},
    {4, 0, QSortTrace::kWords, "4 bytes aligned"},
    {4, 1, QSortTrace::kBytes, "4 bytes unaligned"},
    {8, 0, QSortTrace::kAligned, "8 bytes aligned"},
    {8, 1, QSortTrace::kBytes, "8 bytes unaligned"},
};

BYTE Filler(unsigned key, size_t j) { return static_cast<BYTE>(key * 37u + j * 101u); }

class Elements {
 public:
  Elements(const Layout &layout, const std::vector<unsigned> &keys)
      : layout_(layout), storage_(keys.size() * layout.size + 32) {
    for (size_t i = 0; i < keys.size(); ++i) {
      BYTE *e = at(i);
      e[0] = static_cast<BYTE>(keys[i] >> 8);
      e[1] = static_cast<BYTE>(keys[i]);
      for (size_t j = 2; j < layout.size; ++j) e[j] = Filler(keys[i], j);
    }
  }
  BYTE *base() { return reinterpret_cast<BYTE *>((reinterpret_cast<uintptr_t>(storage_.data()) + 15) & ~uintptr_t{15}) + layout_.offset; }
  BYTE *at(size_t i) { return base() + i * layout_.size; }
  static unsigned Key(const void *e) {
    const BYTE *b = static_cast<const BYTE *>(e);
    return (unsigned{b[0]} << 8) | b[1];
  }
  // The keys in array order; ADD_FAILURE when an element's filler does not belong to its key.
  std::vector<unsigned> keys(size_t n) {
    std::vector<unsigned> out;
    for (size_t i = 0; i < n; ++i) {
      const unsigned k = Key(at(i));
      for (size_t j = 2; j < layout_.size; ++j) {
        if (at(i)[j] != Filler(k, j)) {
          ADD_FAILURE() << "element " << i << " was torn apart";
          return out;
        }
      }
      out.push_back(k);
    }
    return out;
  }

 private:
  const Layout &layout_;
  std::vector<BYTE> storage_;
};

struct Context {
  bool descending = false;
  unsigned long calls = 0;
};

int CompareKeys(const void *a, const void *b, void *arg) {
  Context *ctx = static_cast<Context *>(arg);
  ++ctx->calls;
  const int ka = static_cast<int>(Elements::Key(a)), kb = static_cast<int>(Elements::Key(b));
  return ctx->descending ? kb - ka : ka - kb;
}

enum class Shape { kRandom, kSorted, kReversed, kOrganPipe, kAllEqual };

std::vector<unsigned> MakeKeys(Shape shape, size_t n, std::mt19937 &rng) {
  std::vector<unsigned> keys(n);
  for (size_t i = 0; i < n; ++i) {
    switch (shape) {
      case Shape::kRandom: keys[i] = rng() % 1000; break;  // repeats included
      case Shape::kSorted: keys[i] = static_cast<unsigned>(i); break;
      case Shape::kReversed: keys[i] = static_cast<unsigned>(n - i); break;
      case Shape::kOrganPipe: keys[i] = static_cast<unsigned>(std::min(i, n - 1 - i)); break;
      case Shape::kAllEqual: keys[i] = 7; break;
    }
  }
  return keys;
}

// Sorts keys in the given layout and returns what came out, with the trace.
std::vector<unsigned> SortAs(const Layout &layout, const std::vector<unsigned> &keys, QSortTrace *trace,
                             Context *ctx) {
  Elements elements(layout, keys);
  QSortExTraced(elements.base(), keys.size(), layout.size, ctx, CompareKeys, trace);
  return elements.keys(keys.size());
}

std::vector<unsigned> Sorted(std::vector<unsigned> keys) {
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

TEST(QSortEx, NothingHappensBelowTwoElements) {
  for (size_t n : {0u, 1u}) {
    Context ctx;
    QSortTrace trace;
    std::vector<unsigned> keys(n, 5);
    EXPECT_EQ(SortAs(kLayouts[1], keys, &trace, &ctx), keys);
    EXPECT_EQ(ctx.calls, 0u);
    EXPECT_EQ(trace.variant, QSortTrace::kNone);
  }
  Context ctx;
  QSortEx(nullptr, 0, 4, &ctx, CompareKeys);  // the public entry, with nothing to touch
  EXPECT_EQ(ctx.calls, 0u);
}

TEST(QSortEx, PartitionPhaseRunsFromFourteenElements) {
  std::mt19937 rng(1);
  for (size_t n : {2u, 13u, 14u}) {
    SCOPED_TRACE(n);
    std::vector<unsigned> keys(n);
    std::iota(keys.rbegin(), keys.rend(), 1u);
    Context ctx;
    QSortTrace trace;
    EXPECT_EQ(SortAs(kLayouts[1], keys, &trace, &ctx), Sorted(keys));
    EXPECT_EQ(trace.partitions, n > 13 ? 1u : 0u);
  }
}

TEST(QSortEx, SortedInputCostsOnePartitionAndOneInsertionPass) {
  std::vector<unsigned> keys(1000);
  std::iota(keys.begin(), keys.end(), 0u);
  Context ctx;
  QSortTrace trace;
  EXPECT_EQ(SortAs(kLayouts[3], keys, &trace, &ctx), keys);
  EXPECT_EQ(trace.partitions, 1u);
  EXPECT_FALSE(trace.firstPartitionSwapped);
  EXPECT_LT(ctx.calls, 3000u);
}

TEST(QSortEx, InsertionPassReachesPositionZeroAfterQuietPartition) {
  // The first partition swaps nothing, the smallest of the first 13 is the 2 at the front, and the 1 at
  // index 13 must still travel to position 0 without the scan running below it.
  std::vector<unsigned> keys = {2, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 1};
  for (unsigned k = 15; k <= 30; ++k) keys.push_back(k);
  for (const Layout &layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    Context ctx;
    QSortTrace trace;
    EXPECT_EQ(SortAs(layout, keys, &trace, &ctx), Sorted(keys));
    EXPECT_EQ(trace.partitions, 1u);
    EXPECT_FALSE(trace.firstPartitionSwapped);
    EXPECT_EQ(trace.smallestOfFirst, 0u);
  }
}

TEST(QSortEx, LayoutChoosesTheVariant) {
  std::mt19937 rng(2);
  const std::vector<unsigned> keys = MakeKeys(Shape::kRandom, 500, rng);
  for (const Layout &layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    Context ctx;
    QSortTrace trace;
    EXPECT_EQ(SortAs(layout, keys, &trace, &ctx), Sorted(keys));
    EXPECT_EQ(trace.variant, layout.variant);
  }
}

TEST(QSortEx, ContextChoosesTheOrder) {
  std::mt19937 rng(3);
  const std::vector<unsigned> keys = MakeKeys(Shape::kRandom, 300, rng);
  Context down;
  down.descending = true;
  std::vector<unsigned> expected = Sorted(keys);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(SortAs(kLayouts[0], keys, nullptr, &down), expected);
  Context up;
  EXPECT_EQ(SortAs(kLayouts[0], keys, nullptr, &up), Sorted(keys));
}

TEST(QSortEx, MatchesStdSortForEverySizeShapeAndLayout) {
  std::mt19937 rng(4);
  const Shape shapes[] = {Shape::kRandom, Shape::kSorted, Shape::kReversed, Shape::kOrganPipe, Shape::kAllEqual};
  for (size_t n = 0; n <= 2000; ++n) {
    for (Shape shape : shapes) {
      const std::vector<unsigned> keys = MakeKeys(shape, n, rng);
      const std::vector<unsigned> expected = Sorted(keys);
      for (const Layout &layout : kLayouts) {
        // The unaligned layouts take the byte variant again: a sample of sizes keeps the run short.
        if (layout.offset != 0 && n % 7 != 0) continue;
        Context ctx;
        ASSERT_EQ(SortAs(layout, keys, nullptr, &ctx), expected)
            << "n " << n << ", shape " << static_cast<int>(shape) << ", " << layout.name;
      }
    }
  }
}

namespace {

// An adversary that decides the order while the sort runs: items start as "gas" (undecided), and each
// comparison between two gas items freezes one of them as the next smallest value, always the one that
// is not the current pivot candidate. Its answers make every pivot a bad one.
struct Adversary {
  explicit Adversary(size_t n) : val(n, static_cast<int>(n)), gas(static_cast<int>(n)) {}
  std::vector<int> val;
  int gas;
  int solid = 0;
  int candidate = 0;
};

int AdversaryCompare(const void *a, const void *b, void *arg) {
  Adversary *adv = static_cast<Adversary *>(arg);
  int x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  std::vector<int> &val = adv->val;
  if (val[x] == adv->gas && val[y] == adv->gas) val[x == adv->candidate ? x : y] = adv->solid++;
  if (val[x] == adv->gas) {
    adv->candidate = x;
  } else if (val[y] == adv->gas) {
    adv->candidate = y;
  }
  return val[x] - val[y];
}

int CompareInts(const void *a, const void *b, void *) {
  int x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  return (x > y) - (x < y);
}

}  // namespace

// Sorting the smaller part first makes every waiting range at least twice as large as the one being split,
// so no more than log2(n / 13) ranges ever wait; pushing the wrong part would break this long before 32.
unsigned PendingBound(size_t n) {
  unsigned bound = 0;
  for (size_t range = n / 13; range > 1; range /= 2) ++bound;
  return bound;
}

TEST(QSortEx, RandomInputKeepsFewRangesWaiting) {
  constexpr size_t kN = 200000;
  std::mt19937 rng(11);
  std::vector<int> keys(kN);
  for (int &k : keys) k = static_cast<int>(rng() >> 1);
  QSortTrace trace;
  QSortExTraced(keys.data(), kN, sizeof(int), nullptr, CompareInts, &trace);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_GE(trace.maxPendingRanges, 3u) << "random input splits evenly and must use the stack";
  EXPECT_LE(trace.maxPendingRanges, PendingBound(kN));
}

TEST(QSortEx, AdversarialPivotsStayWithinTheRangeStack) {
  constexpr size_t kN = 3000;
  Adversary adv(kN);
  std::vector<int> items(kN);
  std::iota(items.begin(), items.end(), 0);
  QSortTrace trace;
  QSortExTraced(items.data(), kN, sizeof(int), &adv, AdversaryCompare, &trace);
  EXPECT_GT(trace.partitions, 100u) << "the adversary should have forced many poor partitions";
  EXPECT_LE(trace.maxPendingRanges, PendingBound(kN));
  // An item never compared with another undecided one is still gas: it can only be the largest.
  for (int &v : adv.val) v = (v == adv.gas) ? adv.solid++ : v;
  for (size_t i = 0; i < kN; ++i) ASSERT_EQ(adv.val[static_cast<size_t>(items[i])], static_cast<int>(i));

  // The input the adversary built, sorted again with a plain comparator.
  std::vector<int> input(adv.val);
  std::vector<int> expected(input);
  std::sort(expected.begin(), expected.end());
  QSortTrace again;
  QSortExTraced(input.data(), kN, sizeof(int), nullptr, CompareInts, &again);
  EXPECT_EQ(input, expected);
  EXPECT_LE(again.maxPendingRanges, PendingBound(kN));
}
