// File transfer and the protocol-version probe against a real peer on loopback TCP.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include "support/socket_pair.h"

using zivozazor::testing::Bytes;
using zivozazor::testing::MakeContext;
using zivozazor::testing::TcpPair;
using zivozazor::testing::WireMessage;

namespace {

// One received message. Code, flags and id are in host order, and data holds the count bytes that
// follow the 16-byte header.
struct Chunk {
  WORD code;
  WORD flags;
  DWORD id;
  Bytes data;
};

// Reads file-transfer messages until the end-of-file flag, an abort or a failure.
std::vector<Chunk> ReadTransfer(int fd, DAZO_ENCRYPTION_CONTEXT *context) {
  std::vector<Chunk> chunks;
  auto buffer = std::make_unique<DAZO_RECV_BUFFER>();
  Bytes message(65536), scratch(65536);
  // A call with no message and zero size comes before any read, as on every receiving path here.
  RecvVADEMessage(fd, nullptr, buffer.get(), 0, nullptr, nullptr, 0);
  for (;;) {
    int size = RecvVADEMessage(fd, reinterpret_cast<DAZO_MESSAGE *>(message.data()), buffer.get(), 65536, &context,
                               scratch.data(), 5000);
    // A result below 16 is a timeout, a failure or a message too short for its header, and it ends
    // the read.
    if (size < 16) break;
    DAZO_MESSAGE header;
    memcpy(&header, message.data(), 16);
    Chunk chunk{ntohs(header.code), ntohs(header.flags), ntohl(header.id), {}};
    chunk.data.assign(message.begin() + 16, message.begin() + 16 + ntohl(header.count));
    chunks.push_back(chunk);
    // Any message other than file data, such as an abort, ends the transfer after being kept. So
    // does data flagged end-of-file.
    if (chunk.code != CMD_FILE_DATA || (chunk.flags & MSG_FLAG_END_OF_FILE)) break;
  }
  return chunks;
}

// Writes content into a new unique file under /tmp and returns its name. The caller unlinks it.
std::string WriteFile(const Bytes &content) {
  char path[] = "/tmp/zivozazor_file_transfer_XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) {
    if (!content.empty()) {
      EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    close(fd);
  }
  return path;
}

// Progress callback. Entry i should equal the bytes carried by chunks 0 to i together.
void RecordProgress(INT64 total, void *arg) { static_cast<std::vector<INT64> *>(arg)->push_back(total); }

}  // namespace

TEST(SendFileOverVADE, SizesOffsetsProgressPlainAndSealed) {
  Bytes content = WireMessage(0, 0, 100000, 11);  // only as a source of bytes
  struct Case {
    size_t size;
    long offset;
    size_t first;     // first byte expected
    size_t messages;  // data messages expected
  };
  // Data goes in 32768-byte messages: 100000 gives 3 × 32768 = 98304 plus 1696, so four messages.
  // An empty file still sends one end-of-file message. A negative offset counts from the end, so
  // 5000 - 1000 = 4000. A file of exactly 32768 bytes ends with an empty message.
  const Case cases[] = {{0, 0, 0, 1}, {65536, 0, 0, 3}, {100000, 0, 0, 4}, {5000, 1000, 1000, 1},
                        {5000, -1000, 4000, 1}, {40000, -40000, 0, 2}, {32768, 0, 0, 2}};
  for (int sealed = 0; sealed < 2; sealed++) {
    // The cases run first unencrypted, then sealed with one context shared by the sender and the
    // reader.
    DAZO_ENCRYPTION_CONTEXT *context = sealed ? MakeContext(4) : nullptr;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "size " << c.size << " offset " << c.offset << " sealed " << sealed);
      Bytes file(content.begin(), content.begin() + static_cast<long>(c.size));
      std::string path = WriteFile(file);
      TcpPair pair;
      ASSERT_TRUE(pair.ok());
      std::vector<Chunk> chunks;
      // The reader drains the connection on its own thread while this thread sends.
      std::thread reader([&] { chunks = ReadTransfer(pair.b, context); });
      std::vector<INT64> progress;
      EXPECT_EQ(SendFileOverVADE(pair.a, 0x1234, path.c_str(), context, c.offset, RecordProgress, &progress), TRUE);
      reader.join();
      unlink(path.c_str());
      ASSERT_EQ(chunks.size(), c.messages);
      Bytes joined;
      for (size_t i = 0; i < chunks.size(); i++) {
        EXPECT_EQ(chunks[i].code, CMD_FILE_DATA);
        EXPECT_EQ(chunks[i].id, 0x1234u);
        EXPECT_EQ((chunks[i].flags & MSG_FLAG_END_OF_FILE) != 0, i + 1 == chunks.size());
        // Every message but the last is a full 32768 bytes. The last is shorter, and empty when
        // the size is a multiple of 32768.
        EXPECT_EQ(chunks[i].data.size() == 32768, i + 1 < chunks.size());
        joined.insert(joined.end(), chunks[i].data.begin(), chunks[i].data.end());
        ASSERT_LT(i, progress.size());
        EXPECT_EQ(progress[i], static_cast<INT64>(joined.size()));
      }
      EXPECT_EQ(progress.size(), chunks.size());
      EXPECT_TRUE(joined == Bytes(file.begin() + static_cast<long>(c.first), file.end()));
    }
    DestroyEncryptionContext(context);
  }
}

