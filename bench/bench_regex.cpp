// RegexpMatch, one call (compile and match) per iteration, beside the C library's regcomp and regexec on
// the same everyday expression. The hostile rows are expressions that cost the C library seconds to minutes
// or gigabytes; here they must stay within the cost of an everyday expression of their size.
#include <benchmark/benchmark.h>

#include <zivozazor/util.h>

#include <regex.h>

#include <string>

namespace {

const char kAddress[] = "^[0-9]{1,3}(\\.[0-9]{1,3}){3}$";

void BM_RegexpMatchEveryday(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(RegexpMatch("192.168.10.254", kAddress, TRUE));
}
BENCHMARK(BM_RegexpMatchEveryday);

void BM_CLibraryEveryday(benchmark::State &state) {
  for (auto _ : state) {
    regex_t re;
    bool matched = false;
    if (regcomp(&re, kAddress, REG_EXTENDED | REG_NOSUB) == 0) {
      matched = regexec(&re, "192.168.10.254", 0, nullptr, 0) == 0;
      regfree(&re);
    }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_CLibraryEveryday);

// Arguments: which hostile expression, and the length of the text it runs on.
void BM_RegexpMatchHostile(benchmark::State &state) {
  static const char *const kExpressions[] = {
      "^a*+++++",  // stacked repetition of a piece that can match nothing
      "^a?++++++",
      "a{,1000}b",  // the empty lower bound, at the largest count accepted
      "(a|aa)*(a*)*(a?){500}b",  // nested closures on a text with no b
  };
  const char *expression = kExpressions[state.range(0)];
  std::string text(static_cast<size_t>(state.range(1)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(RegexpMatch(text.c_str(), expression, TRUE));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_RegexpMatchHostile)->ArgsProduct({{0, 1, 2, 3}, {50, 65536}});

}  // namespace
