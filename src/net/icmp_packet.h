// The ICMP echo request as this library sends it, and the examination of a received packet, shared by
// IcmpPing and the fuzz target so that both run exactly the same reader.
#ifndef ZIVOZAZOR_SRC_NET_ICMP_PACKET_H
#define ZIVOZAZOR_SRC_NET_ICMP_PACKET_H

#include <zivozazor/types.h>

#include <cstddef>

namespace zivozazor::detail {

// Packet sizes count the 20-byte IP header the system puts in front of the message.
constexpr DWORD kIpHeaderSize = 20;
constexpr DWORD kSmallestPacket = 32;
constexpr DWORD kLargestPacket = 8192;
constexpr size_t kLargestMessage = kLargestPacket - kIpHeaderSize;
constexpr size_t kProbeOffset = 12;
constexpr size_t kProbeSize = 64;
constexpr WORD kEchoIdentifier = 0x5050;

// "Quvera ICMP probe [01234567890]" and 33 zero bytes.
extern const BYTE kProbePattern[kProbeSize];

// The packet size clamped into 32 ... 8192.
DWORD ClampPacketSize(DWORD packetSize);

// Writes an echo request for the (clamped) packet size into message, which holds kLargestMessage bytes:
// type 8, code 0, identifier 0x5050, sequence and checksum 0, the probe pattern from offset 12 and zero
// everywhere else. Returns the message length, packet size - 20.
size_t BuildEchoRequest(BYTE *message, DWORD packetSize);

// Stores the sequence number (little-endian, as the peers of this protocol read it) and the checksum.
void StampEchoRequest(BYTE *message, size_t length, WORD sequence);

// The Internet checksum (RFC 1071) of data, ready to store most significant byte first.
WORD InternetChecksum(const BYTE *data, size_t length);

enum class IcmpVerdict { kIgnore, kEchoReply, kHostUnreachable };

// Examines a received packet (IPv4 header of 20 bytes without options, then ICMP) for the ping of target
// (network byte order) with the given sequence: the echo reply that answers it, a host-unreachable report
// that quotes a packet to target (from whoever sent it), or neither. Reads nothing beyond length: a packet
// too short to hold a field the verdict needs is ignored.
IcmpVerdict ExamineIcmpPacket(const BYTE *packet, size_t length, DWORD target, WORD sequence);

}  // namespace zivozazor::detail

#endif
