#include <zivozazor/net.h>

#include <cerrno>
#include <climits>

#include "platform/socket_io.h"
#include "platform/socket_wait.h"
#include "util/utf.h"

using namespace zivozazor::detail;

namespace {

// How long SendEx waits for room in the send buffer before it gives up on a peer that stopped reading.
const DWORD kSendStallMs = 60000;

// inet_addr_w converts into a buffer of this size; longer text cannot be a dotted address.
const size_t kDottedTextLimit = 256;

const DWORD kNoAddress = 0xFFFFFFFF;

}  // namespace

extern "C" {

int SendEx(SOCKET socket, const void *data, size_t length, int flags) {
  // The result is the length or a failure value, so the length itself must fit in the result.
  if (length > static_cast<size_t>(INT_MAX)) return -1;
  const char *rest = static_cast<const char *>(data);
  size_t left = length;
  long last;
  do {
    last = SocketSend(socket, rest, left, flags);
    if (last > 0) {
      rest += last;
      left -= static_cast<size_t>(last);
      continue;
    }
    if (last < 0 && LastCallWouldBlock()) {
      // WaitForDescriptor rides out signals itself, so only the time-out and a failed wait end the loop.
      int ready = WaitForDescriptor(socket, kWaitWrite, kSendStallMs);
      if (ready <= 0) return ready;
      continue;
    }
    return static_cast<int>(last);
  } while (left > 0);
  return static_cast<int>(length);
}

int RecvEx(SOCKET socket, void *buffer, size_t size, int flags, DWORD timeout) {
  if (socket == INVALID_SOCKET) return -1;
  if (timeout != INFINITE) {
    if (WaitForDescriptor(socket, kWaitRead, timeout) <= 0) return -2;
  }
  if (size > static_cast<size_t>(INT_MAX)) size = INT_MAX;
  return static_cast<int>(SocketRecv(socket, buffer, size, flags));
}

int ConnectEx(SOCKET socket, struct sockaddr *address, int length, DWORD timeout) {
  if (address == nullptr || length <= 0) {
    errno = EINVAL;
    return -1;
  }
  // Every -1 leaves errno at the reason, so that the caller's perror names it.
  switch (SocketConnect(socket, address, static_cast<socklen_t>(length))) {
    case ConnectStart::kConnected:
      break;
    case ConnectStart::kFailed:
      return -1;
    case ConnectStart::kInProgress:
      if (!AwaitConnect(socket, timeout)) return -1;
      break;
  }
  return SetNonBlocking(socket) ? 0 : -1;
}

DWORD ResolveHostName(const char *name) {
  if (name == nullptr) return kNoAddress;
  DWORD address = ParseDottedIPv4(name);
  if (address != kNoAddress && address != 0) return address;
  return LookupHostIPv4(name);
}

DWORD inet_addr_w(const WCHAR *text) {
  if (text == nullptr) return kNoAddress;
  size_t units = 0;
  while (text[units] != 0) {
    if (++units >= kDottedTextLimit) return kNoAddress;
  }
  char narrow[kDottedTextLimit * 3 + 1];
  size_t bytes = Utf16ToUtf8(text, units, narrow, sizeof(narrow) - 1);
  narrow[bytes] = '\0';
  return ParseDottedIPv4(narrow);
}

}  // extern "C"
