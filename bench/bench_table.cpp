// A table of 10,000 rows by 10 columns written into messages and read back, whole and in slices of rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <zivozazor/core.h>
#include <zivozazor/protocol.h>

#include "protocol/table_message.h"

namespace {

// One iteration moves 10,000 × 10 = 100,000 cells, which is the item count reported.
const int kRows = 10000;
const int kColumns = 10;

// The static local builds the table once, on the first call, so neither benchmark times its
// construction.
const Table &SampleTable() {
  static const Table table = [] {
    Table t;
    t.setTitle("benchmark");
    for (int c = 0; c < kColumns; ++c) t.addColumn(("column " + std::to_string(c)).c_str(), c);
    for (int r = 0; r < kRows; ++r) {
      t.addRow();
      for (int c = 0; c < kColumns; ++c) {
        // Even columns hold 64-bit numbers and odd columns hold text. Row 2 gives 2,000,006 in
        // column 0 and "value 2/1" in column 1.
        if (c % 2 == 0) {
          t.set(c, static_cast<INT64>(r) * 1000003 + c);
        } else {
          t.set(c, ("value " + std::to_string(r) + "/" + std::to_string(c)).c_str());
        }
      }
    }
    return t;
  }();
  return table;
}

// Every slice of the table in wire form, as a sender puts them on the socket.
std::vector<DAZO_MESSAGE *> Send(const Table &table, int rowsPerMessage) {
  std::vector<DAZO_MESSAGE *> wire;
  int offset = 0;
  bool end = false;
  // fillMessage returns the offset of the next row. The loop ends after pushing the message marked
  // end of sequence, so the last slice is kept too.
  while (!end) {
    DAZOMessage msg;
    offset = table.fillMessage(msg, offset, rowsPerMessage);
    end = msg.IsEndOfSequence() != FALSE;
    wire.push_back(msg.CreateMessage());
  }
  return wire;
}

void FreeAll(std::vector<DAZO_MESSAGE *> &wire) {
  for (DAZO_MESSAGE *m : wire) std::free(m);
  wire.clear();
}

void BM_TableWrite(benchmark::State &state) {
  const Table &table = SampleTable();
  for (auto _ : state) {
    std::vector<DAZO_MESSAGE *> wire = Send(table, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(wire.data());
    FreeAll(wire);
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}

void BM_TableRead(benchmark::State &state) {
  std::vector<DAZO_MESSAGE *> wire = Send(SampleTable(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The first message builds the table with its columns. Each later slice is added in the order
    // it was sent.
    DAZOMessage first(wire[0], 2);
    Table table(&first);
    for (size_t i = 1; i < wire.size(); ++i) {
      DAZOMessage slice(wire[i], 2);
      zivozazor::detail::ReadTableSlice(table, slice);
    }
    // Reading the last cell makes the result depend on the final slice.
    benchmark::DoNotOptimize(table.getAsString(kRows - 1, kColumns - 1));
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
  // Every iteration parses the same wire buffers, so they are freed only once, after the loop.
  FreeAll(wire);
}

}  // namespace

// -1: the whole table in one message; otherwise rows per message.
BENCHMARK(BM_TableWrite)->Arg(-1)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);
// Uses the same row counts as BM_TableWrite, so each write has a matching read.
BENCHMARK(BM_TableRead)->Arg(-1)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond);
