// A ratio to a peer that a machine whose speed drifts cannot bend: our operation and the peer's run in
// alternating batches inside one benchmark, and the figure is the median of the per-batch ratios. Single
// runs of two separate benchmarks on a shared machine swing by more than the margins the goals set.
#ifndef ZIVOZAZOR_BENCH_PAIRED_H
#define ZIVOZAZOR_BENCH_PAIRED_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace zivozazor::bench {

inline double Median(std::vector<double> *values) {
  if (values->empty()) return 0;
  const auto middle = values->begin() + static_cast<long>(values->size() / 2);
  std::nth_element(values->begin(), middle, values->end());
  return *middle;
}

// Each iteration times `batch` calls of ours, then `batch` calls of peer. The reported time is that of our
// batch; counter "peer_over_ours" is the median over iterations of the peer's batch time over ours (above
// 1 where ours is faster), "ours_ns" the median time of one of our calls. Register with ->UseManualTime().
template <class Ours, class Peer>
void Paired(benchmark::State &state, int batch, Ours ours, Peer peer) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ratios, perCall;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < batch; ++i) ours();
    const Clock::time_point middle = Clock::now();
    for (int i = 0; i < batch; ++i) peer();
    const Clock::time_point end = Clock::now();
    const double oursTime = std::chrono::duration<double>(middle - start).count();
    const double peerTime = std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(oursTime);
    if (oursTime > 0) ratios.push_back(peerTime / oursTime);
    perCall.push_back(oursTime / batch * 1e9);
  }
  state.counters["peer_over_ours"] = Median(&ratios);
  state.counters["ours_ns"] = Median(&perCall);
}

}  // namespace zivozazor::bench

#endif  // ZIVOZAZOR_BENCH_PAIRED_H
