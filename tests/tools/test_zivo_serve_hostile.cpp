// A separate zivo serve process under the attacks a single peer can make, with what each costs the server
// read from the kernel's accounting of the process (/proc) and checked against stated bounds.
#include <gtest/gtest.h>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/memory_limit.h"
#include "support/socket_pair.h"
#include "tools/zivo_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
using zivotest::ProcessFigures;
using zivotest::ServeProcess;
using zivotest::ServeSetup;

// The demo protocol's request variables and result codes (tools/zivo/vade_link.h).
const DWORD kVidDemoRows = 0x10000001;
const DWORD kVidDemoFile = 0x10000002;
const DWORD kResultMissing = 1;
const DWORD kResultRefused = 2;

// What the server may take to end after SIGTERM, whatever its peers are doing.
const long kShutdownBoundMs = 1000;

// A sanitizer's quarantine keeps freed blocks and its shadow grows with them, so a sanitized server's
// resident memory says little about what the server itself keeps: memory bounds hold in the normal build.
const bool kMemoryShowsTheServer = !zivozazor::testing::kUnderSanitizer;

long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A blocking loopback connection to the server; -1 when it cannot be made.
int Connect(unsigned short port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = zivozazor::testing::Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Closes with a reset, so that thousands of connections in turn leave no TIME_WAIT behind on this side.
void CloseAtOnce(int fd) {
  linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
  close(fd);
}

std::vector<BYTE> WireOf(DAZOMessage &message) {
  DAZO_MESSAGE *wire = message.CreateMessage();
  std::vector<BYTE> bytes(reinterpret_cast<BYTE *>(wire), reinterpret_cast<BYTE *>(wire) + ntohl(wire->size));
  free(wire);
  return bytes;
}

bool SendAll(int fd, const std::vector<BYTE> &bytes) {
  return SendEx(fd, bytes.data(), bytes.size(), 0) == static_cast<int>(bytes.size());
}

std::vector<BYTE> TableRequest(LONG rows) {
  DAZOMessage request;
  request.SetCode(CMD_GET_ROUTING_TABLE);
  request.SetId(7);
  request.SetVariable(kVidDemoRows, static_cast<DWORD>(rows));
  return WireOf(request);
}

// The next message from fd within timeoutMs, or null.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), message_(kMax), scratch_(kMax) {
    RecvVADEMessage(fd_, nullptr, buffer_.get(), 0, nullptr, nullptr, 0);
  }
  // The next structured message (binary ones, such as file chunks, are passed over), or null.
  std::unique_ptr<DAZOMessage> Next(DWORD timeoutMs) {
    DAZO_MESSAGE *wire = reinterpret_cast<DAZO_MESSAGE *>(message_.data());
    for (;;) {
      int got = RecvVADEMessage(fd_, wire, buffer_.get(), kMax, nullptr, scratch_.data(), timeoutMs);
      if (got < 16) return nullptr;
      if ((ntohs(wire->flags) & MSG_FLAG_BINARY) == 0) return std::unique_ptr<DAZOMessage>(new DAZOMessage(wire, 2));
    }
  }
  // The raw result of the next receive: 0 when the server closed the connection.
  int NextResult(DWORD timeoutMs) {
    return RecvVADEMessage(fd_, reinterpret_cast<DAZO_MESSAGE *>(message_.data()), buffer_.get(), kMax, nullptr,
                           scratch_.data(), timeoutMs);
  }

 private:
  static const DWORD kMax = 256 * 1024;
  int fd_;
  std::unique_ptr<DAZO_RECV_BUFFER> buffer_{new DAZO_RECV_BUFFER};
  std::vector<BYTE> message_;
  std::vector<BYTE> scratch_;
};

// True when the server closes fd (end of stream or reset) within timeoutMs, reading whatever comes first.
bool ClosedWithin(int fd, long timeoutMs) {
  auto start = Clock::now();
  char sink[65536];
  while (MsSince(start) < timeoutMs) {
    int got = RecvEx(fd, sink, sizeof(sink), 0, 100);
    if (got == 0 || got == -1) return true;
  }
  return false;
}

