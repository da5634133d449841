// What one sort did, for tests that check the algorithm's path as well as its result.
#ifndef ZIVOZAZOR_SRC_CORE_QSORT_H
#define ZIVOZAZOR_SRC_CORE_QSORT_H

#include <cstddef>

namespace zivozazor::detail {

typedef int (*QSortCompare)(const void *e1, const void *e2, void *arg);

struct QSortTrace {
  enum Variant { kNone, kBytes, kWords, kAligned };
  Variant variant = kNone;             // how elements were moved; kNone when nothing was sorted
  unsigned partitions = 0;             // partition passes of the quicksort phase
  bool firstPartitionSwapped = false;  // whether the first of those swapped anything
  unsigned maxPendingRanges = 0;       // most ranges waiting on the 32-entry stack at once
  size_t smallestOfFirst = 0;          // where the insertion pass found the smallest of the first 13
};

// QSortEx, recording its path in *trace when trace is not null.
void QSortExTraced(void *base, size_t nmemb, size_t size, void *arg, QSortCompare compare, QSortTrace *trace);

}  // namespace zivozazor::detail

#endif
