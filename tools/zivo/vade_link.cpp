/*
 * Implements the sending and client halves of a VADE connection. Link owns a socket and an atomic
 * encryption context. Send builds a message's wire form and, under sendLock_, SendWire seals it
 * when a context is set; Write then uses either a stall-limited loop (after LimitSends) or SendEx.
 * A Client connects, then StartReading or ExchangeKeys starts ReadLoop on its own thread. ReadLoop
 * passes each received message either to the MsgWaitQueue that Request waits on or, after
 * UseInbox, to the inbox that NextMessage drains.
 */
#include <zivozazor/core.h>

#include "vade_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "commands.h"

namespace zivo {

namespace {

const int kProtocolVersion = 2;

// Turns off Nagle's algorithm so a small request leaves at once instead of waiting to be
// coalesced; a setsockopt failure is ignored.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// Writes all of data on a non-blocking socket; false when the peer has taken no byte for stallMs, when
// *stop is set while it waits, or on an error.
bool WriteWithin(int fd, const BYTE *data, size_t size, DWORD stallMs, const std::atomic<bool> *stop) {
  using Clock = std::chrono::steady_clock;
  // progress is reset on every partial send, so stallMs bounds a time without progress, not the
  // whole write: a large write that keeps moving never times out.
  auto progress = Clock::now();
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      data += sent;
      size -= static_cast<size_t>(sent);
      progress = Clock::now();
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // A zero return or any error other than a full send buffer ends the write; the stop flag is
    // only looked at when the buffer is full, so a write that keeps moving finishes even after
    // stop is set.
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || stop->load()) return false;
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - progress).count();
    if (waited >= static_cast<long long>(stallMs)) return false;
    pollfd entry{fd, POLLOUT, 0};
    // Waits for room in steps of at most kSendWaitStepMs so stop is rechecked that often; with
    // stallMs 10000 and 9900 ms already waited, the last poll lasts 100 ms. poll's result is not
    // checked, because the next send reports what happened.
    poll(&entry, 1, static_cast<int>(std::min<long long>(kSendWaitStepMs, stallMs - waited)));
  }
  return true;
}

}  // namespace

Link::~Link() {
  // Link owns both the context and the descriptor; the exchange leaves no pointer behind to the
  // context being destroyed.
  DestroyEncryptionContext(context_.exchange(nullptr));
  close(fd_);
}

// The exchange swaps in the new context and hands back the old one in one step, so each context
// has a single owner when it is destroyed.
void Link::SetContext(DAZO_ENCRYPTION_CONTEXT *context) { DestroyEncryptionContext(context_.exchange(context)); }

void Link::LimitSends(DWORD stallMs, const std::atomic<bool> *stop) {
  stallMs_ = stallMs;
  stop_ = stop;
}

bool Link::Write(const void *data, size_t size) {
  // Only after LimitSends does a write give up on a stalled peer; otherwise SendEx decides, and
  // any positive return counts as sent.
  if (stop_ != nullptr) return WriteWithin(fd_, static_cast<const BYTE *>(data), size, stallMs_, stop_);
  return SendEx(fd_, data, size, 0) > 0;
}

bool Link::SendWire(DAZO_MESSAGE *message) {
  DAZO_ENCRYPTION_CONTEXT *current = context_.load();
  // Header fields are in network order here; a message goes out clear when no context is set yet
  // or its flags ask for it.
  if (current == nullptr || (ntohs(message->flags) & MSG_FLAG_DONT_ENCRYPT)) return Write(message, ntohl(message->size));
  // The envelope is a separate allocation that this method frees; a sealing failure sends nothing.
  DAZO_MESSAGE *envelope = DAZOEncryptMessage(current, message);
  if (envelope == nullptr) return false;
  bool sent = Write(envelope, ntohl(envelope->size));
  free(envelope);
  return sent;
}

bool Link::Send(DAZOMessage &message) {
  DAZO_MESSAGE *wire = message.CreateMessage();
  if (wire == nullptr) return false;
  bool sent;
  {
    // The lock covers only the socket write, so whole messages from several threads never
    // interleave, while building and freeing the wire form stay outside it.
    std::lock_guard<std::mutex> hold(sendLock_);
    sent = SendWire(wire);
  }
  free(wire);
  return sent;
}

