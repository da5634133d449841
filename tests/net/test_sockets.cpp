// The socket helpers on real loopback TCP connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <zivozazor/net.h>

#include "support/socket_pair.h"

using zivozazor::testing::Bytes;
using zivozazor::testing::Listener;
using zivozazor::testing::TcpPair;

namespace {

// Creates an IPv4 TCP socket and adds O_NONBLOCK to its current flags, so that ConnectEx starts
// from a descriptor whose connect returns before the handshake ends.
int NonBlockingSocket() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// Connects to the loopback address at port, with timeout in milliseconds; the tests treat a 0
// result as connected and -1 as failed with errno set.
int ConnectTo(int fd, unsigned short port, DWORD timeout) {
  sockaddr_in address = zivozazor::testing::Loopback(port);
  return ConnectEx(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address), timeout);
}

}  // namespace

TEST(SendEx, SlowReaderReceivesEverything) {
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  // The sending side is non-blocking, so every time the socket buffer fills, SendEx must wait for
  // room itself instead of stalling inside send.
  fcntl(pair.a, F_SETFL, fcntl(pair.a, F_GETFL) | O_NONBLOCK);
  Bytes data = zivozazor::testing::WireMessage(1, 1, 16 * 1024 * 1024, 3);
  Bytes got;
  std::thread reader([&] {
    // Far more than the socket buffers hold, read slowly, so that the sender must wait for room often.
    std::vector<BYTE> chunk(65536);
    while (got.size() < data.size()) {
      ssize_t n = recv(pair.b, chunk.data(), chunk.size(), 0);
      // A return of 0 (peer closed) or -1 ends the loop early; the final byte-for-byte comparison
      // then fails instead of the reader hanging.
      if (n <= 0) break;
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // SendEx is expected to return the whole length only once every byte has gone out, across many
  // partial writes.
  EXPECT_EQ(SendEx(pair.a, data.data(), data.size(), 0), static_cast<int>(data.size()));
  reader.join();
  EXPECT_TRUE(got == data);
}

TEST(SendEx, PeerGoneGivesErrorNotSignal) {
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  pair.CloseB();
  Bytes data(65536, 0x5A);
  // The first write may still be taken by the kernel; the reset that answers it fails a later one.
  int result = 0;
  // At most 50 tries, 10 ms apart, roughly half a second; the loop stops at the first negative
  // result, so result holds that failure.
  for (int i = 0; i < 50 && result >= 0; i++) {
    result = SendEx(pair.a, data.data(), data.size(), 0);
    if (result >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(result, -1);
  // A write to a reset connection raises SIGPIPE by default, which would end the test process;
  // here it must come back as -1 with EPIPE or ECONNRESET.
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
}

TEST(SendEx, ZeroLengthSendsNothing) {
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  EXPECT_EQ(SendEx(pair.a, "", 0, 0), 0);
  char byte;
  // RecvEx returns -2 when its wait runs out; after 50 ms with nothing pending, this shows the
  // empty send put no bytes on the wire.
  EXPECT_EQ(RecvEx(pair.b, &byte, 1, 0, 50), -2);
}

TEST(RecvEx, InvalidSocketTimeoutAndData) {
  char buffer[8] = "unused";
  EXPECT_EQ(RecvEx(INVALID_SOCKET, buffer, sizeof(buffer), 0, 10), -1);
  // The failed call on INVALID_SOCKET must leave the buffer as it was.
  EXPECT_STREQ(buffer, "unused");
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  // A time-out of 0 checks once without waiting, so nothing pending gives -2 at once.
  EXPECT_EQ(RecvEx(pair.b, buffer, sizeof(buffer), 0, 0), -2);
  ASSERT_EQ(send(pair.a, "abc", 3, 0), 3);
  // Only three bytes are pending, so RecvEx returns 3 without waiting to fill the 8-byte buffer.
  EXPECT_EQ(RecvEx(pair.b, buffer, sizeof(buffer), 0, 1000), 3);
  pair.CloseA();
  // Once the peer has closed, even an INFINITE wait returns 0 for end of stream instead of
  // blocking.
  EXPECT_EQ(RecvEx(pair.b, buffer, sizeof(buffer), 0, INFINITE), 0);
}

// poll, not select: a descriptor number above FD_SETSIZE must work in every wait.
TEST(Sockets, DescriptorsAbove1024) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // The soft limit is raised to 1600 so that descriptors numbered 1500 and up can exist; if the
  // hard limit is lower, the test cannot run at all.
  if (limit.rlim_cur < 1600) {
    if (limit.rlim_max < 1600) GTEST_SKIP() << "the hard descriptor limit is below 1600";
    limit.rlim_cur = 1600;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  // F_DUPFD gives the lowest free descriptor number at or above 1500, so each wait below works on
  // a number past FD_SETSIZE.
  int high = fcntl(pair.a, F_DUPFD, 1500);
  int highPeer = fcntl(pair.b, F_DUPFD, 1500);
  ASSERT_GE(high, 1500);
  ASSERT_GE(highPeer, 1500);
  fcntl(high, F_SETFL, fcntl(high, F_GETFL) | O_NONBLOCK);
  Bytes data(1 << 20, 0x11);
  std::thread reader([&] {
    std::vector<BYTE> chunk(65536);
    size_t total = 0;
    while (total < data.size()) {
      int n = RecvEx(highPeer, chunk.data(), chunk.size(), 0, 5000);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    EXPECT_EQ(total, data.size());
  });
  EXPECT_EQ(SendEx(high, data.data(), data.size(), 0), static_cast<int>(data.size()));
  reader.join();
  // After the whole 1 MiB has been read, nothing may be left pending, so a zero time-out gives -2.
  EXPECT_EQ(RecvEx(highPeer, data.data(), 1, 0, 0), -2);

  Listener listener;
  int client = NonBlockingSocket();
  // The connect is made on the duplicate only; closing the low-numbered original leaves a number
  // above 1500 as the one ConnectEx polls.
  int highClient = fcntl(client, F_DUPFD, 1500);
  close(client);
  EXPECT_EQ(ConnectTo(highClient, listener.port(), 2000), 0);
  close(highClient);
  close(high);
  close(highPeer);
}

TEST(ConnectEx, ConnectsAndLeavesSocketNonBlocking) {
  Listener listener;
  ASSERT_GE(listener.fd(), 0);
  int blocking = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(ConnectTo(blocking, listener.port(), 2000), 0);
  // The socket started out blocking; ConnectEx must leave it with O_NONBLOCK set after it
  // succeeds.
  EXPECT_NE(fcntl(blocking, F_GETFL) & O_NONBLOCK, 0);
  close(blocking);
}

TEST(ConnectEx, ClosedPortFails) {
  // A port just bound and released, with nothing listening on it.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free port, and getsockname reads back which one it chose.
  sockaddr_in address = zivozazor::testing::Loopback(0);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length), 0);
  close(probe);
  for (bool nonBlocking : {true, false}) {
    int fd = nonBlocking ? NonBlockingSocket() : socket(AF_INET, SOCK_STREAM, 0);
    auto start = std::chrono::steady_clock::now();
    // errno is cleared first, so a value left over from an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(ConnectTo(fd, ntohs(address.sin_port), 5000), -1) << nonBlocking;
    // The caller's perror must name the refusal, not the in-progress state of the attempt.
    EXPECT_EQ(errno, ECONNREFUSED) << nonBlocking << ": " << strerror(errno);
    // The time-out is 5000 ms, so finishing in under 2 s shows that the refusal ended the attempt,
    // not the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    close(fd);
  }
}

// A listener that never accepts and whose backlog is full drops new handshakes: the attempt must end with
// the time-out, not hang and not report success.
TEST(ConnectEx, FullBacklogTimesOut) {
  Listener listener(0);
  ASSERT_GE(listener.fd(), 0);
  std::vector<int> clients;
  int result = 0;
  int error = 0;
  std::chrono::steady_clock::duration took{};
  // Up to 64 clients connect 300 ms apart until one fails; the earlier ones succeed while the
  // kernel still queues their handshakes.
  for (int i = 0; i < 64 && result == 0; i++) {
    int fd = NonBlockingSocket();
    clients.push_back(fd);
    auto start = std::chrono::steady_clock::now();
    result = ConnectTo(fd, listener.port(), 300);
    // errno is saved at once, before the clock calls and later loop steps can overwrite it.
    error = errno;
    took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, ETIMEDOUT) << strerror(error);
  // A lower bound of 250 ms leaves 50 ms of slack under the 300 ms time-out; the 3 s upper bound
  // catches a wait that hangs.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(3));
  for (int fd : clients) close(fd);
}

TEST(ResolveHostName, DottedNamesAndFailures) {
  EXPECT_EQ(ResolveHostName("10.0.0.1"), inet_addr("10.0.0.1"));
  EXPECT_EQ(ResolveHostName("127.0.0.1"), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ResolveHostName("localhost"), htonl(INADDR_LOOPBACK));
  // The reserved .invalid name cannot resolve, so the failure value 0xFFFFFFFF (INADDR_NONE) is
  // expected, as it is for a null name.
  EXPECT_EQ(ResolveHostName("no-such-host.invalid"), 0xFFFFFFFFu);
  EXPECT_EQ(ResolveHostName(nullptr), 0xFFFFFFFFu);
}

TEST(InetAddrW, MatchesNarrowParsing) {
  EXPECT_EQ(inet_addr_w(u"127.0.0.1"), inet_addr("127.0.0.1"));
  EXPECT_EQ(inet_addr_w(u"192.168.1.254"), inet_addr("192.168.1.254"));
  EXPECT_EQ(inet_addr_w(u"not an address"), 0xFFFFFFFFu);
  std::u16string longText(300, u'1');
  // A text of 300 digits is rejected with 0xFFFFFFFF, the same value as unparsable text.
  EXPECT_EQ(inet_addr_w(longText.c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(inet_addr_w(nullptr), 0xFFFFFFFFu);
}
