// Cost per variable of building a message, turning it into wire form and parsing it back, for 20,
// 1,000 and 100,000 mixed variables (a table of 10,000 rows by 10 columns travels as the largest) in both
// protocol versions. Items per second are variables per second: flat figures across sizes mean linear cost.
//
// The 20-field message (5 int32, 5 int64, 4 texts of about 20 characters, 3 binaries of 64 bytes, 3
// doubles) is measured beside the same message in protobuf when it is installed, each step reporting its
// heap allocations per operation.
#include <benchmark/benchmark.h>
#include <zivozazor/protocol.h>

#include "alloc_counter.h"
#include "paired.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#ifdef ZIVOZAZOR_HAVE_PROTOBUF
#include "message20.pb.h"
#endif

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

// The 20-field message. Identifiers 1 to 20 match the protobuf field numbers.
const char *const kTexts[4] = {"interface eth0 is up", "uplink to core-sw-02", "cpu load over 90 pct",
                               "disk /var 81 percent"};

struct Blobs {
  BYTE bytes[3][64];
  Blobs() {
    for (int b = 0; b < 3; b++) {
      for (int i = 0; i < 64; i++) bytes[b][i] = static_cast<BYTE>(b * 64 + i * 7);
    }
  }
};
const Blobs kBlobs;

void Set20(DAZOMessage &msg) {
  msg.SetCode(CMD_REQUEST_COMPLETED);
  msg.SetId(77);
  for (DWORD i = 0; i < 5; i++) msg.SetVariable(1 + i, static_cast<DWORD>(1000 + 12345 * i));
  for (DWORD i = 0; i < 5; i++) msg.SetVariable(6 + i, static_cast<QWORD>((QWORD{1} << 40) + i * QWORD{987654321}));
  for (DWORD i = 0; i < 4; i++) msg.SetVariable(11 + i, kTexts[i]);
  for (DWORD i = 0; i < 3; i++) msg.SetVariable(15 + i, const_cast<BYTE *>(kBlobs.bytes[i]), 64);
  for (DWORD i = 0; i < 3; i++) msg.SetVariable(18 + i, 3.25 * (i + 1));
}

// 20 lookups: every field read into a value or a caller's buffer.
size_t Read20(DAZOMessage &msg) {
  size_t sum = 0;
  char text[64];
  BYTE blob[64];
  for (DWORD i = 0; i < 5; i++) sum += msg.GetVariableLong(1 + i);
  for (DWORD i = 0; i < 5; i++) sum += msg.GetVariableInt64(6 + i);
  for (DWORD i = 0; i < 4; i++) sum += static_cast<size_t>(msg.GetVariableStr(11 + i, text, sizeof text)[0]);
  for (DWORD i = 0; i < 3; i++) sum += msg.GetVariableBinary(15 + i, blob, sizeof blob) + blob[1];
  for (DWORD i = 0; i < 3; i++) sum += static_cast<size_t>(msg.GetVariableDouble(18 + i));
  return sum;
}

void Vade20Build(benchmark::State &state) {
  size_t start = g_allocations.load();
  for (auto _ : state) {
    DAZOMessage msg;
    Set20(msg);
    benchmark::DoNotOptimize(msg.GetId());
  }
  ReportAllocations(state, start);
}

void Vade20Serialize(benchmark::State &state) {
  DAZOMessage msg;
  Set20(msg);
  size_t start = g_allocations.load();
  for (auto _ : state) {
    DAZO_MESSAGE *raw = msg.CreateMessage();
    benchmark::DoNotOptimize(raw);
    std::free(raw);
  }
  ReportAllocations(state, start);
}

void Vade20Parse(benchmark::State &state) {
  DAZOMessage msg;
  Set20(msg);
  DAZO_MESSAGE *raw = msg.CreateMessage();
  size_t start = g_allocations.load();
  for (auto _ : state) {
    DAZOMessage parsed(raw, 2);
    benchmark::DoNotOptimize(parsed.GetId());
  }
  ReportAllocations(state, start);
  std::free(raw);
}

void Vade20RoundTrip(benchmark::State &state) {
  DAZOMessage msg;
  Set20(msg);
  size_t start = g_allocations.load();
  for (auto _ : state) {
    DAZO_MESSAGE *raw = msg.CreateMessage();
    DAZOMessage parsed(raw, 2);
    benchmark::DoNotOptimize(parsed.GetId());
    std::free(raw);
  }
  ReportAllocations(state, start);
}

