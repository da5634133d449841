// The protocol-version probe reading a peer's answer: the input is everything the peer sends before it
// stops sending.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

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
  if (VADEGetPeerProtocolVersion(fds[0], &version) && (version < 0 || version > 255)) std::abort();
  close(fds[0]);
  close(fds[1]);
  return 0;
}
