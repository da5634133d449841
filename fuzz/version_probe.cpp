// The protocol-version probe reading a peer's answer: the input is everything the peer sends before it
// stops sending. When the probe succeeds on an answer that came whole, every byte after the answer must
// still be in the socket.
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <zivozazor/net.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 100000) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  if (size > 0 && send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  shutdown(fds[1], SHUT_WR);
  int version = -1;
  BOOL answered = VADEGetPeerProtocolVersion(fds[0], &version);
  if (answered && (version < 0 || version > 255)) std::abort();
  DWORD answer = 0;
  if (size >= 16) {
    memcpy(&answer, data + 4, 4);
    answer = ntohl(answer);
  }
  if (answered && answer >= 16 && answer <= size) {
    std::vector<uint8_t> rest(size + 1);
    size_t got = 0;
    ssize_t n;
    while ((n = recv(fds[0], rest.data() + got, rest.size() - got, 0)) > 0) got += static_cast<size_t>(n);
    if (got != size - answer || memcmp(rest.data(), data + answer, got) != 0) std::abort();
  }
  close(fds[0]);
  close(fds[1]);
  return 0;
}
