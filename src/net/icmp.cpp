#include <zivozazor/net.h>

#include "net/icmp_packet.h"
#include "platform/clock.h"
#include "platform/raw_socket.h"
#include "platform/socket_wait.h"

namespace zivozazor::detail {
namespace {

const DWORD kPauseAfterFailureMs = 500;

// Waits for the answer to one echo request. The time-out runs on microseconds rather than on whole
// milliseconds per wait: cut per wait, a stream of unrelated ICMP packets arriving faster than one a
// millisecond would never use up the time and the attempt would never end.
int AwaitAnswer(int fd, DWORD target, WORD sequence, DWORD timeoutMs, DWORD *roundTrip) {
  const QWORD budgetUs = static_cast<QWORD>(timeoutMs) * 1000u;
  QWORD waitedUs = 0;
  BYTE packet[kLargestPacket];
  while (waitedUs < budgetUs) {
    const QWORD leftUs = budgetUs - waitedUs;
    const QWORD before = MonotonicUs();
    int rc = WaitForDescriptor(fd, kWaitRead, static_cast<DWORD>((leftUs + 999) / 1000));
    waitedUs += MonotonicUs() - before;
    if (rc <= 0) break;
    ssize_t got = ReceivePacket(fd, packet, sizeof(packet));
    if (got <= 0) continue;
    switch (ExamineIcmpPacket(packet, static_cast<size_t>(got), target, sequence)) {
      case IcmpVerdict::kEchoReply:
        if (roundTrip != nullptr) *roundTrip = static_cast<DWORD>(waitedUs / 1000);
        return PING_SUCCESS;
      case IcmpVerdict::kHostUnreachable:
        return PING_UNREACHABLE;
      case IcmpVerdict::kIgnore:
        break;
    }
  }
  return PING_TIMEOUT;
}

}  // namespace
}  // namespace zivozazor::detail

using namespace zivozazor::detail;

int IcmpPing(DWORD address, int attempts, DWORD timeoutMs, DWORD *roundTripMs, DWORD packetSize) {
  int fd = OpenIcmpRawSocket();
  if (fd < 0) return PING_SOCKET_FAILED;
  BYTE message[kLargestMessage];
  const size_t length = BuildEchoRequest(message, packetSize);
  int result = PING_TIMEOUT;
  WORD sequence = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    StampEchoRequest(message, length, ++sequence);
    ssize_t sent = SendIcmpTo(fd, message, length, address);
    if (sent == static_cast<ssize_t>(length) && timeoutMs != 0) {
      int answer = AwaitAnswer(fd, address, sequence, timeoutMs, roundTripMs);
      if (answer != PING_TIMEOUT) {
        result = answer;
        break;
      }
    }
    SleepMs(kPauseAfterFailureMs);
  }
  CloseDescriptor(fd);
  return result;
}
