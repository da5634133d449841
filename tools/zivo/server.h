// The VADE server of zivo serve and zivo demo: one thread per connection, every cost a peer can cause
// bounded by a limit below.
#ifndef ZIVO_SERVER_H
#define ZIVO_SERVER_H

#include <zivozazor/types.h>

#include <atomic>

namespace zivo {

// What one peer may cost the server. Each has its reason here; zivo serve sets them from its options.
struct ServerLimits {
  // Connections served at once. Each costs a thread, a descriptor and, once it sends, up to 576 KiB of
  // buffers (a message, its decryption space and the receive buffer): 256 of them bound that to 144 MiB.
  // A connection beyond it is closed as soon as it is accepted.
  int maxConnections = 256;
  // Once a message's first byte has come, the whole of it must come within this: a peer that trickles a
  // byte at a time would otherwise hold its thread and buffers for hours (256 KiB at 10 bytes/s).
  DWORD messageTimeoutMs = 30000;
  // While the server sends, a peer that takes no byte for this long is dropped: a peer that asks for a
  // table and then stops reading would otherwise hold its thread in send for good.
  DWORD stallTimeoutMs = 10000;
  // The rows one table request may ask for: each row costs about 120 bytes on the wire and 0.9 us of CPU,
  // so a 32-byte request could otherwise ask for gigabytes. Slices go out as they are built.
  int maxTableRows = 100000;
};

// How long the server sleeps between accepts while the process has no descriptor left (EMFILE, ENFILE):
// the listener stays readable then, and polling it again at once would spin a core.
constexpr DWORD kAcceptBackoffMs = 250;
// The longest any server thread waits before it looks at the stop flag again: with it, SIGINT and
// SIGTERM end the server within a second whatever its peers do.
constexpr DWORD kStopCheckMs = 200;

// Serves connections accepted on listenFd until *stop is set: answers version probes and key requests,
// echoes requests, sends tables in slices and files from fileDir (null: none). Returns once every
// connection has been shut down and its thread has ended. Messages about the server go to stderr.
void RunServer(int listenFd, const char *fileDir, const ServerLimits &limits, const std::atomic<bool> *stop);

// A listening loopback socket on port (0: ephemeral), or -1; *bound gets the port.
int ListenLoopback(unsigned short port, unsigned short *bound);

}  // namespace zivo

#endif