void Vade20BuildRoundTrip(benchmark::State &state) {
  size_t start = g_allocations.load();
  for (auto _ : state) {
    DAZOMessage msg;
    Set20(msg);
    DAZO_MESSAGE *raw = msg.CreateMessage();
    DAZOMessage parsed(raw, 2);
    benchmark::DoNotOptimize(parsed.GetId());
    std::free(raw);
  }
  ReportAllocations(state, start);
}

// The 20-field message as its receiver holds it: built, put in wire form and parsed.
std::unique_ptr<DAZOMessage> Received20() {
  DAZOMessage msg;
  Set20(msg);
  DAZO_MESSAGE *raw = msg.CreateMessage();
  auto parsed = std::make_unique<DAZOMessage>(raw, 2);
  std::free(raw);
  return parsed;
}

void Vade20Read(benchmark::State &state) {
  const std::unique_ptr<DAZOMessage> parsed = Received20();
  size_t start = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(Read20(*parsed));
  ReportAllocations(state, start);
}

// The whole use of a message: built, put in wire form, parsed by the receiver and every field read.
void Vade20UseOnce() {
  DAZOMessage msg;
  Set20(msg);
  DAZO_MESSAGE *raw = msg.CreateMessage();
  DAZOMessage parsed(raw, 2);
  benchmark::DoNotOptimize(Read20(parsed));
  std::free(raw);
}

void Vade20Use(benchmark::State &state) {
  size_t start = g_allocations.load();
  for (auto _ : state) Vade20UseOnce();
  ReportAllocations(state, start);
}

BENCHMARK(Vade20Build);
BENCHMARK(Vade20Serialize);
BENCHMARK(Vade20Parse);
BENCHMARK(Vade20RoundTrip);
BENCHMARK(Vade20BuildRoundTrip);
BENCHMARK(Vade20Read);
BENCHMARK(Vade20Use);

#ifdef ZIVOZAZOR_HAVE_PROTOBUF
using zivozazor::bench::Sample;

void SetSample(Sample &m) {
  m.set_int32_1(1000);
  m.set_int32_2(1000 + 12345);
  m.set_int32_3(1000 + 12345 * 2);
  m.set_int32_4(1000 + 12345 * 3);
  m.set_int32_5(1000 + 12345 * 4);
  m.set_int64_1((int64_t{1} << 40));
  m.set_int64_2((int64_t{1} << 40) + 987654321);
  m.set_int64_3((int64_t{1} << 40) + 987654321ll * 2);
  m.set_int64_4((int64_t{1} << 40) + 987654321ll * 3);
  m.set_int64_5((int64_t{1} << 40) + 987654321ll * 4);
  m.set_text_1(kTexts[0]);
  m.set_text_2(kTexts[1]);
  m.set_text_3(kTexts[2]);
  m.set_text_4(kTexts[3]);
  m.set_blob_1(kBlobs.bytes[0], 64);
  m.set_blob_2(kBlobs.bytes[1], 64);
  m.set_blob_3(kBlobs.bytes[2], 64);
  m.set_real_1(3.25);
  m.set_real_2(6.5);
  m.set_real_3(9.75);
}

// The same 20 reads as Read20: texts and binaries copied into a caller's buffer.
size_t ReadSample(const Sample &m) {
  size_t sum = 0;
  char text[64];
  BYTE blob[64];
  sum += static_cast<size_t>(m.int32_1() + m.int32_2() + m.int32_3() + m.int32_4() + m.int32_5());
  sum += static_cast<size_t>(m.int64_1() + m.int64_2() + m.int64_3() + m.int64_4() + m.int64_5());
  for (const std::string *s : {&m.text_1(), &m.text_2(), &m.text_3(), &m.text_4()}) {
    size_t n = s->size() < sizeof text - 1 ? s->size() : sizeof text - 1;
    std::memcpy(text, s->data(), n);
    text[n] = 0;
    sum += static_cast<size_t>(text[0]);
  }
  for (const std::string *b : {&m.blob_1(), &m.blob_2(), &m.blob_3()}) {
    std::memcpy(blob, b->data(), b->size() < sizeof blob ? b->size() : sizeof blob);
    sum += b->size() + blob[1];
  }
  sum += static_cast<size_t>(m.real_1() + m.real_2() + m.real_3());
  return sum;
}

