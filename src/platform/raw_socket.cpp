#include "platform/raw_socket.h"

#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace zivozazor::detail {

int OpenIcmpRawSocket() { return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

ssize_t SendIcmpTo(int fd, const void *message, size_t size, DWORD address) {
  struct sockaddr_in to;
  std::memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  ssize_t sent;
  do {
    sent = sendto(fd, message, size, MSG_NOSIGNAL, reinterpret_cast<const struct sockaddr *>(&to), sizeof(to));
  } while (sent < 0 && errno == EINTR);
  return sent;
}

ssize_t ReceivePacket(int fd, void *buffer, size_t size) {
  ssize_t got;
  do {
    got = recv(fd, buffer, size, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  return got;
}

void CloseDescriptor(int fd) {
  // After close fails with EINTR the descriptor is already gone on Linux: closing again could hit a
  // descriptor another thread just opened.
  if (fd >= 0) close(fd);
}

}  // namespace zivozazor::detail
