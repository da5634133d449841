#include <zivozazor/core.h>

#include "vade_link.h"

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <system_error>
#include <vector>

#include "commands.h"

namespace zivo {

namespace {

const int kProtocolVersion = 2;

// The receive state of one reading thread.
struct ReadState {
  ReadState() : buffer(new DAZO_RECV_BUFFER), message(kMaxMessage), scratch(kMaxMessage) {}
  std::unique_ptr<DAZO_RECV_BUFFER> buffer;
  std::vector<BYTE> message;
  std::vector<BYTE> scratch;
  DAZO_MESSAGE *wire() { return reinterpret_cast<DAZO_MESSAGE *>(message.data()); }
};

void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

bool IsFileNameSafe(const char *name) {
  return name != nullptr && name[0] != 0 && name[0] != '.' && strchr(name, '/') == nullptr;
}

void AnswerProbe(Link &link) {
  DAZO_MESSAGE caps;
  caps.code = htons(CMD_VADE_CAPS);
  caps.flags = htons(MSG_FLAG_CONTROL);
  caps.size = htonl(sizeof(caps));
  caps.id = 0;
  caps.count = htonl(static_cast<DWORD>(kProtocolVersion) << 24);
  std::lock_guard<std::mutex> hold(link.sendLock());
  SendEx(link.fd(), &caps, sizeof(caps), 0);
}

void AnswerKeyRequest(Link &link, DAZOMessage &request) {
  DAZO_ENCRYPTION_CONTEXT *context = nullptr;
  DAZOMessage *response = nullptr;
  DWORD rc = SetupEncryptionContext(&request, &context, &response, nullptr, kProtocolVersion);
  if (response != nullptr) {
    response->SetId(request.GetId());
    link.Send(*response);  // the answer itself travels in clear: the peer has no key yet
    delete response;
  }
  if (rc == RC_SUCCESS) link.SetContext(context);
}

void SendTable(Link &link, DAZOMessage &request) {
  LONG rows = static_cast<LONG>(request.GetVariableLong(VID_DEMO_ROWS));
  if (rows < 0 || rows > 1000000) rows = 0;
  Table table;
  table.setTitle("demo");
  table.addColumn("row", 0);
  table.addColumn("square", 0);
  table.addColumn("text", 0);
  for (LONG r = 0; r < rows; r++) {
    table.addRow();
    table.set(0, r);
    table.set(1, static_cast<INT64>(r) * r);
    char text[32];
    snprintf(text, sizeof(text), "row %d", static_cast<int>(r));
    table.set(2, text);
  }
  int offset = 0;
  do {
    DAZOMessage slice;
    slice.SetCode(CMD_TABLE_DATA);
    slice.SetId(request.GetId());
    offset = table.fillMessage(slice, offset, kRowsPerSlice);
    if (!link.Send(slice)) return;
  } while (offset < rows);
}

void ProgressNothing(INT64, void *) {}

void SendFile(Link &link, DAZOMessage &request, const char *fileDir) {
  char name[256];
  request.GetVariableStr(VID_DEMO_FILE, name, sizeof(name));
  DAZOMessage answer;
  answer.SetCode(CMD_REQUEST_COMPLETED);
  answer.SetId(request.GetId());
  std::string path = fileDir != nullptr && IsFileNameSafe(name) ? std::string(fileDir) + "/" + name : "";
  answer.SetVariable(VID_RESULT_CODE, static_cast<DWORD>(path.empty() || access(path.c_str(), R_OK) != 0));
  std::lock_guard<std::mutex> hold(link.sendLock());
  DAZO_MESSAGE *wire = answer.CreateMessage();
  if (wire == nullptr) return;
  bool sent = link.SendWire(wire);
  free(wire);
  if (sent && !path.empty()) {
    SendFileOverVADE(link.fd(), request.GetId(), path.c_str(), link.context(), 0, ProgressNothing, nullptr);
  }
}

void Answer(Link &link, DAZOMessage &request, const char *fileDir) {
  switch (request.GetCode()) {
    case CMD_REQUEST_SESSION_KEY:
      AnswerKeyRequest(link, request);
      return;
    case CMD_GET_ROUTING_TABLE:
      SendTable(link, request);
      return;
    case CMD_GET_SERVER_FILE:
      SendFile(link, request, fileDir);
      return;
    default: {
      // The echo: every variable back, under the reply code and the same id.
      DAZOMessage echo(&request);
      echo.SetCode(CMD_REQUEST_COMPLETED);
      link.Send(echo);
    }
  }
}

void ServeConnection(int fd, const char *fileDir, const std::atomic<bool> *stop) {
  Link link(fd);
  ReadState state;
  RecvVADEMessage(fd, nullptr, state.buffer.get(), 0, nullptr, nullptr, 0);
  while (!stop->load()) {
    DAZO_ENCRYPTION_CONTEXT *context = link.context();
    int result = RecvVADEMessage(fd, state.wire(), state.buffer.get(), kMaxMessage, &context, state.scratch.data(), 250);
    if (result == 0 || result == -1) break;
    if (result < 16) continue;  // oversized, undecryptable or a quiet moment: the stream is still in step
    WORD flags = ntohs(state.wire()->flags);
    if ((flags & MSG_FLAG_CONTROL) && ntohs(state.wire()->code) == CMD_GET_VADE_CAPS) {
      AnswerProbe(link);
      continue;
    }
    if (flags & MSG_FLAG_BINARY) continue;
    DAZOMessage request(state.wire(), kProtocolVersion);
    Answer(link, request, fileDir);
  }
}

}  // namespace

Link::~Link() {
  DestroyEncryptionContext(context_.exchange(nullptr));
  close(fd_);
}

void Link::SetContext(DAZO_ENCRYPTION_CONTEXT *context) { DestroyEncryptionContext(context_.exchange(context)); }

bool Link::SendWire(DAZO_MESSAGE *message) {
  DAZO_ENCRYPTION_CONTEXT *current = context_.load();
  if (current == nullptr || (ntohs(message->flags) & MSG_FLAG_DONT_ENCRYPT)) {
    return SendEx(fd_, message, ntohl(message->size), 0) > 0;
  }
  DAZO_MESSAGE *envelope = DAZOEncryptMessage(current, message);
  if (envelope == nullptr) return false;
  bool sent = SendEx(fd_, envelope, ntohl(envelope->size), 0) > 0;
  free(envelope);
  return sent;
}

bool Link::Send(DAZOMessage &message) {
  DAZO_MESSAGE *wire = message.CreateMessage();
  if (wire == nullptr) return false;
  bool sent;
  {
    std::lock_guard<std::mutex> hold(sendLock_);
    sent = SendWire(wire);
  }
  free(wire);
  return sent;
}

RSA *NewKeyPair(unsigned long bits) {
  std::string file = MakeKeyFile(bits);
  if (file.empty()) return nullptr;
  char path[] = "/tmp/zivo_key_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  bool written = write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
  close(fd);
  RSA *key = written ? LoadRSAKeys(path) : nullptr;
  unlink(path);
  return key;
}

void FreeKeyPair(RSA *key) { ReleaseRSAKeys(key); }

int ListenLoopback(unsigned short port, unsigned short *bound) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 || listen(fd, 512) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  if (bound != nullptr) *bound = ntohs(address.sin_port);
  return fd;
}

