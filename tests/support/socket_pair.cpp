/*
 * Builds the loopback sockets and byte streams the protocol tests feed a reader: a listener on a
 * port the kernel picks, a connected TCP pair made through it, wire messages with a network-order
 * header and seeded filler, a writer that splits a buffer into chosen chunk sizes, and a seeded
 * AES-256 encryption context. The same seed gives the same bytes on every run.
 */
#include "support/socket_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace zivozazor::testing {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

namespace {

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

}  // namespace

Listener::Listener(int backlog) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_. Any
  // failed step leaves fd_ at -1, and TcpPair checks for that.
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof(address);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
      listen(fd_, backlog) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

TcpPair::TcpPair() {
  // The listener lives only for this constructor; closing it afterwards leaves the accepted socket
  // b open.
  Listener listener;
  if (listener.fd() < 0) return;
  a = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(listener.port());
  if (a < 0 || connect(a, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) return;
  b = accept(listener.fd(), nullptr, nullptr);
  // TCP_NODELAY keeps small writes from being held back to be coalesced, so the pieces a test
  // writes go out as it sends them.
  NoDelay(a);
  NoDelay(b);
}

TcpPair::~TcpPair() {
  CloseA();
  CloseB();
}

void TcpPair::CloseA() {
  if (a >= 0) close(a);
  a = -1;
}

void TcpPair::CloseB() {
  if (b >= 0) close(b);
  b = -1;
}

Bytes WireMessage(WORD code, DWORD id, DWORD size, unsigned seed) {
  Bytes message(size);
  DAZO_MESSAGE header;
  header.code = htons(code);
  header.flags = htons(MSG_FLAG_BINARY);
  header.size = htonl(size);
  header.id = htonl(id);
  // count is the payload length after the 16-byte header: size 1040 gives count 1024 and 1024
  // filler bytes.
  header.count = htonl(size - 16);
  memcpy(message.data(), &header, sizeof(header));
  std::minstd_rand random(seed + 1);
  for (size_t i = 16; i < size; i++) message[i] = static_cast<BYTE>(random());
  return message;
}

void WriteInChunks(int fd, const Bytes &data, const std::vector<size_t> &chunks, unsigned pauseUs) {
  size_t offset = 0;
  for (size_t i = 0; offset < data.size(); i++) {
    // Chunk sizes repeat in turn, and the last piece is trimmed: 10 bytes with chunks {4} go out
    // as 4, 4, 2. A failed or zero send ends the write silently, and MSG_NOSIGNAL keeps a closed
    // peer from raising SIGPIPE.
    size_t n = chunks[i % chunks.size()];
    if (n > data.size() - offset) n = data.size() - offset;
    size_t done = 0;
    while (done < n) {
      ssize_t sent = send(fd, data.data() + offset + done, n - done, MSG_NOSIGNAL);
      if (sent <= 0) return;
      done += static_cast<size_t>(sent);
    }
    offset += n;
    if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
  }
}

DAZO_ENCRYPTION_CONTEXT *MakeContext(unsigned seed) {
  auto *context = static_cast<DAZO_ENCRYPTION_CONTEXT *>(calloc(1, sizeof(DAZO_ENCRYPTION_CONTEXT)));
  context->cipher = CIPHER_AES_256;
  context->keyLength = 32;
  context->key = static_cast<BYTE *>(malloc(32));
  // The key and IV come in turn from one generator, so the seed fixes both.
  std::minstd_rand random(seed + 7);
  for (int i = 0; i < 32; i++) context->key[i] = static_cast<BYTE>(random());
  for (int i = 0; i < 16; i++) context->iv[i] = static_cast<BYTE>(random());
  return context;
}

}  // namespace zivozazor::testing
