// ICMP echo: the request as built, the examination of received packets, and IcmpPing against the real
// kernel on loopback and inside network namespaces of the test's own (nothing leaves the machine).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <cstring>
#include <vector>

#include <zivozazor/net.h>

#include "net/icmp_packet.h"
#include "support/test_network.h"

namespace {

using namespace zivozazor::detail;

const char kPatternText[] = "Quvera ICMP probe [01234567890]";

DWORD Address(const char *dotted) { return inet_addr(dotted); }

// The RFC 1071 property: the one's-complement sum of a message with its checksum in place is all ones.
bool ChecksumHolds(const BYTE *message, size_t length) { return InternetChecksum(message, length) == 0; }

TEST(IcmpPacket, ChecksumMatchesRfc1071Example) {
  // RFC 1071, section 3: the words 0001 f203 f4f5 f6f7 sum to ddf2; the checksum is its complement.
  const BYTE data[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
  EXPECT_EQ(0x220d, InternetChecksum(data, sizeof(data)));
  // An odd length pads the last byte with a zero byte on the right.
  const BYTE odd[] = {0x12, 0x34, 0x56};
  EXPECT_EQ(static_cast<WORD>(~(0x1234 + 0x5600)), InternetChecksum(odd, sizeof(odd)));
}

TEST(IcmpPacket, RequestLengthPatternAndStamp) {
  struct Case {
    DWORD packetSize;
    size_t length;
  };
  const Case kCases[] = {{0, 12}, {20, 12}, {31, 12}, {32, 12}, {33, 13}, {64, 44}, {96, 76},
                         {97, 77}, {1500, 1480}, {8192, 8172}, {8193, 8172}, {0xFFFFFFFF, 8172}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.packetSize);
    std::vector<BYTE> message(kLargestMessage + 1, 0xEE);  // one guard byte
    ASSERT_EQ(c.length, BuildEchoRequest(message.data(), c.packetSize));
    EXPECT_EQ(8, message[0]);
    EXPECT_EQ(0, message[1]);
    EXPECT_EQ(0x50, message[4]);
    EXPECT_EQ(0x50, message[5]);
    const size_t probe = std::min<size_t>(c.length - 12, 64);
    EXPECT_EQ(0, std::memcmp(message.data() + 12, kPatternText, std::min(probe, sizeof(kPatternText))));
    for (size_t i = 12 + 31; i < 12 + probe; ++i) EXPECT_EQ(0, message[i]) << i;
    StampEchoRequest(message.data(), c.length, 0x0102);
    EXPECT_EQ(0x02, message[6]);  // little-endian
    EXPECT_EQ(0x01, message[7]);
    EXPECT_TRUE(ChecksumHolds(message.data(), c.length));
    EXPECT_EQ(0xEE, message[c.length]) << "written past the message";
  }
}

// A received packet: a 20-byte IP header from source, then ICMP type, code, identifier, sequence and,
// for unreachable reports, a quoted IP header whose destination is quoted.
std::vector<BYTE> Packet(const char *source, BYTE type, BYTE code, WORD sequence, const char *quoted = nullptr) {
  std::vector<BYTE> packet(quoted ? 56 : 28, 0);
  packet[0] = 0x45;
  DWORD from = Address(source);
  std::memcpy(&packet[12], &from, 4);
  packet[20] = type;
  packet[21] = code;
  packet[24] = 0x50;
  packet[25] = 0x50;
  packet[26] = static_cast<BYTE>(sequence & 0xFF);
  packet[27] = static_cast<BYTE>(sequence >> 8);
  if (quoted) {
    DWORD to = Address(quoted);
    std::memcpy(&packet[44], &to, 4);
  }
  return packet;
}

TEST(IcmpPacket, Examination) {
  const char *target = "10.1.2.3";
  std::vector<BYTE> otherId = Packet(target, 0, 0, 7);
  otherId[25] = 0x51;
  struct Case {
    const char *what;
    std::vector<BYTE> packet;
    IcmpVerdict verdict;
  };
  const Case kCases[] = {
      {"reply to this attempt", Packet(target, 0, 0, 7), IcmpVerdict::kEchoReply},
      {"reply to the previous attempt", Packet(target, 0, 0, 6), IcmpVerdict::kIgnore},
      {"sequence read big-endian", Packet(target, 0, 0, 0x0700), IcmpVerdict::kIgnore},
      {"another identifier", otherId, IcmpVerdict::kIgnore},
      {"reply from another host", Packet("10.1.2.4", 0, 0, 7), IcmpVerdict::kIgnore},
      {"our own request", Packet(target, 8, 0, 7), IcmpVerdict::kIgnore},
      {"host unreachable from a router", Packet("10.9.9.9", 3, 1, 0, target), IcmpVerdict::kHostUnreachable},
      {"host unreachable from the target", Packet(target, 3, 1, 0, target), IcmpVerdict::kHostUnreachable},
      {"host unreachable for another host", Packet("10.9.9.9", 3, 1, 0, "10.1.2.4"), IcmpVerdict::kIgnore},
      {"port unreachable", Packet("10.9.9.9", 3, 3, 0, target), IcmpVerdict::kIgnore},
      {"network unreachable", Packet("10.9.9.9", 3, 0, 0, target), IcmpVerdict::kIgnore},
      {"time exceeded", Packet("10.9.9.9", 11, 1, 0, target), IcmpVerdict::kIgnore},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.verdict, ExamineIcmpPacket(c.packet.data(), c.packet.size(), Address(target), 7)) << c.what;
  }
}

