// One VADE connection as zivo's serve, send and demo use it: sealed sends, the server's answering loop,
// and a client with a reading thread that feeds a MsgWaitQueue.
#ifndef ZIVO_VADE_LINK_H
#define ZIVO_VADE_LINK_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

namespace zivo {

// The default port of zivo serve: the design names none, and /etc/services lists none at 7466.
constexpr unsigned short kDefaultPort = 7466;
// The largest message either side accepts.
constexpr DWORD kMaxMessage = 256 * 1024;
// Rows per slice of a table answer.
constexpr int kRowsPerSlice = 500;
// Request variables of the demo protocol: the rows of a table wanted, the name of a file wanted.
constexpr DWORD VID_DEMO_ROWS = 0x10000001;
constexpr DWORD VID_DEMO_FILE = 0x10000002;

// Sends on one socket, whole messages at a time, sealed once a context is set.
class Link {
 public:
  explicit Link(int fd) : fd_(fd) {}
  ~Link();
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;

  int fd() const { return fd_; }
  DAZO_ENCRYPTION_CONTEXT *context() const { return context_.load(); }
  // Takes ownership; the old context is destroyed.
  void SetContext(DAZO_ENCRYPTION_CONTEXT *context);
  // The message's wire form, in its envelope when a context is set and it does not ask for clear.
  bool Send(DAZOMessage &message);
  bool SendWire(DAZO_MESSAGE *message);
  // Serialises whole messages from several threads.
  std::mutex &sendLock() { return sendLock_; }

 private:
  int fd_;
  std::atomic<DAZO_ENCRYPTION_CONTEXT *> context_{nullptr};
  std::mutex sendLock_;
};

// Serves connections accepted on listenFd until *stop is set: answers version probes and key requests,
// echoes requests, sends tables in slices and files from fileDir (names without '/'; null: none).
// Returns once every connection thread has ended.
void RunServer(int listenFd, const char *fileDir, const std::atomic<bool> *stop);

// A new RSA key pair of bits bits made through a key file, as the library takes keys; null on failure.
RSA *NewKeyPair(unsigned long bits);
// Releases a key that LoadRSAKeys or NewKeyPair made; null is left alone.
void FreeKeyPair(RSA *key);

// A listening loopback socket on port (0: ephemeral), or -1; *bound gets the port.
int ListenLoopback(unsigned short port, unsigned short *bound);

// A client connection: its reading thread puts every reply into queue.
class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  // Connects to host:port within timeoutMs. The text of the failure in *error.
  bool Connect(const char *host, unsigned short port, DWORD timeoutMs, std::string *error);
  int ProbeVersion();  // the peer's version, or -1
  // Agrees on a session key with key (a pair); the cipher index or -1. Starts the reading thread.
  int ExchangeKeys(RSA *key, DWORD timeoutMs);
  // Starts the reading thread without encryption.
  void StartReading();
  // Sends request with a fresh id and waits for the reply of replyCode with that id; null on time-out.
  DAZOMessage *Request(DAZOMessage &request, WORD replyCode, DWORD timeoutMs);
  DWORD NextId() { return nextId_++; }
  Link *link() { return link_; }
  MsgWaitQueue &queue() { return queue_; }

 private:
  void ReadLoop();
  DAZOMessage *AcceptKeyAnswer(DAZOMessage *answer);

  Link *link_ = nullptr;
  MsgWaitQueue queue_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<DWORD> nextId_{1};
  std::atomic<RSA *> pendingKey_{nullptr};
};

}  // namespace zivo

#endif
