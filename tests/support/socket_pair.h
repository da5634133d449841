// Real loopback TCP connections for the tests of the socket helpers, the receiver and file transfer, and
// wire messages and encryption contexts built by hand.
#ifndef ZIVOZAZOR_TESTS_SUPPORT_SOCKET_PAIR_H
#define ZIVOZAZOR_TESTS_SUPPORT_SOCKET_PAIR_H

#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <netinet/in.h>

#include <cstddef>
#include <vector>

namespace zivozazor::testing {

using Bytes = std::vector<BYTE>;

// 127.0.0.1:port (host order) as a socket address.
sockaddr_in Loopback(unsigned short port);

// A connected pair of loopback TCP sockets, closed by the destructor (unless released first).
// TCP_NODELAY is set on both, so that each write goes out as its own segment.
class TcpPair {
 public:
  TcpPair();
  ~TcpPair();
  TcpPair(const TcpPair &) = delete;
  TcpPair &operator=(const TcpPair &) = delete;
  bool ok() const { return a >= 0 && b >= 0; }
  void CloseA();
  void CloseB();

  int a = -1;  // the connecting end
  int b = -1;  // the accepted end
};

// A loopback listener on an ephemeral port; port() in host order.
class Listener {
 public:
  explicit Listener(int backlog = 16);
  ~Listener();
  Listener(const Listener &) = delete;
  Listener &operator=(const Listener &) = delete;
  int fd() const { return fd_; }
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

// A wire message of exactly size bytes (a multiple of 8, at least 16) with code, id and a payload of
// bytes derived from seed, header in network order.
Bytes WireMessage(WORD code, DWORD id, DWORD size, unsigned seed);

// Writes all of data to fd in the given chunk sizes (cycled), pausing pauseUs between chunks.
void WriteInChunks(int fd, const Bytes &data, const std::vector<size_t> &chunks, unsigned pauseUs);

// A real AES-256 context with a key and IV derived from seed, made as the exchange makes one (zeroed,
// malloc'ed) and released with DestroyEncryptionContext.
DAZO_ENCRYPTION_CONTEXT *MakeContext(unsigned seed);

}  // namespace zivozazor::testing

#endif