RSA *NewKeyPair(unsigned long bits) {
  // LoadRSAKeys takes a path, so the key text goes through a uniquely named temporary file.
  std::string file = MakeKeyFile(bits);
  if (file.empty()) return nullptr;
  char path[] = "/tmp/zivo_key_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  // A short write counts as failure; no key is then loaded.
  bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  close(fd);
  RSA *key = written ? LoadRSAKeys(path) : nullptr;
  // The file is removed whether or not loading succeeded.
  unlink(path);
  return key;
}

void FreeKeyPair(RSA *key) { ReleaseRSAKeys(key); }

Client::~Client() {
  // Setting stop_ makes ReadLoop leave within its 250 ms receive time-out, so the join returns;
  // the link, with its socket and context, is deleted only after the reader no longer uses it.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  for (DAZOMessage *message : inboxMessages_) delete message;
  delete link_;
}

void Client::Deliver(DAZOMessage *message) {
  // Before UseInbox every structured message goes to the queue that Request waits on.
  if (!inbox_.load()) {
    queue_.Put(message);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(inboxLock_);
    inboxMessages_.push_back(message);
  }
  inboxReady_.notify_one();
}

void Client::EndInbox() {
  {
    std::lock_guard<std::mutex> hold(inboxLock_);
    readerEnded_ = true;
  }
  inboxReady_.notify_one();
}

// Waits until a message is there or the reader has ended, at most timeoutMs; *ended is set only
// when the inbox is also empty, so messages received before the end are still handed out first.
DAZOMessage *Client::NextMessage(DWORD timeoutMs, bool *ended) {
  std::unique_lock<std::mutex> hold(inboxLock_);
  inboxReady_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                       [this] { return !inboxMessages_.empty() || readerEnded_; });
  *ended = inboxMessages_.empty() && readerEnded_;
  if (inboxMessages_.empty()) return nullptr;
  DAZOMessage *message = inboxMessages_.front();
  inboxMessages_.pop_front();
  return message;
}

namespace {

// host as a socket address: an IPv6 literal as it is, anything else through the library's IPv4 resolver.
bool PeerAddress(const char *host, unsigned short port, sockaddr_storage *peer, socklen_t *length) {
  // Zeroing leaves every unused field (IPv6 flow and scope, padding) at zero.
  std::memset(peer, 0, sizeof(*peer));
  auto *six = reinterpret_cast<sockaddr_in6 *>(peer);
  if (inet_pton(AF_INET6, host, &six->sin6_addr) == 1) {
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    *length = sizeof(*six);
    return true;
  }
  DWORD address = ResolveHostName(host);
  // A resolver result of all ones is treated as failure.
  if (address == 0xFFFFFFFF) return false;
  auto *four = reinterpret_cast<sockaddr_in *>(peer);
  four->sin_family = AF_INET;
  four->sin_addr.s_addr = address;
  four->sin_port = htons(port);
  *length = sizeof(*four);
  return true;
}

}  // namespace