void Protobuf20Build(benchmark::State &state) {
  size_t start = g_allocations.load();
  for (auto _ : state) {
    Sample m;
    SetSample(m);
    benchmark::DoNotOptimize(m.int32_1());
  }
  ReportAllocations(state, start);
}

void Protobuf20Serialize(benchmark::State &state) {
  Sample m;
  SetSample(m);
  size_t start = g_allocations.load();
  for (auto _ : state) {
    std::string wire;
    m.SerializeToString(&wire);
    benchmark::DoNotOptimize(wire.data());
  }
  ReportAllocations(state, start);
}

void Protobuf20Parse(benchmark::State &state) {
  Sample m;
  SetSample(m);
  std::string wire = m.SerializeAsString();
  size_t start = g_allocations.load();
  for (auto _ : state) {
    Sample parsed;
    parsed.ParseFromString(wire);
    benchmark::DoNotOptimize(parsed.int32_1());
  }
  ReportAllocations(state, start);
}

void Protobuf20RoundTrip(benchmark::State &state) {
  Sample m;
  SetSample(m);
  size_t start = g_allocations.load();
  for (auto _ : state) {
    std::string wire;
    m.SerializeToString(&wire);
    Sample parsed;
    parsed.ParseFromString(wire);
    benchmark::DoNotOptimize(parsed.int32_1());
  }
  ReportAllocations(state, start);
}

// Built, put in wire form and parsed; then one field read, or all 20 as ReadSample reads them.
void Protobuf20Cycle(bool readAll) {
  Sample m;
  SetSample(m);
  std::string wire;
  m.SerializeToString(&wire);
  Sample parsed;
  parsed.ParseFromString(wire);
  if (readAll) {
    benchmark::DoNotOptimize(ReadSample(parsed));
  } else {
    benchmark::DoNotOptimize(parsed.int32_1());
  }
}

void Protobuf20BuildRoundTrip(benchmark::State &state) {
  size_t start = g_allocations.load();
  for (auto _ : state) Protobuf20Cycle(false);
  ReportAllocations(state, start);
}

// The same sample as its receiver holds it, in *parsed.
void ReceiveSample(Sample *parsed) {
  Sample m;
  SetSample(m);
  parsed->ParseFromString(m.SerializeAsString());
}

void Protobuf20Read(benchmark::State &state) {
  Sample parsed;
  ReceiveSample(&parsed);
  size_t start = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(ReadSample(parsed));
  ReportAllocations(state, start);
}

void Protobuf20UseOnce() { Protobuf20Cycle(true); }

void Protobuf20Use(benchmark::State &state) {
  size_t start = g_allocations.load();
  for (auto _ : state) Protobuf20UseOnce();
  ReportAllocations(state, start);
}

BENCHMARK(Protobuf20Build);
BENCHMARK(Protobuf20Serialize);
BENCHMARK(Protobuf20Parse);
BENCHMARK(Protobuf20RoundTrip);
BENCHMARK(Protobuf20BuildRoundTrip);
BENCHMARK(Protobuf20Read);
BENCHMARK(Protobuf20Use);

// The two goals' ratios measured in alternating batches (see paired.h). Counter peer_over_ours is
// protobuf's time over ours: the read's goal is at least 1/3, the whole use's at least 1/0.7.
void Vade20ReadPaired(benchmark::State &state) {
  const std::unique_ptr<DAZOMessage> parsed = Received20();
  Sample sample;
  ReceiveSample(&sample);
  zivozazor::bench::Paired(
      state, 256, [&] { benchmark::DoNotOptimize(Read20(*parsed)); },
      [&] { benchmark::DoNotOptimize(ReadSample(sample)); });
}

void Vade20UsePaired(benchmark::State &state) { zivozazor::bench::Paired(state, 32, Vade20UseOnce, Protobuf20UseOnce); }

BENCHMARK(Vade20ReadPaired)->UseManualTime();
BENCHMARK(Vade20UsePaired)->UseManualTime();
#endif

}  // namespace
