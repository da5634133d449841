// zivo serve under load, as a separate process: 256 encrypted loopback connections of 200 requests each,
// every reply checked, and the server's resident memory compared between the first thousand requests and
// the last.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

#include "support/memory_limit.h"
#include "tools/zivo_runner.h"

namespace {

const int kConnections = 256;
const int kRequests = 200;
const DWORD kMaxMessage = 64 * 1024;
const DWORD kTimeoutMs = 30000;

// One client connection that speaks to the server in strict request-reply order on its own socket.
class Connection {
 public:
  ~Connection() {
    DestroyEncryptionContext(context_);
    if (fd_ >= 0) close(fd_);
  }

  bool Open(unsigned short port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(port);
    RecvVADEMessage(fd_, nullptr, &buffer_, 0, nullptr, nullptr, 0);
    return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&peer), sizeof(peer)) == 0;
  }

  // The key request goes in clear, as does its answer; every message after it travels sealed.
  bool ExchangeKeys(RSA *key) {
    DAZOMessage request;
    PrepareKeyRequestMsg(&request, key);
    request.SetId(1);
    if (!Send(request)) return false;
    std::unique_ptr<DAZOMessage> answer(Receive());
    if (answer == nullptr || answer->GetId() != 1) return false;
    DAZOMessage *unused = nullptr;
    DWORD rc = SetupEncryptionContext(answer.get(), &context_, &unused, key, 2);
    delete unused;
    return rc == RC_SUCCESS && context_ != nullptr;
  }

  // One sealed request with values unique to this connection and request; true when the one reply that
  // comes back carries them unchanged.
  bool Echo(int connection, int request) {
    DWORD id = static_cast<DWORD>(request) + 2;
    DWORD tag = static_cast<DWORD>(connection) << 16 | static_cast<DWORD>(request);
    std::string text = "connection " + std::to_string(connection) + " request " + std::to_string(request);
    DAZOMessage message;
    message.SetCode(CMD_KEEPALIVE);
    message.SetId(id);
    message.SetVariable(1, tag);
    message.SetVariable(2, text.c_str());
    if (!Send(message)) return false;
    std::unique_ptr<DAZOMessage> reply(Receive());
    char got[64] = {};
    return reply != nullptr && reply->GetCode() == CMD_REQUEST_COMPLETED && reply->GetId() == id &&
           reply->GetVariableLong(1) == tag && text == reply->GetVariableStr(2, got, sizeof(got));
  }

  // True when nothing more arrives within a short wait: no reply came twice.
  bool Quiet() {
    return RecvVADEMessage(fd_, wire(), &buffer_, kMaxMessage, &context_, scratch_.data(), 200) == 3;
  }

 private:
  DAZO_MESSAGE *wire() { return reinterpret_cast<DAZO_MESSAGE *>(message_.data()); }

  bool Send(DAZOMessage &message) {
    DAZO_MESSAGE *plain = message.CreateMessage();
    if (plain == nullptr) return false;
    DAZO_MESSAGE *sealed = context_ != nullptr ? DAZOEncryptMessage(context_, plain) : nullptr;
    DAZO_MESSAGE *out = context_ != nullptr ? sealed : plain;
    bool sent = out != nullptr && SendEx(fd_, out, ntohl(out->size), 0) == static_cast<int>(ntohl(out->size));
    free(sealed);
    free(plain);
    return sent;
  }

  DAZOMessage *Receive() {
    int size = RecvVADEMessage(fd_, wire(), &buffer_, kMaxMessage, &context_, scratch_.data(), kTimeoutMs);
    return size >= 16 ? new DAZOMessage(wire(), 2) : nullptr;
  }

  int fd_ = -1;
  DAZO_ENCRYPTION_CONTEXT *context_ = nullptr;
  DAZO_RECV_BUFFER buffer_;
  std::vector<BYTE> message_ = std::vector<BYTE>(kMaxMessage);
  std::vector<BYTE> scratch_ = std::vector<BYTE>(kMaxMessage);
};

}  // namespace

TEST(ZivoServeLoad, ManyEncryptedConnectionsLoseNothing) {
  zivotest::ScratchDir dir("zivo_load");
  zivotest::ZivoOutcome keygen = zivotest::RunZivo({"keygen", dir.path() + "/key", "--bits", "1024"});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  RSA *key = LoadRSAKeys((dir.path() + "/key").c_str());
  ASSERT_NE(key, nullptr);
  InitCryptoLib(0x0F);
  zivotest::ServeProcess server;
  ASSERT_NE(server.port(), 0);

  std::atomic<int> ready{0}, answered{0}, wrong{0}, doubled{0}, broken{0};
  std::atomic<long> early{0}, late{0};
  const int total = kConnections * kRequests;
  auto client = [&](int c) {
    std::unique_ptr<Connection> connection(new Connection);
    // The first request is made before the count starts, so that every connection has its buffers and
    // cipher state in place when the first thousand requests are measured.
    bool ok = connection->Open(server.port()) && connection->ExchangeKeys(key) && connection->Echo(c, 0);
    if (!ok) broken++;
    ready++;
    while (ready.load() < kConnections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int r = 1; ok && r < kRequests; r++) {
      if (!connection->Echo(c, r)) wrong++;
      int count = ++answered + kConnections;
      if (count == 1000) early = server.ResidentKiB();
      if (count == total) late = server.ResidentKiB();
    }
    if (ok && !connection->Quiet()) doubled++;
    // Every connection stays open until the last reply has been measured.
    while (answered.load() + kConnections < total && broken.load() == 0 && wrong.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::vector<std::thread> threads;
  for (int c = 0; c < kConnections; c++) threads.emplace_back(client, c);
  for (std::thread &thread : threads) thread.join();
  ReleaseRSAKeys(key);

  EXPECT_EQ(broken.load(), 0) << "connections that failed to set up";
  EXPECT_EQ(wrong.load(), 0) << "replies lost or corrupted";
  EXPECT_EQ(doubled.load(), 0) << "connections that received a reply twice";
  ASSERT_GT(early.load(), 0);
  std::printf("server resident memory: %ld KiB after 1,000 requests, %ld KiB after %d\n", early.load(),
              late.load(), total);
  // Allocator arenas settle by a few pages; anything kept per request would show tens of megabytes. The
  // sanitizers' allocator keeps per-thread caches and freed blocks of its own, so there only the leak check
  // at the server's exit counts.
  if (!zivozazor::testing::kUnderSanitizer) {
    EXPECT_LE(late.load(), early.load() + 2048);
  }
  EXPECT_EQ(server.Stop(), 0);
}