// Waits until the server is back to its accept thread alone, and stays so for a few polls of its
// listener (a connection closed by its peer may still wait in the backlog); false after timeoutMs.
bool SettlesWithin(const ServeProcess &server, long timeoutMs) {
  auto start = Clock::now();
  int quiet = 0;
  while (MsSince(start) < timeoutMs) {
    quiet = server.Figures().threads == 1 ? quiet + 1 : 0;
    if (quiet == 10) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Stops the server with SIGTERM: it must exit cleanly within the shutdown bound.
void ExpectPromptCleanStop(ServeProcess &server) {
  auto start = Clock::now();
  int status = server.Stop();
  long ms = MsSince(start);
  std::printf("shut down in %ld ms\n", ms);
  EXPECT_LT(ms, kShutdownBoundMs);
  EXPECT_EQ(status, 0);
}

// The server's answer to a keep-alive of id sent on fd; null when it cannot be sent or none comes.
std::unique_ptr<DAZOMessage> EchoOf(int fd, DWORD id) {
  Reader reader(fd);
  DAZOMessage request;
  request.SetCode(CMD_KEEPALIVE);
  request.SetId(id);
  if (!SendAll(fd, WireOf(request))) return nullptr;
  return reader.Next(5000);
}

class HostilePeer : public ::testing::Test {
 protected:
  std::unique_ptr<ServeProcess> Start(std::vector<std::string> args, unsigned long maxDescriptors = 0) {
    ServeSetup setup;
    setup.args = std::move(args);
    setup.maxDescriptors = maxDescriptors;
    setup.stderrPath = dir_.path() + "/stderr";
    std::unique_ptr<ServeProcess> server(new ServeProcess(setup));
    EXPECT_NE(server->port(), 0);
    return server;
  }
  std::string ServerErrors() const { return zivotest::ReadWholeFile(dir_.path() + "/stderr"); }

  zivotest::ScratchDir dir_{"zivo_hostile"};
};

// A 32-byte request for a million rows is refused at once; one for the most rows allowed goes out a slice
// at a time, so the server holds one slice, and a peer that then reads nothing is dropped after the stall
// limit. While another such peer holds a send, SIGTERM still ends the server within a second.
TEST_F(HostilePeer, TableRequestsAreBoundedAndAPeerThatStopsReadingIsDropped) {
  auto server = Start({"--stall-timeout", "1000"});
  const ProcessFigures before = server->Figures();

  int refused = Connect(server->port());
  ASSERT_TRUE(SendAll(refused, TableRequest(1000000)));
  Reader reader(refused);
  std::unique_ptr<DAZOMessage> answer = reader.Next(5000);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->GetCode(), CMD_REQUEST_COMPLETED);
  EXPECT_EQ(answer->GetVariableLong(VID_RESULT_CODE), kResultRefused);
  close(refused);

  int silent = Connect(server->port());
  ASSERT_TRUE(SendAll(silent, TableRequest(100000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const ProcessFigures sending = server->Figures();
  // The peer reads nothing, so the end of its connection shows as the end of the connection's thread.
  EXPECT_TRUE(SettlesWithin(*server, 5000)) << "the peer that reads nothing was not dropped";
  close(silent);
  const ProcessFigures after = server->Figures();
  // What the slices sent before the stall cost: the socket buffers hold a few hundred KiB of them.
  EXPECT_LT(after.cpuMs - before.cpuMs, 500);
  if (kMemoryShowsTheServer) {
    EXPECT_LT(sending.residentKiB - before.residentKiB, 16 * 1024);
  }
  std::printf("refused and stalled table requests: %ld ms of CPU, %ld KiB more resident while sending\n",
              after.cpuMs - before.cpuMs, sending.residentKiB - before.residentKiB);

  int stuck = Connect(server->port());
  ASSERT_TRUE(SendAll(stuck, TableRequest(100000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ExpectPromptCleanStop(*server);
  close(stuck);
}

// A peer that sends its message a byte every 100 ms loses its connection once the message timeout has
// passed since the first byte, and does not delay shutdown.
TEST_F(HostilePeer, TricklingPeerIsDroppedAtTheMessageDeadline) {
  auto server = Start({"--message-timeout", "1000"});
  DAZOMessage request;
  request.SetCode(CMD_KEEPALIVE);
  request.SetVariable(1, std::string(1000, 'x').c_str());
  std::vector<BYTE> bytes = WireOf(request);

  int fd = Connect(server->port());
  auto start = Clock::now();
  size_t sent = 0;
  while (sent < bytes.size() && send(fd, &bytes[sent], 1, MSG_NOSIGNAL) == 1) {
    sent++;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  long dropped = MsSince(start);
  EXPECT_LT(sent, bytes.size());
  EXPECT_GE(dropped, 900);
  EXPECT_LT(dropped, 5000) << "the trickling peer kept its connection for " << dropped << " ms";
  close(fd);

  int other = Connect(server->port());
  for (int i = 0; i < 3; i++) {
    send(other, &bytes[static_cast<size_t>(i)], 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ExpectPromptCleanStop(*server);
  close(other);
}

// Idle connections cost a thread and little memory each (no buffers until a peer sends), connections
// beyond the cap are closed at once, and those within it are still served.
TEST_F(HostilePeer, IdleConnectionsAreCheapAndTheCapRefusesTheRest) {
  const int kCap = 400;
  auto server = Start({"--max-connections", std::to_string(kCap)});
  const ProcessFigures before = server->Figures();
  std::vector<int> idle;
  for (int i = 0; i < kCap; i++) {
    int fd = Connect(server->port());
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  auto start = Clock::now();
  while (server->Figures().threads < kCap + 1 && MsSince(start) < 10000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const ProcessFigures held = server->Figures();
  EXPECT_EQ(held.threads, kCap + 1);
  const long perConnection = (held.residentKiB - before.residentKiB) / kCap;
  // A thread's stack pages and its bookkeeping; the receive buffers (576 KiB) are not made yet.
  if (kMemoryShowsTheServer) {
    EXPECT_LT(perConnection, 64) << perConnection << " KiB each";
  }
  std::printf("%d idle connections: %ld KiB resident each, %ld threads\n", kCap, perConnection, held.threads);

  int beyond = Connect(server->port());
  ASSERT_GE(beyond, 0);
  EXPECT_TRUE(ClosedWithin(beyond, 1000)) << "a connection beyond the cap was kept";
  close(beyond);

  std::unique_ptr<DAZOMessage> echo = EchoOf(idle[0], 3);
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->GetCode(), CMD_REQUEST_COMPLETED);

  ExpectPromptCleanStop(*server);
  for (int fd : idle) close(fd);
}

// At the descriptor limit the listener pauses between tries instead of spinning, says so once, and serves
// again once descriptors are free.
TEST_F(HostilePeer, DescriptorLimitBacksOffAndLogsOnce) {
  auto server = Start({}, 32);
  // One connection is answered before the others come. Under the undefined-behaviour sanitizer, the first
  // check of a connection thread's type makes a pipe to probe memory, and with every descriptor taken the
  // probe fails and the check reports a fault that is not there.
  std::vector<int> held{Connect(server->port())};
  ASSERT_NE(EchoOf(held[0], 4), nullptr);
  for (int i = 1; i < 40; i++) held.push_back(Connect(server->port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const ProcessFigures start = server->Figures();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const ProcessFigures end = server->Figures();
  EXPECT_LT(end.cpuMs - start.cpuMs, 300) << "the listener spun at the descriptor limit";
  std::printf("at the descriptor limit: %ld ms of CPU in 3 s\n", end.cpuMs - start.cpuMs);
  std::string errors = ServerErrors();
  size_t first = errors.find("cannot accept a connection");
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find("cannot accept a connection", first + 1), std::string::npos) << errors;

  for (int fd : held) close(fd);
  int fd = Connect(server->port());
  ASSERT_NE(EchoOf(fd, 5), nullptr) << "no answer once descriptors were free again";
  close(fd);
}

// Only regular files directly inside the folder are served: a link out of it, a FIFO, a folder and a
// name with a path are all answered as missing at once, and nothing delays shutdown.
TEST_F(HostilePeer, FilesServesOnlyRegularFilesInsideTheFolder) {
  zivotest::ScratchDir outside("zivo_outside");
  std::string secret = outside.Write("secret", "not for peers");
  zivotest::ScratchDir served("zivo_served");
  served.Write("plain", "a served file");
  ASSERT_EQ(symlink(secret.c_str(), (served.path() + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((served.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((served.path() + "/sub").c_str(), 0700), 0);
  auto server = Start({"--files", served.path()});

  const struct {
    const char *name;
    DWORD result;
  } kCases[] = {{"plain", 0}, {"link", kResultMissing}, {"fifo", kResultMissing}, {"sub", kResultMissing},
                {"../zivo_outside", kResultMissing}, {"missing", kResultMissing}};
  int fd = Connect(server->port());
  Reader reader(fd);
  DWORD id = 1;
  for (const auto &c : kCases) {
    DAZOMessage request;
    request.SetCode(CMD_GET_SERVER_FILE);
    request.SetId(++id);
    request.SetVariable(kVidDemoFile, c.name);
    ASSERT_TRUE(SendAll(fd, WireOf(request)));
    std::unique_ptr<DAZOMessage> answer;
    while ((answer = reader.Next(3000)) != nullptr && answer->GetId() != id) {
    }
    ASSERT_NE(answer, nullptr) << c.name;
    EXPECT_EQ(answer->GetVariableLong(VID_RESULT_CODE), c.result) << c.name;
  }
  ExpectPromptCleanStop(*server);
  close(fd);
  unlink((served.path() + "/link").c_str());
  unlink((served.path() + "/fifo").c_str());
  rmdir((served.path() + "/sub").c_str());
}

// 20,000 connections opened and closed in turn: the server's memory and descriptors stay where they were
// after the first thousand.
TEST_F(HostilePeer, ManyConnectionsInTurnLeaveNothingBehind) {
  auto server = Start({});
  auto cycle = [&](int count) {
    for (int i = 0; i < count; i++) {
      int fd = Connect(server->port());
      ASSERT_GE(fd, 0) << "connection " << i;
      CloseAtOnce(fd);
    }
    ASSERT_TRUE(SettlesWithin(*server, 5000));
  };
  cycle(1000);
  const ProcessFigures early = server->Figures();
  cycle(19000);
  const ProcessFigures late = server->Figures();
  EXPECT_EQ(late.descriptors, early.descriptors);
  if (kMemoryShowsTheServer) {
    EXPECT_LT(late.residentKiB - early.residentKiB, 2048) << early.residentKiB << " KiB then " << late.residentKiB;
  }
  std::printf("after 1,000 connections: %ld KiB, %ld descriptors; after 20,000: %ld KiB, %ld descriptors\n",
              early.residentKiB, early.descriptors, late.residentKiB, late.descriptors);
  ExpectPromptCleanStop(*server);
}

}  // namespace
