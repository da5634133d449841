#include "core/qsort.h"

#include <zivozazor/core.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zivozazor::detail {
namespace {

constexpr ptrdiff_t kSmallRange = 13;     // ranges below this are left to the insertion pass
constexpr ptrdiff_t kNintherAbove = 40;   // n - 1 above this: median of three medians
constexpr int kStackSize = 32;

// Element moves of the three layouts. Words go through memcpy: the caller's elements need not be
// uint32_t, and memcpy of 4 bytes compiles to a single load or store.
struct ByteMoves {
  static constexpr bool kShiftDuringScan = false;
  size_t size;
  void swap(char *a, char *b) const {
    for (size_t i = 0; i < size; ++i) {
      char t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
  void copy(char *dst, const char *src) const {
    for (size_t i = 0; i < size; ++i) dst[i] = src[i];
  }
};

inline void SwapWord(char *a, char *b) {
  uint32_t x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  memcpy(a, &y, 4);
  memcpy(b, &x, 4);
}

struct WordMoves {
  static constexpr bool kShiftDuringScan = true;
  static constexpr size_t size = 4;
  void swap(char *a, char *b) const { SwapWord(a, b); }
  void copy(char *dst, const char *src) const { memcpy(dst, src, 4); }
};

struct AlignedMoves {
  static constexpr bool kShiftDuringScan = false;
  size_t size;  // a multiple of 4
  void swap(char *a, char *b) const {
    for (size_t i = 0; i < size; i += 4) SwapWord(a + i, b + i);
  }
  void copy(char *dst, const char *src) const { memcpy(dst, src, size); }
};

template <class Moves>
class Sorter {
 public:
  Sorter(char *base, size_t n, Moves moves, void *arg, QSortCompare compare, char *scratch, QSortTrace *trace)
      : base_(base), n_(static_cast<ptrdiff_t>(n)), moves_(moves), arg_(arg), compare_(compare),
        scratch_(scratch), trace_(trace) {}

  void run() {
    if (n_ - 1 > kSmallRange - 1) sortRanges(0, n_ - 1);
    insertionPass();
  }

 private:
  struct Range {
    ptrdiff_t lo, hi;
  };

  char *at(ptrdiff_t i) const { return base_ + i * static_cast<ptrdiff_t>(moves_.size); }
  int cmp(const char *a, const char *b) const { return compare_(a, b, arg_); }

  ptrdiff_t median3(ptrdiff_t a, ptrdiff_t b, ptrdiff_t c) const {
    if (cmp(at(a), at(b)) < 0) {
      if (cmp(at(b), at(c)) < 0) return b;
      return cmp(at(a), at(c)) < 0 ? c : a;
    }
    if (cmp(at(b), at(c)) > 0) return b;
    return cmp(at(a), at(c)) < 0 ? a : c;
  }

  // Picks the pivot of [lo, hi] and the positions where the scans start.
  ptrdiff_t choosePivot(ptrdiff_t lo, ptrdiff_t hi, ptrdiff_t *l, ptrdiff_t *r) {
    const ptrdiff_t n = hi - lo + 1;
    const ptrdiff_t mid = lo + (n - 1) / 2;
    if (n - 1 > kNintherAbove) {
      const ptrdiff_t d = (n - 1) / 8;
      *l = lo;
      *r = hi;
      return median3(median3(lo, lo + d, lo + 2 * d), median3(mid - d, mid, mid + d),
                     median3(hi - 2 * d, hi - d, hi));
    }
    if (cmp(at(lo), at(mid)) > 0) moves_.swap(at(lo), at(mid));
    if (cmp(at(mid), at(hi)) > 0) {
      moves_.swap(at(mid), at(hi));
      if (cmp(at(lo), at(mid)) > 0) moves_.swap(at(lo), at(mid));
    }
    *l = lo + 1;
    *r = hi - 1;
    return mid;
  }

  // Splits [lo, hi] around its pivot: afterwards [lo, *r] holds no element above the pivot and [*l, hi]
  // none below it. The bounds on the scans only matter for a comparator that breaks its own order.
  bool partition(ptrdiff_t lo, ptrdiff_t hi, ptrdiff_t *lOut, ptrdiff_t *rOut) {
    ptrdiff_t l, r;
    moves_.copy(scratch_, at(choosePivot(lo, hi, &l, &r)));
    bool swapped = false;
    for (;;) {
      while (l <= hi && cmp(at(l), scratch_) < 0) ++l;
      while (r >= lo && cmp(scratch_, at(r)) < 0) --r;
      if (l < r) {
        moves_.swap(at(l), at(r));
        ++l;
        --r;
        swapped = true;
        if (l > r) break;
      } else {
        if (l == r) {
          ++l;
          --r;
        }
        break;
      }
    }
    *lOut = l;
    *rOut = r;
    return swapped;
  }

  void notePartition(bool swapped, int pending) {
    if (trace_ == nullptr) return;
    if (trace_->partitions++ == 0) trace_->firstPartitionSwapped = swapped;
    if (static_cast<unsigned>(pending) > trace_->maxPendingRanges) trace_->maxPendingRanges = pending;
  }

  // The quicksort phase over [lo, hi]. Only ranges of 13 or more elements are split; the smaller of two
  // large parts is sorted first, so each pending range is at least twice the current one and the stack
  // cannot fill below 26 * 2^32 elements. Beyond that, the smaller part is sorted by a nested call.
  void sortRanges(ptrdiff_t lo, ptrdiff_t hi) {
    Range stack[kStackSize];
    int pending = 0;
    for (;;) {
      ptrdiff_t l, r;
      const bool swapped = partition(lo, hi, &l, &r);
      notePartition(swapped, pending);
      if (swapped) {
        const bool leftLarge = r - lo + 1 >= kSmallRange;
        const bool rightLarge = hi - l + 1 >= kSmallRange;
        if (leftLarge && rightLarge) {
          Range left{lo, r}, right{l, hi};
          const bool leftSmaller = r - lo < hi - l;
          const Range smaller = leftSmaller ? left : right;
          const Range larger = leftSmaller ? right : left;
          if (pending == kStackSize) {
            sortRanges(smaller.lo, smaller.hi);
            lo = larger.lo;
            hi = larger.hi;
          } else {
            stack[pending++] = larger;
            lo = smaller.lo;
            hi = smaller.hi;
          }
          continue;
        }
        if (leftLarge) {
          hi = r;
          continue;
        }
        if (rightLarge) {
          lo = l;
          continue;
        }
      }
      // A range that needed no swap is taken as in order: sorted input costs one pass here and one in the
      // insertion pass, and whatever is still out of place there gets moved by that pass.
      if (pending == 0) return;
      --pending;
      lo = stack[pending].lo;
      hi = stack[pending].hi;
    }
  }

  // Puts the smallest of the first 13 at position 0, where it stops most backward scans early.
  void placeSmallestOfFirst() {
    const ptrdiff_t m = n_ < kSmallRange ? n_ : kSmallRange;
    ptrdiff_t candidate = 0;
    for (ptrdiff_t j = m - 1; j >= 1; --j) {
      if (cmp(at(candidate), at(j)) > 0) candidate = j;
    }
    if (trace_ != nullptr) trace_->smallestOfFirst = static_cast<size_t>(candidate);
    if (candidate != 0) moves_.swap(at(0), at(candidate));
  }

  void insertionPass() {
    placeSmallestOfFirst();
    for (ptrdiff_t i = 1; i < n_; ++i) {
      if constexpr (Moves::kShiftDuringScan) {
        moves_.copy(scratch_, at(i));
        ptrdiff_t j = i - 1;
        for (; j >= 0 && cmp(at(j), scratch_) > 0; --j) moves_.copy(at(j + 1), at(j));
        if (j + 1 != i) moves_.copy(at(j + 1), scratch_);
      } else {
        ptrdiff_t j = i - 1;
        while (j >= 0 && cmp(at(j), at(i)) > 0) --j;
        ++j;
        if (j < i) {
          moves_.copy(scratch_, at(i));
          memmove(at(j + 1), at(j), static_cast<size_t>(i - j) * moves_.size);
          moves_.copy(at(j), scratch_);
        }
      }
    }
  }

  char *const base_;
  const ptrdiff_t n_;
  Moves moves_;
  void *const arg_;
  const QSortCompare compare_;
  char *const scratch_;
  QSortTrace *const trace_;
};

template <class Moves>
void RunSorter(void *base, size_t nmemb, Moves moves, void *arg, QSortCompare compare, char *scratch,
               QSortTrace *trace) {
  Sorter<Moves>(static_cast<char *>(base), nmemb, moves, arg, compare, scratch, trace).run();
}

}  // namespace

void QSortExTraced(void *base, size_t nmemb, size_t size, void *arg, QSortCompare compare, QSortTrace *trace) {
  if (nmemb < 2 || size == 0 || base == nullptr || compare == nullptr) return;
  char *scratch = static_cast<char *>(malloc(size));
  if (scratch == nullptr) return;
  if (reinterpret_cast<uintptr_t>(base) % 4 != 0 || size % 4 != 0) {
    if (trace != nullptr) trace->variant = QSortTrace::kBytes;
    RunSorter(base, nmemb, ByteMoves{size}, arg, compare, scratch, trace);
  } else if (size == 4) {
    if (trace != nullptr) trace->variant = QSortTrace::kWords;
    RunSorter(base, nmemb, WordMoves{}, arg, compare, scratch, trace);
  } else {
    if (trace != nullptr) trace->variant = QSortTrace::kAligned;
    RunSorter(base, nmemb, AlignedMoves{size}, arg, compare, scratch, trace);
  }
  free(scratch);
}

}  // namespace zivozazor::detail

void QSortEx(void *base, size_t nmemb, size_t size, void *arg,
             int (*compare)(const void *e1, const void *e2, void *arg)) {
  zivozazor::detail::QSortExTraced(base, nmemb, size, arg, compare, nullptr);
}
