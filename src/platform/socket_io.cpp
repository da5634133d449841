/*
 * Thin wrappers over the socket system calls, used together for a non-blocking connect:
 * SocketConnect starts the attempt, AwaitConnect waits for the socket to become writable through
 * WaitForDescriptor, then reads the attempt's outcome with SocketPendingError. Send and receive
 * retry only EINTR, so LastCallWouldBlock must be asked right after a failed call, before anything
 * else changes errno. Host names resolve through getaddrinfo and dotted text through inet_addr;
 * both give a network-order address, with INADDR_NONE meaning none.
 */
#include "platform/socket_io.h"

#include "platform/socket_wait.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>

namespace zivozazor::detail {

long SocketSend(int fd, const void *data, size_t length, int flags) {
  for (;;) {
    ssize_t sent = send(fd, data, length, flags | MSG_NOSIGNAL);
    // Only EINTR is retried. A send of zero bytes returns 0 and does not loop.
    if (sent >= 0 || errno != EINTR) return static_cast<long>(sent);
  }
}

long SocketRecv(int fd, void *buffer, size_t size, int flags) {
  for (;;) {
    ssize_t received = recv(fd, buffer, size, flags);
    if (received >= 0 || errno != EINTR) return static_cast<long>(received);
  }
}

bool LastCallWouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

ConnectStart SocketConnect(int fd, const struct sockaddr *address, socklen_t length) {
  if (connect(fd, address, length) == 0) return ConnectStart::kConnected;
  // An interrupted connect goes on asynchronously, as EINPROGRESS does; calling connect again would fail.
  if (errno == EINPROGRESS || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return ConnectStart::kInProgress;
  }
  return ConnectStart::kFailed;
}

int SocketPendingError(int fd) {
  int error = 0;
  socklen_t size = sizeof(error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

bool AwaitConnect(int fd, DWORD timeoutMs) {
  int ready = WaitForDescriptor(fd, kWaitWrite, timeoutMs);
  // poll reports no timeout errno of its own, so one is supplied here. On -1, errno is already the
  // wait's error.
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return false;
  // Linux reports a refused attempt as writable with an error pending, not as an exception.
  int error = SocketPendingError(fd);
  if (error == 0) return true;
  errno = error;
  return false;
}

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // Skips the second fcntl when the flag is already set.
  if (flags & O_NONBLOCK) return true;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

DWORD LookupHostIPv4(const char *name) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // SOCK_STREAM keeps the resolver from listing each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *answer = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &answer) != 0 || answer == nullptr) return INADDR_NONE;
  DWORD address = INADDR_NONE;
  // The first IPv4 entry wins, in the order the resolver gave.
  for (struct addrinfo *entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      struct sockaddr_in ipv4;
      memcpy(&ipv4, entry->ai_addr, sizeof(ipv4));
      address = ipv4.sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(answer);
  return address;
}

DWORD ParseDottedIPv4(const char *text) { return inet_addr(text); }

}  // namespace zivozazor::detail
