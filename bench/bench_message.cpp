// Cost per variable of building a message, turning it into wire form and parsing it back, for 20,
// 1,000 and 100,000 mixed variables (a table of 10,000 rows by 10 columns travels as the largest) in both
// protocol versions. Items per second are variables per second: flat figures across sizes mean linear cost.
#include <benchmark/benchmark.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <memory>

namespace {

// Identifiers laid out like a table's cells: a base plus row and column.
void Fill(DAZOMessage &msg, int count) {
  BYTE blob[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (int i = 0; i < count; i++) {
    DWORD id = 0x10000000u + static_cast<DWORD>(i);
    switch (i % 6) {
      case 0: msg.SetVariable(id, static_cast<DWORD>(i)); break;
      case 1: msg.SetVariable(id, "interface eth0 \xE2\x80\x94 up"); break;
      case 2: msg.SetVariable(id, static_cast<QWORD>(i) << 20); break;
      case 3: msg.SetVariable(id, static_cast<WORD>(i)); break;
      case 4: msg.SetVariable(id, blob, sizeof blob); break;
      default: msg.SetVariable(id, i * 0.5); break;
    }
  }
}

void Build(benchmark::State &state) {
  int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    DAZOMessage msg(static_cast<int>(state.range(1)));
    Fill(msg, count);
    benchmark::DoNotOptimize(msg.GetVariableLong(0x10000000u));
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void CreateMessage(benchmark::State &state) {
  int count = static_cast<int>(state.range(0));
  DAZOMessage msg(static_cast<int>(state.range(1)));
  Fill(msg, count);
  for (auto _ : state) {
    DAZO_MESSAGE *raw = msg.CreateMessage();
    benchmark::DoNotOptimize(raw);
    std::free(raw);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void Parse(benchmark::State &state) {
  int count = static_cast<int>(state.range(0));
  int version = static_cast<int>(state.range(1));
  DAZOMessage msg(version);
  Fill(msg, count);
  DAZO_MESSAGE *raw = msg.CreateMessage();
  for (auto _ : state) {
    DAZOMessage parsed(raw, version);
    benchmark::DoNotOptimize(parsed.GetCode());
  }
  std::free(raw);
  state.SetItemsProcessed(state.iterations() * count);
}

// Lookups in a parsed message: the first lookup of a large one builds its index.
void ParseAndRead(benchmark::State &state) {
  int count = static_cast<int>(state.range(0));
  DAZOMessage msg;
  Fill(msg, count);
  DAZO_MESSAGE *raw = msg.CreateMessage();
  for (auto _ : state) {
    DAZOMessage parsed(raw, 2);
    DWORD sum = 0;
    for (int i = 0; i < count; i += 6) sum += parsed.GetVariableLong(0x10000000u + static_cast<DWORD>(i));
    benchmark::DoNotOptimize(sum);
  }
  std::free(raw);
  state.SetItemsProcessed(state.iterations() * count);
}

void Sizes(benchmark::internal::Benchmark *b) {
  for (int version : {1, 2}) {
    for (int count : {20, 1000, 100000}) b->Args({count, version});
  }
  b->ArgNames({"vars", "version"});
}

BENCHMARK(Build)->Apply(Sizes);
BENCHMARK(CreateMessage)->Apply(Sizes);
BENCHMARK(Parse)->Apply(Sizes);
BENCHMARK(ParseAndRead)->Arg(20)->Arg(1000)->Arg(100000)->ArgName("vars");

}  // namespace
