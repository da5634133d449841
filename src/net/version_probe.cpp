#include <arpa/inet.h>

#include <cstring>

#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

#include "platform/clock.h"

using zivozazor::detail::DeadlineAfterMs;
using zivozazor::detail::MonotonicMs;

namespace {

const DWORD kProbeTimeoutMs = 30000;
const DWORD kControlSize = sizeof(DAZO_MESSAGE);
// The largest answer the probe reads to its end and drops. A peer that does not know the exchange answers
// with a short ordinary reply; reading more than this for a question of one byte is not worth the time, and
// a stream whose answer is left half read cannot be used any more.
const DWORD kMaxProbeAnswer = 65536;
// A peer that does not know the exchange is taken to speak the first version.
const int kOldestVersion = 1;

enum class Read { kWhole, kNothing, kBroken };

// Reads exactly size bytes by the deadline (into to, or dropped when to is null), so that every byte after
// them stays in the socket for the connection's receiver. kNothing: the deadline passed before any byte
// came; kBroken: the peer closed or erred, or the deadline passed partway.
Read ReadExactly(SOCKET socket, BYTE *to, DWORD size, QWORD deadline) {
  BYTE sink[4096];
  DWORD done = 0;
  while (done < size) {
    QWORD now = MonotonicMs();
    DWORD wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    DWORD want = size - done;
    BYTE *into = to != nullptr ? to + done : sink;
    if (to == nullptr && want > sizeof(sink)) want = sizeof(sink);
    int received = RecvEx(socket, into, want, 0, wait);
    if (received == -2 && done == 0) return Read::kNothing;
    if (received <= 0) return Read::kBroken;
    done += static_cast<DWORD>(received);
  }
  return Read::kWhole;
}

}  // namespace

extern "C" {

BOOL VADEGetPeerProtocolVersion(SOCKET socket, int *version) {
  if (version == nullptr) return FALSE;
  DAZO_MESSAGE request;
  request.code = htons(CMD_GET_VADE_CAPS);
  request.flags = htons(MSG_FLAG_CONTROL);
  request.size = htonl(kControlSize);
  request.id = 0;
  request.count = 0;
  if (SendEx(socket, &request, kControlSize, 0) != static_cast<int>(kControlSize)) return FALSE;

  const QWORD deadline = DeadlineAfterMs(kProbeTimeoutMs);
  DAZO_MESSAGE answer;
  Read header = ReadExactly(socket, reinterpret_cast<BYTE *>(&answer), kControlSize, deadline);
  if (header == Read::kNothing) {
    *version = kOldestVersion;
    return TRUE;
  }
  if (header == Read::kBroken) return FALSE;

  const DWORD size = ntohl(answer.size);
  const WORD code = ntohs(answer.code);
  // Below a header the stream cannot be cut; an envelope cannot be opened before any key is agreed.
  if (size < kControlSize || (size == kControlSize && code == CMD_ENCRYPTED_MESSAGE)) return FALSE;
  if (size == kControlSize) {
    bool caps = code == CMD_VADE_CAPS && (ntohs(answer.flags) & MSG_FLAG_CONTROL) != 0;
    *version = caps ? static_cast<int>(ntohl(answer.count) >> 24) : kOldestVersion;
    return TRUE;
  }
  if (size > kMaxProbeAnswer) return FALSE;
  if (ReadExactly(socket, nullptr, size - kControlSize, deadline) != Read::kWhole) return FALSE;
  *version = kOldestVersion;
  return TRUE;
}

}  // extern "C"
