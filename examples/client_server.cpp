// An encrypted client and server on loopback. The server answers the key request and squares the number
// in each request; the client agrees on a session key with its RSA key pair, sends requests from several
// threads, and each thread collects its own reply from a MsgWaitQueue that the client's reading thread
// fills. Usage: client_server KEYFILE, a key pair as `zivo keygen KEYFILE` writes it.
#include <zivozazor/zivozazor.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kVersion = 2;
constexpr DWORD kMaxMessage = 65536;
constexpr DWORD VID_NUMBER = 0x10000001;  // this program's own variable: the number to square
constexpr int kThreads = 4;
constexpr int kRequestsPerThread = 5;

struct KeyPairRelease {
  void operator()(RSA *key) const { ReleaseRSAKeys(key); }
};

// One end of a connection. Whole messages go out under a lock, sealed once a session key is agreed.
struct Connection {
  SOCKET socket = INVALID_SOCKET;
  std::atomic<DAZO_ENCRYPTION_CONTEXT *> context{nullptr};
  std::mutex sendLock;

  ~Connection() {
    DestroyEncryptionContext(context.load());
    if (socket != INVALID_SOCKET) close(socket);
  }

  bool Send(DAZOMessage &message) {
    DAZO_MESSAGE *wire = message.CreateMessage();
    if (wire == nullptr) return false;
    DAZO_ENCRYPTION_CONTEXT *session = context.load();
    DAZO_MESSAGE *out = session != nullptr ? DAZOEncryptMessage(session, wire) : wire;
    bool sent = false;
    if (out != nullptr) {
      std::lock_guard<std::mutex> hold(sendLock);
      sent = SendEx(socket, out, ntohl(out->size), 0) > 0;
    }
    if (out != wire) free(out);
    free(wire);
    return sent;
  }
};

// The buffers of one reading thread; the receive buffer alone is 64 KiB, so it lives on the heap.
struct Reader {
  DAZO_RECV_BUFFER buffer;
  std::vector<BYTE> message = std::vector<BYTE>(kMaxMessage);
  std::vector<BYTE> scratch = std::vector<BYTE>(kMaxMessage);

  explicit Reader(SOCKET socket) { RecvVADEMessage(socket, nullptr, &buffer, 0, nullptr, nullptr, 0); }

  // The next whole message (opened when sealed), null on a quiet moment, or null with *closed set.
  DAZO_MESSAGE *Next(Connection &connection, DWORD timeoutMs, bool *closed) {
    DAZO_ENCRYPTION_CONTEXT *session = connection.context.load();
    DAZO_MESSAGE *wire = reinterpret_cast<DAZO_MESSAGE *>(message.data());
    int result = RecvVADEMessage(connection.socket, wire, &buffer, kMaxMessage, &session, scratch.data(), timeoutMs);
    *closed = result == 0 || result == -1;
    return result >= 16 ? wire : nullptr;  // 1 to 3: too large, unopenable or late, and the stream goes on
  }
};

void Serve(SOCKET listener) {
  Connection connection;
  connection.socket = accept(listener, nullptr, nullptr);
  if (connection.socket < 0) return;
  auto reader = std::make_unique<Reader>(connection.socket);
  bool closed = false;
  while (!closed) {
    DAZO_MESSAGE *wire = reader->Next(connection, 5000, &closed);
    if (wire == nullptr) continue;
    DAZOMessage request(wire, kVersion);
    if (request.GetCode() == CMD_REQUEST_SESSION_KEY) {
      DAZO_ENCRYPTION_CONTEXT *session = nullptr;
      DAZOMessage *answer = nullptr;
      DWORD result = SetupEncryptionContext(&request, &session, &answer, nullptr, kVersion);
      if (answer != nullptr) {
        answer->SetId(request.GetId());
        connection.Send(*answer);  // in clear: the client cannot open anything before it has the answer
        delete answer;
      }
      if (result == RC_SUCCESS) connection.context = session;
      continue;
    }
    DAZOMessage reply;
    reply.SetCode(CMD_REQUEST_COMPLETED);
    reply.SetId(request.GetId());
    QWORD number = request.GetVariableLong(VID_NUMBER);
    reply.SetVariable(VID_NUMBER, number * number);
    connection.Send(reply);
  }
}