TEST(SendFileOverVADE, FailuresSendOneAbort) {
  std::string small = WriteFile(Bytes(100, 1));
  DAZO_ENCRYPTION_CONTEXT *context = MakeContext(5);
  struct Case {
    const char *name;
    std::string path;
    long offset;
    DAZO_ENCRYPTION_CONTEXT *context;
  };
  // Each failure, including an offset 1000 bytes before the start of a 100-byte file, must send
  // exactly one abort with the given id, no data and no progress call.
  const Case cases[] = {{"missing", "/nonexistent/zivozazor/file", 0, nullptr},
                        {"missing sealed", "/nonexistent/zivozazor/file", 0, context},
                        {"before the start", small, -1000, nullptr},
                        {"a directory", "/tmp", 0, nullptr}};
  for (const Case &c : cases) {
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    std::vector<Chunk> chunks;
    std::thread reader([&] { chunks = ReadTransfer(pair.b, c.context); });
    std::vector<INT64> progress;
    EXPECT_EQ(SendFileOverVADE(pair.a, 9, c.path.c_str(), c.context, c.offset, RecordProgress, &progress), FALSE)
        << c.name;
    reader.join();
    ASSERT_EQ(chunks.size(), 1u) << c.name;
    EXPECT_EQ(chunks[0].code, CMD_ABORT_FILE_TRANSFER) << c.name;
    EXPECT_EQ(chunks[0].id, 9u);
    EXPECT_TRUE(chunks[0].data.empty());
    EXPECT_TRUE(progress.empty());
  }
  unlink(small.c_str());
  DestroyEncryptionContext(context);
}

// The peer answers the probe's 16 bytes with the given reply followed by its next message (or closes).
TEST(VADEGetPeerProtocolVersion, PeerAnswers) {
  // A version-2 reply: CMD_VADE_CAPS with the control flag and a 16-byte size. Count carries
  // 0x02000000, which the control-reply case expects to read as version 2.
  DAZO_MESSAGE caps;
  caps.code = htons(CMD_VADE_CAPS);
  caps.flags = htons(MSG_FLAG_CONTROL);
  caps.size = htonl(16);
  caps.id = 0;
  caps.count = htonl(0x02000000);
  Bytes capsBytes(reinterpret_cast<BYTE *>(&caps), reinterpret_cast<BYTE *>(&caps) + 16);
  Bytes plainCaps = capsBytes;
  plainCaps[3] = 0;  // CMD_VADE_CAPS without the control flag: an old peer's ordinary message
  // Headers that declare sizes no answer may have: below a header, and more than the probe will read.
  Bytes tiny = capsBytes, huge = capsBytes;
  const Bytes next = WireMessage(CMD_KEEPALIVE, 5, 4096, 3);
  // Byte 7 is the low byte of the big-endian size, so tiny declares 8. Setting byte 5 makes huge
  // declare 0x00100010, just over 1 MiB.
  tiny[7] = 8;
  huge[5] = 0x10;
  struct Case {
    const char *name;
    Bytes answer;
    bool close;
    BOOL result;
    int version;
  };
  // A 16-byte answer without the control flag, or a larger ordinary message, means an older peer:
  // TRUE with version 1. On failure, version keeps its -7.
  const Case cases[] = {{"control reply", capsBytes, false, TRUE, 2},
                        {"ordinary 16 bytes", plainCaps, false, TRUE, 1},
                        {"older peer, larger message", WireMessage(CMD_REQUEST_COMPLETED, 0, 64, 1), false, TRUE, 1},
                        {"closes", {}, true, FALSE, -7},
                        {"declares 8 bytes", tiny, false, FALSE, -7},
                        {"declares 1 MiB", huge, false, FALSE, -7}};
  for (const Case &c : cases) {
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    std::thread peer([&] {
      BYTE request[16];
      // The probe's 16 bytes carry 0xB6 as the code's low byte and the control flag in the flags
      // byte.
      ASSERT_EQ(recv(pair.b, request, 16, MSG_WAITALL), 16);
      EXPECT_EQ(request[1], 0xB6);
      EXPECT_EQ(request[3], MSG_FLAG_CONTROL);
      if (c.close) {
        pair.CloseB();
      } else {
        // The peer's next message goes out in the same write as the answer.
        Bytes both = c.answer;
        both.insert(both.end(), next.begin(), next.end());
        // One write, so the answer and the next message can arrive in the same read. The probe
        // must not consume the part that belongs to the next message.
        zivozazor::testing::WriteInChunks(pair.b, both, {both.size()}, 0);
      }
    });
    int version = -7;
    EXPECT_EQ(VADEGetPeerProtocolVersion(pair.a, &version), c.result) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
    peer.join();
    // After a failed probe the stream holds no defined next message to check.
    if (c.result == FALSE) continue;
    // The probe took the answer alone: the next message is there whole for the connection's receiver.
    auto buffer = std::make_unique<DAZO_RECV_BUFFER>();
    Bytes message(65536);
    RecvVADEMessage(pair.a, nullptr, buffer.get(), 0, nullptr, nullptr, 0);
    ASSERT_EQ(RecvVADEMessage(pair.a, reinterpret_cast<DAZO_MESSAGE *>(message.data()), buffer.get(), 65536, nullptr,
                              nullptr, 1000),
              4096)
        << c.name;
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 4096), next) << c.name;
  }
}

TEST(VADEGetPeerProtocolVersion, SilentPeerMeansVersionOne) {
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  int version = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(VADEGetPeerProtocolVersion(pair.a, &version), TRUE);
  EXPECT_EQ(version, 1);
  // A peer that never answers still gives TRUE and version 1, but only after the probe has waited
  // at least 29 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(29));
}