namespace {

// A connection's thread and whether it has ended: a server that runs for days joins the threads of closed
// connections as it goes rather than keeping every one (and its stack) until it stops.
struct Connection {
  std::thread thread;
  std::atomic<bool> ended{false};
};

void JoinEnded(std::list<Connection> *connections) {
  for (auto it = connections->begin(); it != connections->end();) {
    if (it->ended.load()) {
      it->thread.join();
      it = connections->erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void RunServer(int listenFd, const char *fileDir, const std::atomic<bool> *stop) {
  std::list<Connection> connections;
  while (!stop->load()) {
    JoinEnded(&connections);
    pollfd entry{listenFd, POLLIN, 0};
    if (poll(&entry, 1, 200) <= 0) continue;
    int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) continue;
    NoDelay(fd);
    connections.emplace_back();
    Connection &connection = connections.back();  // list elements stay where they are
    try {
      connection.thread = std::thread([&connection, fd, fileDir, stop] {
        ServeConnection(fd, fileDir, stop);
        connection.ended = true;
      });
    } catch (const std::system_error &) {
      // No thread for it (the process is at its limit): refuse this peer and go on serving the others.
      connections.pop_back();
      close(fd);
    }
  }
  for (Connection &connection : connections) connection.thread.join();
}

Client::~Client() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  delete link_;
}

bool Client::Connect(const char *host, unsigned short port, DWORD timeoutMs, std::string *error) {
  DWORD address = ResolveHostName(host);
  if (address == 0xFFFFFFFF) {
    *error = std::string("cannot resolve ") + host;
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = strerror(errno);
    return false;
  }
  sockaddr_in peer;
  memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(port);
  if (ConnectEx(fd, reinterpret_cast<sockaddr *>(&peer), sizeof(peer), timeoutMs) != 0) {
    *error = std::string("cannot connect to ") + host + ":" + std::to_string(port);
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
  DAZO_ENCRYPTION_CONTEXT *context = nullptr;
  DAZOMessage *unused = nullptr;
  DWORD rc = SetupEncryptionContext(answer, &context, &unused, pendingKey_.load(), kProtocolVersion);
  delete unused;
  DAZOMessage *outcome = new DAZOMessage();
  outcome->SetCode(CMD_SESSION_KEY);
  outcome->SetId(answer->GetId());
  outcome->SetVariable(VID_CIPHER, static_cast<WORD>(rc == RC_SUCCESS && context != nullptr ? context->cipher : -1));
  if (rc == RC_SUCCESS) link_->SetContext(context);
  delete answer;
  return outcome;
}

void Client::StartReading() {
  if (!reader_.joinable()) reader_ = std::thread(&Client::ReadLoop, this);
}

DAZOMessage *Client::Request(DAZOMessage &request, WORD replyCode, DWORD timeoutMs) {
  DWORD id = NextId();
  request.SetId(id);
  if (!link_->Send(request)) return nullptr;
  return queue_.WaitForMessage(replyCode, id, timeoutMs);
}

void Client::ReadLoop() {
  ReadState state;
  RecvVADEMessage(link_->fd(), nullptr, state.buffer.get(), 0, nullptr, nullptr, 0);
  while (!stop_.load()) {
    DAZO_ENCRYPTION_CONTEXT *context = link_->context();
    int result = RecvVADEMessage(link_->fd(), state.wire(), state.buffer.get(), kMaxMessage, &context,
                                 state.scratch.data(), 250);
    if (result == 0 || result == -1) break;
    if (result < 16) continue;
    DAZO_MESSAGE *wire = state.wire();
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
      if (message->GetCode() == CMD_SESSION_KEY && pendingKey_.load() != nullptr) message = AcceptKeyAnswer(message);
      queue_.Put(message);
    }
  }
}

}  // namespace zivo
