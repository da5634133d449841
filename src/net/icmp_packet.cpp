/*
 * Builds the ICMP echo request that IcmpPing sends and judges each packet read back from the raw
 * socket. BuildEchoRequest lays out the fixed fields and probe once. StampEchoRequest must then
 * run before every send, since it writes the new sequence and recomputes the checksum over the
 * whole message. ExamineIcmpPacket reads fixed offsets that assume a 20-byte IPv4 header without
 * options, checking the length before each field it needs.
 */
#include "net/icmp_packet.h"

#include <cstring>

namespace zivozazor::detail {

namespace {

// Offsets in a received packet, from the start of its IP header.
const size_t kSourceAt = 12;
const size_t kTypeAt = 20;
const size_t kCodeAt = 21;
const size_t kIdentifierAt = 24;
const size_t kSequenceAt = 26;
// 20 bytes of outer IP header, plus the 8-byte ICMP header, plus the destination's offset 16 in
// the quoted IP header.
const size_t kQuotedDestinationAt = 44;  // in the IP header quoted by a destination-unreachable report

const BYTE kEchoReply = 0;
const BYTE kDestinationUnreachable = 3;
const BYTE kHostUnreachableCode = 1;
const BYTE kEchoRequest = 8;

DWORD AddressAt(const BYTE *packet, size_t at) {
  DWORD address;
  std::memcpy(&address, packet + at, sizeof(address));  // both sides stay in network byte order
  return address;
}

}  // namespace

const BYTE kProbePattern[kProbeSize] = "Quvera ICMP probe [01234567890]";

DWORD ClampPacketSize(DWORD packetSize) {
  if (packetSize < kSmallestPacket) return kSmallestPacket;
  if (packetSize > kLargestPacket) return kLargestPacket;
  return packetSize;
}

size_t BuildEchoRequest(BYTE *message, DWORD packetSize) {
  const size_t length = ClampPacketSize(packetSize) - kIpHeaderSize;
  std::memset(message, 0, length);
  message[0] = kEchoRequest;
  message[4] = kEchoIdentifier >> 8;
  message[5] = kEchoIdentifier & 0xFF;
  const size_t probe = length - kProbeOffset;
  // For the smallest packet, 32, the length is 12, so probe is 0 and no pattern is copied; a
  // 50-byte packet gets 18 bytes of it.
  std::memcpy(message + kProbeOffset, kProbePattern, probe < kProbeSize ? probe : kProbeSize);
  return length;
}

void StampEchoRequest(BYTE *message, size_t length, WORD sequence) {
  message[6] = static_cast<BYTE>(sequence & 0xFF);
  message[7] = static_cast<BYTE>(sequence >> 8);
  // The checksum field must be zero while summing, because the sum covers the field itself.
  message[2] = 0;
  message[3] = 0;
  WORD sum = InternetChecksum(message, length);
  message[2] = static_cast<BYTE>(sum >> 8);
  message[3] = static_cast<BYTE>(sum & 0xFF);
}

WORD InternetChecksum(const BYTE *data, size_t length) {
  // 8192 bytes of 0xFFFF words cannot overflow 32 bits; the folds below bring the carries back in.
  DWORD sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += static_cast<DWORD>(data[i] << 8 | data[i + 1]);
  if (i < length) sum += static_cast<DWORD>(data[i] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<WORD>(~sum);
}

IcmpVerdict ExamineIcmpPacket(const BYTE *packet, size_t length, DWORD target, WORD sequence) {
  if (packet == nullptr || length <= kCodeAt) return IcmpVerdict::kIgnore;
  const BYTE type = packet[kTypeAt];
  if (type == kEchoReply && AddressAt(packet, kSourceAt) == target) {
    if (length < kSequenceAt + 2) return IcmpVerdict::kIgnore;
    const bool ours = packet[kIdentifierAt] == (kEchoIdentifier >> 8) &&
                      packet[kIdentifierAt + 1] == (kEchoIdentifier & 0xFF) &&
                      (packet[kSequenceAt] | packet[kSequenceAt + 1] << 8) == sequence;
    return ours ? IcmpVerdict::kEchoReply : IcmpVerdict::kIgnore;
  }
  if (type == kDestinationUnreachable && packet[kCodeAt] == kHostUnreachableCode &&
      length >= kQuotedDestinationAt + 4 && AddressAt(packet, kQuotedDestinationAt) == target)
    return IcmpVerdict::kHostUnreachable;
  return IcmpVerdict::kIgnore;
}

}  // namespace zivozazor::detail
