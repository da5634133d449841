// The per-packet work of ICMP echo (stamping a request: sequence and checksum; examining a received
// packet) at the sizes IcmpPing allows, and AgentGetParameterArg on a typical parameter name.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cstring>
#include <vector>

#include <zivozazor/platform.h>

#include "net/icmp_packet.h"

namespace {

using namespace zivozazor::detail;

void BM_StampEchoRequest(benchmark::State &state) {
  std::vector<BYTE> message(kLargestMessage);
  const size_t length = BuildEchoRequest(message.data(), static_cast<DWORD>(state.range(0)));
  WORD sequence = 0;
  for (auto _ : state) {
    StampEchoRequest(message.data(), length, ++sequence);
    benchmark::DoNotOptimize(message.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}
BENCHMARK(BM_StampEchoRequest)->Arg(64)->Arg(1500)->Arg(8192);

void BM_ExamineUnrelatedPacket(benchmark::State &state) {
  // The common case on a busy host: ICMP traffic that is not ours, which must be dropped quickly.
  std::vector<BYTE> packet(84, 0);
  packet[0] = 0x45;
  packet[20] = 8;
  const DWORD target = inet_addr("127.0.0.1");
  for (auto _ : state) benchmark::DoNotOptimize(ExamineIcmpPacket(packet.data(), packet.size(), target, 1));
}
BENCHMARK(BM_ExamineUnrelatedPacket);

void BM_AgentGetParameterArg(benchmark::State &state) {
  const char *param = "System.Disk.Free(\"/var/lib/data, primary\", 'GB', 2)";
  char arg[256];
  const int index = static_cast<int>(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(AgentGetParameterArg(param, index, arg, sizeof(arg)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AgentGetParameterArg)->Arg(1)->Arg(3);

}  // namespace
