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
#include "support/colliding_ids.h"

namespace {

// As many 8-byte records as fill a 256 KiB message.
constexpr DWORD kIds = 32766;

const std::vector<DWORD> &Ids(int64_t chosen) {
  static const std::vector<DWORD> colliding = zivotest::CollidingForFormerHash(kIds);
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
