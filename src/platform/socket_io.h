// Stream-socket calls for the socket helpers: each one system call with the library's fixed choices
// (MSG_NOSIGNAL on every send, EINTR retried where a retry cannot change the outcome), errno left as the
// call set it so that callers can read it after a failure.
#ifndef ZIVOZAZOR_SRC_PLATFORM_SOCKET_IO_H
#define ZIVOZAZOR_SRC_PLATFORM_SOCKET_IO_H

#include <zivozazor/types.h>

#include <sys/socket.h>

#include <cstddef>

namespace zivozazor::detail {

// send(2) with MSG_NOSIGNAL added, so that a peer that has gone gives -1 (EPIPE), never SIGPIPE. Retries
// EINTR. The bytes sent, or -1 with errno.
long SocketSend(int fd, const void *data, size_t length, int flags);

// recv(2), retrying EINTR: the bytes received, 0 when the peer closed, -1 with errno.
long SocketRecv(int fd, void *buffer, size_t size, int flags);

// True when errno says the last call would have blocked (EAGAIN or EWOULDBLOCK).
bool LastCallWouldBlock();

// Results of SocketConnect.
enum class ConnectStart { kConnected, kInProgress, kFailed };
// connect(2): kInProgress when a non-blocking attempt goes on in the background (EINPROGRESS, EAGAIN or
// an interrupted attempt, which also goes on).
ConnectStart SocketConnect(int fd, const struct sockaddr *address, socklen_t length);

// The socket's pending error (SO_ERROR), or errno when it cannot be read. Reading it clears it.
int SocketPendingError(int fd);

// Waits up to timeoutMs for a connect in progress to end. True when the connection is made; false with
// errno the reason it is not: the attempt's own error (ECONNREFUSED, ...), ETIMEDOUT, or the wait's error.
bool AwaitConnect(int fd, DWORD timeoutMs);

// Sets O_NONBLOCK; false with errno when fcntl fails.
bool SetNonBlocking(int fd);

// The IPv4 address (network order) that the system's resolver gives for name, or 0xFFFFFFFF when it
// gives none. Thread-safe, unlike gethostbyname.
DWORD LookupHostIPv4(const char *name);

// inet_addr(3): the dotted address in network order, or 0xFFFFFFFF.
DWORD ParseDottedIPv4(const char *text);

}  // namespace zivozazor::detail

#endif