// The client's reading thread: every message goes into the queue. A key answer is turned into the
// session context here, before the next receive, since the server seals everything after it.
void ReadReplies(Connection *connection, MsgWaitQueue *queue, RSA *key, const std::atomic<bool> *stop) {
  auto reader = std::make_unique<Reader>(connection->socket);
  bool closed = false;
  while (!closed && !stop->load()) {
    DAZO_MESSAGE *wire = reader->Next(*connection, 200, &closed);
    if (wire == nullptr) continue;
    DAZOMessage *message = new DAZOMessage(wire, kVersion);
    if (message->GetCode() == CMD_SESSION_KEY) {
      DAZO_ENCRYPTION_CONTEXT *session = nullptr;
      DAZOMessage *unused = nullptr;
      if (SetupEncryptionContext(message, &session, &unused, key, kVersion) == RC_SUCCESS) {
        connection->context = session;
      }
      delete unused;
    }
    queue->Put(message);  // the queue owns it now
  }
}

SOCKET ListenOnLoopback(unsigned short *port) {
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    if (listener >= 0) close(listener);
    return INVALID_SOCKET;
  }
  *port = ntohs(address.sin_port);
  return listener;
}

SOCKET ConnectToLoopback(unsigned short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(port);
  if (s >= 0 && ConnectEx(s, reinterpret_cast<sockaddr *>(&server), sizeof server, 5000) == 0) return s;
  if (s >= 0) close(s);
  return INVALID_SOCKET;
}

const char *CipherName(int cipher) {
  static const char *const kNames[] = {"AES-256", "Blowfish", "IDEA", "3DES"};
  return cipher >= 0 && cipher < 4 ? kNames[cipher] : "none";
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s KEYFILE  (make one with: zivo keygen KEYFILE)\n", argv[0]);
    return 2;
  }
  InitCryptoLib(0x0F);  // every cipher the crypto library has; before any thread encrypts
  std::unique_ptr<RSA, KeyPairRelease> keyPair(LoadRSAKeys(argv[1]));
  RSA *key = keyPair.get();
  if (key == nullptr) {
    fprintf(stderr, "%s is not a key file\n", argv[1]);
    return 1;
  }

  unsigned short port = 0;
  SOCKET listener = ListenOnLoopback(&port);
  if (listener == INVALID_SOCKET) return 1;
  std::thread server(Serve, listener);

  Connection connection;
  connection.socket = ConnectToLoopback(port);
  if (connection.socket == INVALID_SOCKET) return 1;
  MsgWaitQueue replies;
  std::atomic<bool> stop{false};
  std::thread reader(ReadReplies, &connection, &replies, key, &stop);

  // The key exchange: a request in clear, then the answer from the queue.
  DAZOMessage keyRequest;
  PrepareKeyRequestMsg(&keyRequest, key);
  keyRequest.SetId(1);
  connection.Send(keyRequest);
  delete replies.WaitForMessage(CMD_SESSION_KEY, 1, 5000);
  DAZO_ENCRYPTION_CONTEXT *session = connection.context.load();
  printf("session key agreed: %s\n", session != nullptr ? CipherName(session->cipher) : "none");

  // Requests from several threads; each waits for the reply with its own id.
  std::atomic<DWORD> nextId{2};
  std::atomic<int> good{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < kRequestsPerThread; ++i) {
        DWORD id = nextId++;
        DAZOMessage request;
        request.SetCode(CMD_GET_PARAMETER);
        request.SetId(id);
        request.SetVariable(VID_NUMBER, id);
        if (!connection.Send(request)) continue;
        DAZOMessage *reply = replies.WaitForMessage(CMD_REQUEST_COMPLETED, id, 5000);
        if (reply != nullptr && reply->GetVariableInt64(VID_NUMBER) == static_cast<QWORD>(id) * id) ++good;
        delete reply;
      }
    });
  }
  for (std::thread &client : clients) client.join();
  printf("%d of %d encrypted requests answered\n", good.load(), kThreads * kRequestsPerThread);

  stop = true;
  reader.join();
  shutdown(connection.socket, SHUT_RDWR);  // the server sees the close and ends
  server.join();
  close(listener);
  return session != nullptr && good == kThreads * kRequestsPerThread ? 0 : 1;
}
