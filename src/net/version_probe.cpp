#include <arpa/inet.h>

#include <cstdlib>

#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

namespace {

const DWORD kProbeTimeoutMs = 30000;
const DWORD kControlSize = sizeof(DAZO_MESSAGE);
// A peer that does not know the exchange is taken to speak the first version.
const int kOldestVersion = 1;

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

  // 64 KiB does not belong on the stack of whatever thread probes.
  DAZO_RECV_BUFFER *buffer = static_cast<DAZO_RECV_BUFFER *>(malloc(sizeof(DAZO_RECV_BUFFER)));
  if (buffer == nullptr) return FALSE;
  DAZO_MESSAGE answer;
  RecvVADEMessage(socket, nullptr, buffer, 0, nullptr, nullptr, 0);
  int result = RecvVADEMessage(socket, &answer, buffer, kControlSize, nullptr, nullptr, kProbeTimeoutMs);
  free(buffer);

  if (result == static_cast<int>(kControlSize)) {
    bool caps = ntohs(answer.code) == CMD_VADE_CAPS && (ntohs(answer.flags) & MSG_FLAG_CONTROL) != 0;
    *version = caps ? static_cast<int>(ntohl(answer.count) >> 24) : kOldestVersion;
    return TRUE;
  }
  if (result == 1 || result == 3) {
    *version = kOldestVersion;
    return TRUE;
  }
  return FALSE;
}

}  // extern "C"