TEST(IcmpPacket, ShortPacketsAreReadOnlyAsFarAsTheyReach) {
  const DWORD target = Address("10.1.2.3");
  const std::vector<BYTE> reply = Packet("10.1.2.3", 0, 0, 7);
  const std::vector<BYTE> report = Packet("10.9.9.9", 3, 1, 0, "10.1.2.3");
  // Exact-size copies, so that an address sanitizer sees any read beyond the length.
  for (size_t length = 0; length <= report.size(); ++length) {
    SCOPED_TRACE(length);
    if (length <= reply.size()) {
      std::vector<BYTE> cut(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_EQ(length == reply.size() ? IcmpVerdict::kEchoReply : IcmpVerdict::kIgnore,
                ExamineIcmpPacket(cut.empty() ? nullptr : cut.data(), length, target, 7));
    }
    std::vector<BYTE> cut(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_EQ(length >= 48 ? IcmpVerdict::kHostUnreachable : IcmpVerdict::kIgnore,
              ExamineIcmpPacket(cut.empty() ? nullptr : cut.data(), length, target, 7));
  }
}

// Runs each test in a network namespace of its own, so that a raw ICMP socket of the test sees the
// requests IcmpPing sends on loopback and no one else's.
class IcmpPingTest : public ::testing::Test {
 protected:
  // The whole body of a test: skips when there is no private loopback to be had.
  void OnPrivateLoopback(const std::function<void()> &body) {
    std::string reason;
    bool ran = zivozazor::testing::RunInPrivateLoopback(
        [&] {
          listener_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
          ASSERT_GE(listener_, 0) << std::strerror(errno);
          body();
          close(listener_);
        },
        &reason);
    if (!ran) GTEST_SKIP() << reason;
  }

  // The ICMP messages of the echo requests with identifier 0x5050 to 127.0.0.1 seen so far.
  std::vector<std::vector<BYTE>> Requests() {
    std::vector<std::vector<BYTE>> seen;
    std::vector<BYTE> packet(70000);
    struct pollfd p = {listener_, POLLIN, 0};
    while (poll(&p, 1, 100) > 0) {
      ssize_t got = recv(listener_, packet.data(), packet.size(), 0);
      if (got < 28) continue;
      size_t header = (packet[0] & 0x0F) * 4u;
      DWORD to;
      std::memcpy(&to, &packet[16], 4);
      if (packet[header] != 8 || packet[header + 4] != 0x50 || packet[header + 5] != 0x50 ||
          to != Address("127.0.0.1"))
        continue;
      seen.emplace_back(packet.begin() + static_cast<std::ptrdiff_t>(header),
                        packet.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return seen;
  }

  int listener_ = -1;
};

TEST_F(IcmpPingTest, LoopbackAnswersWithARoundTripTime) {
  OnPrivateLoopback([&] {
    DWORD rtt = 0xDEADBEEF;
    ASSERT_EQ(PING_SUCCESS, IcmpPing(Address("127.0.0.1"), 3, 2000, &rtt, 64));
    EXPECT_LT(rtt, 2000u);
    EXPECT_EQ(PING_SUCCESS, IcmpPing(Address("127.0.0.1"), 1, 2000, nullptr, 64));
    // The kernel answers only a request whose checksum holds, and each call starts at sequence 1.
    std::vector<std::vector<BYTE>> requests = Requests();
    ASSERT_EQ(2u, requests.size());
    for (const std::vector<BYTE> &r : requests) {
      EXPECT_EQ(1, r[6] | r[7] << 8);
      EXPECT_TRUE(ChecksumHolds(r.data(), r.size()));
    }
  });
}

TEST_F(IcmpPingTest, PacketSizeIsClampedOnTheWire) {
  OnPrivateLoopback([&] {
    struct Case {
      DWORD packetSize;
      size_t length;
    };
    const Case kCases[] = {{0, 12}, {20, 12}, {64, 44}, {8192, 8172}, {100000, 8172}};
    for (const Case &c : kCases) {
      SCOPED_TRACE(c.packetSize);
      ASSERT_EQ(PING_SUCCESS, IcmpPing(Address("127.0.0.1"), 1, 2000, nullptr, c.packetSize));
      std::vector<std::vector<BYTE>> requests = Requests();
      ASSERT_EQ(1u, requests.size());
      const std::vector<BYTE> &r = requests[0];
      ASSERT_EQ(c.length, r.size());
      const size_t probe = std::min<size_t>(c.length - 12, 64);
      std::vector<BYTE> pattern(64, 0);
      std::memcpy(pattern.data(), kPatternText, sizeof(kPatternText) - 1);
      EXPECT_TRUE(std::equal(r.begin() + 12, r.begin() + 12 + static_cast<std::ptrdiff_t>(probe), pattern.begin()));
    }
  });
}

TEST_F(IcmpPingTest, ZeroAttemptsSendNothing) {
  OnPrivateLoopback([&] {
    DWORD rtt = 77;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PING_TIMEOUT, IcmpPing(Address("127.0.0.1"), 0, 1000, &rtt, 64));
    EXPECT_EQ(PING_TIMEOUT, IcmpPing(Address("127.0.0.1"), -3, 1000, &rtt, 64));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "paused without an attempt";
    EXPECT_EQ(77u, rtt);
    EXPECT_TRUE(Requests().empty());
  });
}

TEST_F(IcmpPingTest, ZeroTimeOutSendsEveryAttemptAndNeverWaits) {
  OnPrivateLoopback([&] {
    DWORD rtt = 77;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PING_TIMEOUT, IcmpPing(Address("127.0.0.1"), 2, 0, &rtt, 64));
    // The 500 ms pause follows every failed attempt, the last one included.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(77u, rtt);
    std::vector<std::vector<BYTE>> requests = Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(1, requests[0][6]);
    EXPECT_EQ(2, requests[1][6]);
  });
}

TEST(IcmpPing, WithoutTheRightToRawSocketsTheSocketFails) {
  if (geteuid() != 0) {
    EXPECT_EQ(PING_SOCKET_FAILED, IcmpPing(inet_addr("127.0.0.1"), 1, 100, nullptr, 64));
    return;
  }
  // Root gives up its identity, and with it CAP_NET_RAW, in a child of its own.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(IcmpPing(inet_addr("127.0.0.1"), 1, 100, nullptr, 64));
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(PING_SOCKET_FAILED, WEXITSTATUS(status));
}

TEST(IcmpPing, HostUnreachableReportEndsTheCall) {
  zivozazor::testing::TestNetwork network;
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  int unreachable = -1, router = -1;
  DWORD rtt = 77, routerRtt = 0xFFFFFFFF;
  std::chrono::steady_clock::duration took{};
  ASSERT_TRUE(network.RunInPinger([&] {
    router = IcmpPing(inet_addr(network.kRouter), 1, 2000, &routerRtt, 64);
    auto start = std::chrono::steady_clock::now();
    unreachable = IcmpPing(inet_addr(network.kUnreachableTarget), 3, 5000, &rtt, 64);
    took = std::chrono::steady_clock::now() - start;
  }));
  EXPECT_EQ(PING_SUCCESS, router);
  EXPECT_LT(routerRtt, 2000u);
  EXPECT_EQ(PING_UNREACHABLE, unreachable);
  EXPECT_EQ(77u, rtt);
  // The first attempt's report ends the call: no time-out, no pause, no second attempt.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

}  // namespace