bool Client::Connect(const char *host, unsigned short port, DWORD timeoutMs, std::string *error) {
  sockaddr_storage peer;
  socklen_t length = 0;
  if (!PeerAddress(host, port, &peer, &length)) {
    *error = std::string("cannot resolve ") + host;
    return false;
  }
  int fd = socket(peer.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  if (ConnectEx(fd, reinterpret_cast<sockaddr *>(&peer), static_cast<int>(length), timeoutMs) != 0) {
    const bool six = peer.ss_family == AF_INET6;
    *error = std::string("cannot connect to ") + (six ? "[" : "") + host + (six ? "]" : "") + ":" +
             std::to_string(port) + ": " + strerror(errno);
    close(fd);
    return false;
  }
  NoDelay(fd);
  link_ = new Link(fd);
  return true;
}

int Client::ProbeVersion() {
  int version = -1;
  return VADEGetPeerProtocolVersion(link_->fd(), &version) ? version : -1;
}

int Client::ExchangeKeys(RSA *key, DWORD timeoutMs) {
  // pendingKey_ is set before the reader starts so that it recognises the CMD_SESSION_KEY answer;
  // it is cleared after success or time-out alike, so a later CMD_SESSION_KEY is delivered as
  // received.
  pendingKey_ = key;
  StartReading();
  DAZOMessage request;
  PrepareKeyRequestMsg(&request, key);
  DAZOMessage *outcome = Request(request, CMD_SESSION_KEY, timeoutMs);
  pendingKey_ = nullptr;
  if (outcome == nullptr) return -1;
  int cipher = static_cast<int>(outcome->GetVariableShortAsInt32(VID_CIPHER));
  delete outcome;
  return cipher;
}

// On the reading thread, so that the context is in place before the next receive: the peer seals its
// next answer with it, and an envelope read without it would be lost.
DAZOMessage *Client::AcceptKeyAnswer(DAZOMessage *answer) {
  // Replaces the server's answer with a local one that carries only the code, the id and the
  // cipher, so the waiting Request still finds it by that id.
  DAZO_ENCRYPTION_CONTEXT *context = nullptr;
  DAZOMessage *unused = nullptr;
  DWORD rc = SetupEncryptionContext(answer, &context, &unused, pendingKey_.load(), kProtocolVersion);
  delete unused;
  DAZOMessage *outcome = new DAZOMessage();
  outcome->SetCode(CMD_SESSION_KEY);
  outcome->SetId(answer->GetId());
  // The cipher is -1 when setup failed or gave no context.
  outcome->SetVariable(VID_CIPHER, static_cast<WORD>(rc == RC_SUCCESS && context != nullptr ? context->cipher : -1));
  // The context passes to the link only on success, and ReadLoop picks it up at its next receive.
  if (rc == RC_SUCCESS) link_->SetContext(context);
  delete answer;
  return outcome;
}

void Client::StartReading() {
  // A second call does nothing while a thread is attached.
  if (!reader_.joinable()) reader_ = std::thread(&Client::ReadLoop, this);
}

DAZOMessage *Client::Request(DAZOMessage &request, WORD replyCode, DWORD timeoutMs) {
  DWORD id = NextId();
  request.SetId(id);
  if (!link_->Send(request)) return nullptr;
  return queue_.WaitForMessage(replyCode, id, timeoutMs);
}

void Client::ReadLoop() {
  ReceiveState state;
  // A failed allocation ends the inbox at once, so NextMessage callers do not wait out their
  // time-out.
  if (!state.made()) {
    EndInbox();
    return;
  }
  RecvVADEMessage(link_->fd(), nullptr, state.buffer.get(), 0, nullptr, nullptr, 0);
  while (!stop_.load()) {
    DAZO_ENCRYPTION_CONTEXT *context = link_->context();
    // The context is reloaded on every pass so one set by AcceptKeyAnswer opens the next envelope;
    // the 250 ms time-out keeps stop_ checked.
    int result = RecvVADEMessage(link_->fd(), state.wire(), state.buffer.get(), kMaxMessage, &context,
                                 state.scratch.get(), 250);
    // Results 0 and -1 end reading; any other result below 16, a header's size, carries no message
    // and is passed over.
    if (result == 0 || result == -1) break;
    if (result < 16) continue;
    DAZO_MESSAGE *wire = state.wire();
    if ((ntohs(wire->flags) & MSG_FLAG_BINARY) && inbox_.load()) continue;
    if (ntohs(wire->flags) & MSG_FLAG_BINARY) {
      // The queue compares code and id in host order; the rest of the header stays as received.
      DAZO_MESSAGE *raw = static_cast<DAZO_MESSAGE *>(malloc(static_cast<size_t>(result)));
      if (raw == nullptr) continue;
      memcpy(raw, wire, static_cast<size_t>(result));
      raw->code = ntohs(raw->code);
      raw->id = ntohl(raw->id);
      queue_.Put(raw);
    } else {
      DAZOMessage *message = new DAZOMessage(wire, kProtocolVersion);
      // Only while a key exchange is pending is the answer opened here.
      if (message->GetCode() == CMD_SESSION_KEY && pendingKey_.load() != nullptr) message = AcceptKeyAnswer(message);
      Deliver(message);
    }
  }
  // Reached on every exit from the loop, so NextMessage sees the end.
  EndInbox();
}

}  // namespace zivo
