// Identifiers that all share one home entry of the variable index's former public hash, for the tests
// and the benchmark that show what a peer could make of it.
#ifndef ZIVOZAZOR_TESTS_SUPPORT_COLLIDING_IDS_H
#define ZIVOZAZOR_TESTS_SUPPORT_COLLIDING_IDS_H

#include <zivozazor/types.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace zivotest {

// The former hash: Fibonacci multiplication, keeping the top bits. Ids whose product has 16 zero top bits
// share home entry 0 in every table of up to 65,536 entries. Split id = hi << 16 | lo: the product is
// hi * (C << 16) + lo * C, so for each hi the fitting lo lie in one window of the sorted lo * C.
inline std::vector<DWORD> CollidingForFormerHash(DWORD count) {
  constexpr QWORD kMultiplier = 0x9E3779B97F4A7C15;
  constexpr QWORD kWindow = QWORD{1} << 48;
  std::vector<std::pair<QWORD, DWORD>> low(65536);
  for (DWORD lo = 0; lo < 65536; lo++) low[lo] = {lo * kMultiplier, lo};
  std::sort(low.begin(), low.end());
  std::vector<DWORD> ids;
  for (DWORD hi = 0; hi < 65536 && ids.size() < count; hi++) {
    QWORD start = QWORD{0} - QWORD{hi} * (kMultiplier << 16);
    size_t j = static_cast<size_t>(std::lower_bound(low.begin(), low.end(), std::make_pair(start, DWORD{0})) - low.begin());
    for (size_t seen = 0; seen < low.size() && ids.size() < count; seen++, j++) {
      const auto &candidate = low[j % low.size()];
      if (candidate.first - start >= kWindow) break;
      ids.push_back(hi << 16 | candidate.second);
    }
  }
  return ids;
}

}  // namespace zivotest

#endif
