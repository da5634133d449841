// The examination of a received ICMP packet, as IcmpPing's receive loop runs it. Input: the target
// address (4 bytes, network byte order), the sequence number (2 bytes, little-endian), then the packet.
// The packet lies in a block of exactly its length, so that a read beyond it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/icmp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivozazor::detail;
  if (size < 6) return 0;
  DWORD target;
  std::memcpy(&target, data, 4);
  const WORD sequence = static_cast<WORD>(data[4] | data[5] << 8);
  const size_t length = size - 6;
  BYTE *packet = static_cast<BYTE *>(std::malloc(length != 0 ? length : 1));
  if (packet == nullptr) return 0;
  if (length != 0) std::memcpy(packet, data + 6, length);
  IcmpVerdict verdict = ExamineIcmpPacket(length != 0 ? packet : nullptr, length, target, sequence);
  // A verdict rests on fields the packet holds: the reply's sequence ends at 28, the quoted address at 48.
  if (verdict == IcmpVerdict::kEchoReply && (length < 28 || packet[20] != 0)) std::abort();
  if (verdict == IcmpVerdict::kHostUnreachable && (length < 48 || packet[20] != 3 || packet[21] != 1)) std::abort();
  std::free(packet);
  return 0;
}
