// One VADE connection as zivo's serve, send and demo use it: sealed sends, the server's answering loop,
// and a client with a reading thread that feeds a MsgWaitQueue.
#ifndef ZIVO_VADE_LINK_H
#define ZIVO_VADE_LINK_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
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
// The longest a limited send waits for room before it looks at the stop flag again.
constexpr DWORD kSendWaitStepMs = 200;
// VID_RESULT_CODE of CMD_REQUEST_COMPLETED in the demo protocol: 0 done, a file that is not served, a
// request beyond the server's limits.
constexpr DWORD kResultMissing = 1;
constexpr DWORD kResultRefused = 2;
// Request variables of the demo protocol: the rows of a table wanted, the name of a file wanted.
constexpr DWORD VID_DEMO_ROWS = 0x10000001;
constexpr DWORD VID_DEMO_FILE = 0x10000002;

// The receive state of one reading thread. The blocks are left uninitialised, so that only what messages
// fill becomes resident: a server makes it when a peer first sends, so an idle connection costs little.
struct ReceiveState {
  std::unique_ptr<DAZO_RECV_BUFFER> buffer{new (std::nothrow) DAZO_RECV_BUFFER};
  std::unique_ptr<BYTE[]> message{new (std::nothrow) BYTE[kMaxMessage]};
  std::unique_ptr<BYTE[]> scratch{new (std::nothrow) BYTE[kMaxMessage]};
  bool made() const { return buffer && message && scratch; }
  DAZO_MESSAGE *wire() { return reinterpret_cast<DAZO_MESSAGE *>(message.get()); }
  // Some of a message has come, not all of it (the receiver's markers are in net.h).
  bool inMessage() const { return buffer->position == 0xFFFFFFFF || buffer->pending > 0; }
};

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
  // Sends from now on give up when the peer takes no byte for stallMs or *stop is set (the socket must be
  // non-blocking); without it a send waits as SendEx does.
  void LimitSends(DWORD stallMs, const std::atomic<bool> *stop);
  // The message's wire form, in its envelope when a context is set and it does not ask for clear.
  bool Send(DAZOMessage &message);
  bool SendWire(DAZO_MESSAGE *message);
  // size bytes as they are, never sealed.
  bool Write(const void *data, size_t size);
  // Serialises whole messages from several threads.
  std::mutex &sendLock() { return sendLock_; }

 private:
  int fd_;
  std::atomic<DAZO_ENCRYPTION_CONTEXT *> context_{nullptr};
  std::mutex sendLock_;
  DWORD stallMs_ = 0;
  const std::atomic<bool> *stop_ = nullptr;
};

// A new RSA key pair of bits bits made through a key file, as the library takes keys; null on failure.
RSA *NewKeyPair(unsigned long bits);
// Releases a key that LoadRSAKeys or NewKeyPair made; null is left alone.
void FreeKeyPair(RSA *key);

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
  // From now on every structured message received goes to NextMessage instead of the queue, and binary
  // ones are dropped: for a caller that prints whatever comes back.
  void UseInbox() { inbox_ = true; }
  // The next structured message received after UseInbox, in arrival order (the caller deletes it); null
  // when none came within timeoutMs, or at once when the connection has ended (*ended then true).
  DAZOMessage *NextMessage(DWORD timeoutMs, bool *ended);
  Link *link() { return link_; }
  MsgWaitQueue &queue() { return queue_; }

 private:
  void ReadLoop();
  DAZOMessage *AcceptKeyAnswer(DAZOMessage *answer);
  void Deliver(DAZOMessage *message);
  void EndInbox();

  Link *link_ = nullptr;
  MsgWaitQueue queue_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<DWORD> nextId_{1};
  std::atomic<RSA *> pendingKey_{nullptr};
  std::atomic<bool> inbox_{false};
  std::mutex inboxLock_;
  std::condition_variable inboxReady_;
  std::deque<DAZOMessage *> inboxMessages_;
  bool readerEnded_ = false;
};

}  // namespace zivo

#endif
