// The variable index under identifiers a peer chose: 32,766 ids that all share home entry 0 of the
// index's public hash (Fibonacci multiplication), beside as many sequential ids, in one run. The chosen set
// moves the index to its keyed hash after a bounded walk, so it costs a small factor of the sequential set;
// the public hash alone made it quadratic. Measured twice: the index
// alone, and a whole 256 KiB request parsed with one value read (the first read builds the index).
#include <benchmark/benchmark.h>
#include <zivozazor/protocol.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "protocol/variable_index.h"

namespace {

// As many 8-byte records as fill a 256 KiB message.
constexpr DWORD kIds = 32766;

// Ids whose product with the former multiplier has 16 zero top bits. With id = hi << 16 | lo the product
// is hi * (C << 16) + lo * C, so for each hi the fitting lo lie in one window of the sorted lo * C.
std::vector<DWORD> CollidingForFormerHash() {
  constexpr QWORD kMultiplier = 0x9E3779B97F4A7C15;
  constexpr QWORD kWindow = QWORD{1} << 48;
  std::vector<std::pair<QWORD, DWORD>> low(65536);
  for (DWORD lo = 0; lo < 65536; lo++) low[lo] = {lo * kMultiplier, lo};
  std::sort(low.begin(), low.end());
  std::vector<DWORD> ids;
  for (DWORD hi = 0; hi < 65536 && ids.size() < kIds; hi++) {
    QWORD start = QWORD{0} - QWORD{hi} * (kMultiplier << 16);
    size_t j = static_cast<size_t>(std::lower_bound(low.begin(), low.end(), std::make_pair(start, DWORD{0})) - low.begin());
    for (size_t seen = 0; seen < low.size() && ids.size() < kIds; seen++, j++) {
      const auto &candidate = low[j % low.size()];
      if (candidate.first - start >= kWindow) break;
      ids.push_back(hi << 16 | candidate.second);
    }
  }
  return ids;
}

const std::vector<DWORD> &Ids(int64_t chosen) {
  static const std::vector<DWORD> colliding = CollidingForFormerHash();
  static const std::vector<DWORD> sequential = [] {
    std::vector<DWORD> ids(kIds);
    for (DWORD i = 0; i < kIds; i++) ids[i] = 0x10000000 + i;
    return ids;
  }();
  return chosen ? colliding : sequential;
}

void IndexBuild(benchmark::State &state) {
  const std::vector<DWORD> &ids = Ids(state.range(0));
  for (auto _ : state) {
    zivozazor::detail::VariableIndex index;
    for (DWORD i = 0; i < ids.size(); i++) index.Add(ids[i], i);
    benchmark::DoNotOptimize(index.Find(ids.back()));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

void RequestParseAndReadOne(benchmark::State &state) {
  const std::vector<DWORD> &ids = Ids(state.range(0));
  DAZOMessage built;
  for (DWORD i = 0; i < ids.size(); i++) built.SetVariable(ids[i], static_cast<WORD>(i));
  DAZO_MESSAGE *raw = built.CreateMessage();
  for (auto _ : state) {
    DAZOMessage parsed(raw, 2);
    benchmark::DoNotOptimize(parsed.GetVariableShort(ids.back()));
  }
  std::free(raw);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

BENCHMARK(IndexBuild)->Arg(0)->Arg(1)->ArgName("chosen");
BENCHMARK(RequestParseAndReadOne)->Arg(0)->Arg(1)->ArgName("chosen")->Unit(benchmark::kMillisecond);

}  // namespace
