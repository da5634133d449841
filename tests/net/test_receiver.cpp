// The message receiver on real loopback TCP connections, fed the way the network feeds it: whole
// segments, pieces, single bytes, random chunks, peers that close or stall mid-message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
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
using zivozazor::testing::WriteInChunks;

namespace {

const DWORD kMax = 256 * 1024;

// One reading side: its receive buffer, message buffer and scratch space.
struct Reader {
  explicit Reader(int fd) : socket(fd), buffer(new DAZO_RECV_BUFFER), message(kMax), scratch(kMax) {
    RecvVADEMessage(socket, nullptr, buffer.get(), 0, nullptr, nullptr, 0);
  }
  int Receive(DWORD maxSize = kMax, DWORD timeout = 5000) {
    return RecvVADEMessage(socket, reinterpret_cast<DAZO_MESSAGE *>(message.data()), buffer.get(), maxSize,
                           &context, scratch.data(), timeout);
  }
  Bytes Got(int size) const { return Bytes(message.begin(), message.begin() + size); }

  int socket;
  std::unique_ptr<DAZO_RECV_BUFFER> buffer;
  Bytes message;
  Bytes scratch;
  DAZO_ENCRYPTION_CONTEXT *context = nullptr;
};

Bytes Concat(const std::vector<Bytes> &parts) {
  Bytes all;
  for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void SendAll(int fd, const Bytes &data) { WriteInChunks(fd, data, {data.size()}, 0); }

Bytes Seal(DAZO_ENCRYPTION_CONTEXT *context, Bytes message) {
  DAZO_MESSAGE *envelope = DAZOEncryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(message.data()));
  EXPECT_NE(envelope, nullptr);
  Bytes sealed(reinterpret_cast<BYTE *>(envelope), reinterpret_cast<BYTE *>(envelope) + ntohl(envelope->size));
  free(envelope);
  return sealed;
}

}  // namespace

TEST(RecvVADEMessage, TwoMessagesInOneSegment) {
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  Bytes first = WireMessage(0x10, 1, 48, 1), second = WireMessage(0x11, 2, 1024, 2);
  SendAll(pair.a, Concat({first, second}));
  Reader reader(pair.b);
  ASSERT_EQ(reader.Receive(), 48);
  EXPECT_EQ(reader.Got(48), first);
  EXPECT_EQ(reader.buffer->pending, 1024u);
  // Time-out 0: a call that had to receive would report 3.
  ASSERT_EQ(reader.Receive(kMax, 0), 1024);
  EXPECT_EQ(reader.Got(1024), second);
}

// Pieces of every shape: a header split, one byte at a time, chunks straddling message boundaries.
TEST(RecvVADEMessage, MessagesInPieces) {
  const std::vector<std::vector<size_t>> shapes = {{5, 11, 100000}, {1}, {15, 2}, {7, 70000, 3}};
  for (const auto &shape : shapes) {
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    const bool bigChunks = *std::max_element(shape.begin(), shape.end()) > 1000;
    std::vector<Bytes> messages = {WireMessage(1, 1, 40, 1), WireMessage(2, 2, 16, 2),
                                   WireMessage(3, 3, bigChunks ? 100000 : 200, 3)};
    // The pauses let each piece arrive on its own, so the receiver sees them one by one.
    std::thread writer(WriteInChunks, pair.a, Concat(messages), shape, 1000);
    Reader reader(pair.b);
    for (const Bytes &expected : messages) {
      int size = reader.Receive();
      ASSERT_EQ(size, static_cast<int>(expected.size())) << shape[0];
      EXPECT_EQ(reader.Got(size), expected);
    }
    writer.join();
  }
}

TEST(RecvVADEMessage, OversizedMessagesAreSkippedInStep) {
  struct Case {
    DWORD size;
    DWORD maxSize;
    int result;
  };
  const Case cases[] = {{1024, 1024, 1024}, {1032, 1024, 1}, {200000, 1024, 1}, {16, 16, 16}, {24, 16, 1}};
  for (const Case &c : cases) {
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    Bytes big = WireMessage(0x42, 77, c.size, 4), next = WireMessage(0x43, 78, 64, 5);
    std::thread writer(WriteInChunks, pair.a, Concat({big, next}), std::vector<size_t>{30000}, 100);
    Reader reader(pair.b);
    ASSERT_EQ(reader.Receive(c.maxSize), c.result) << c.size;
    // The header is there either way, so the caller can answer by code and id.
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 16, reader.message.begin())) << c.size;
    ASSERT_EQ(reader.Receive(), 64) << c.size;
    EXPECT_EQ(reader.Got(64), next);
    writer.join();
  }
}

TEST(RecvVADEMessage, PeerClosingAtEveryOffset) {
  Bytes message = WireMessage(0x21, 9, 48, 6);
  for (size_t cut = 0; cut < message.size(); cut++) {
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    SendAll(pair.a, Bytes(message.begin(), message.begin() + static_cast<long>(cut)));
    pair.CloseA();
    Reader reader(pair.b);
    EXPECT_EQ(reader.Receive(), 0) << cut;
  }
  // After a whole message, the close comes on the next call.
  TcpPair pair;
  SendAll(pair.a, message);
  pair.CloseA();
  Reader reader(pair.b);
  EXPECT_EQ(reader.Receive(), 48);
  EXPECT_EQ(reader.Receive(), 0);
}

TEST(RecvVADEMessage, TimeOutsAndDeclaredSizesBelowHeader) {
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  Reader reader(pair.b);
  EXPECT_EQ(reader.Receive(kMax, 50), 3);

  // A size of 0 to 15 cannot be cut, and must not pose as a closed peer, an oversize or a time-out.
  for (DWORD size : {0u, 1u, 2u, 3u, 8u, 15u}) {
    TcpPair bad;
    Bytes header = WireMessage(1, 1, 16, 1);
    DWORD wire = htonl(size);
    memcpy(header.data() + 4, &wire, 4);
    SendAll(bad.a, header);
    Reader badReader(bad.b);
    EXPECT_EQ(badReader.Receive(), -1) << size;
    // What follows cannot be found in such a stream: it stays lost until the buffer is initialised.
    SendAll(bad.a, WireMessage(0x22, 1, 32, 1));
    EXPECT_EQ(badReader.Receive(kMax, 1000), -1) << size;
  }
  EXPECT_EQ(reader.Receive(8), -1);  // maxSize too small to hold the header it may have to return
}

namespace {

// A version probe, as a hostile client might hide it in the value of an ordinary request.
Bytes ProbeBytes() { return {0, 0xB6, 0, MSG_FLAG_CONTROL, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0}; }

Bytes Wire(DAZO_MESSAGE *message) {
  Bytes wire(reinterpret_cast<BYTE *>(message), reinterpret_cast<BYTE *>(message) + ntohl(message->size));
  free(message);
  return wire;
}

// Where the hidden probe starts in a wire message (the cut that would make it look like a message).
long ProbeOffset(const Bytes &wire) {
  Bytes probe = ProbeBytes();
  return std::search(wire.begin() + 16, wire.end(), probe.begin(), probe.end()) - wire.begin();
}

}  // namespace

// A peer that pauses inside a message for longer than the receive time-out: the call that times out says
// so, and the next call with the same buffers goes on with that message, never taking its rest for a new one.
TEST(RecvVADEMessage, PauseInsideMessageResumesIt) {
  DAZO_ENCRYPTION_CONTEXT *context = MakeContext(4);
  Bytes probe = ProbeBytes();
  DAZOMessage echo;
  echo.SetCode(0x5001);
  echo.SetId(17);
  echo.SetVariable(1, probe.data(), static_cast<DWORD>(probe.size()));
  const Bytes request = Wire(echo.CreateMessage());
  const Bytes raw = Wire(CreateRawVADEMessage(0x5002, 18, 0, 16, probe.data(), nullptr));
  const Bytes big = WireMessage(0x5003, 19, 200000, 7);
  struct Case {
    const char *name;
    Bytes wire;    // as sent
    Bytes result;  // as received
    long cut;      // bytes sent before the pause
    DWORD maxSize;
  };
  const Case cases[] = {
      {"probe in a binary variable", request, request, ProbeOffset(request), kMax},
      {"probe in a raw message", raw, raw, ProbeOffset(raw), kMax},
      {"inside the header", raw, raw, 9, kMax},
      {"inside a received chunk", big, big, 70000, kMax},
      {"inside an envelope", Seal(context, request), request, 40, kMax},
      {"inside an oversized message", big, Bytes(big.begin(), big.begin() + 16), 100000, 1024},
  };
  const Bytes next = WireMessage(0x5004, 20, 64, 8);
  for (const Case &c : cases) {
    ASSERT_LT(c.cut, static_cast<long>(c.wire.size())) << c.name;
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    Reader reader(pair.b);
    reader.context = context;
    std::thread first(SendAll, pair.a, Bytes(c.wire.begin(), c.wire.begin() + c.cut));
    // A short time-out stands for a long pause: the rest is only sent once the call has given up.
    EXPECT_EQ(reader.Receive(c.maxSize, 100), 3) << c.name;
    first.join();
    SendAll(pair.a, Concat({Bytes(c.wire.begin() + c.cut, c.wire.end()), next}));
    int result = reader.Receive(c.maxSize);
    EXPECT_EQ(result, c.result.size() == 16 ? 1 : static_cast<int>(c.result.size())) << c.name;
    EXPECT_EQ(reader.Got(static_cast<int>(c.result.size())), c.result) << c.name;
    ASSERT_EQ(reader.Receive(), 64) << c.name << ": the stream stays in step";
    EXPECT_EQ(reader.Got(64), next) << c.name;
  }
  DestroyEncryptionContext(context);
}

// The partly taken message lives in the caller's message block: a call with another block must not pass
// the block's old bytes off as the message, nor read the rest as a new one.
TEST(RecvVADEMessage, ResumingInAnotherBlockLosesTheStream) {
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  Reader reader(pair.b);
  const Bytes message = WireMessage(0x21, 9, 48, 6);
  SendAll(pair.a, Bytes(message.begin(), message.begin() + 30));
  ASSERT_EQ(reader.Receive(kMax, 100), 3);
  std::fill(reader.message.begin(), reader.message.begin() + 16, 0);
  SendAll(pair.a, Concat({Bytes(message.begin() + 30, message.end()), WireMessage(0x22, 1, 32, 1)}));
  EXPECT_EQ(reader.Receive(kMax, 1000), -1);
  EXPECT_EQ(reader.Receive(kMax, 1000), -1);
  EXPECT_EQ(RecvVADEMessage(pair.b, nullptr, reader.buffer.get(), 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(reader.buffer->pending, 0u);
  EXPECT_EQ(reader.buffer->position, 0u);
}

TEST(RecvVADEMessage, Envelopes) {
  DAZO_ENCRYPTION_CONTEXT *context = MakeContext(1), *wrong = MakeContext(2);
  Bytes inner = WireMessage(0x31, 5, 4096, 8);
  Bytes sealed = Seal(context, inner);
  Bytes after = WireMessage(0x32, 6, 40, 9);
  struct Case {
    const char *name;
    DAZO_ENCRYPTION_CONTEXT *context;
    int result;
  };
  const Case cases[] = {{"no context", nullptr, 2},
                        {"pass-through", CONTEXT_PASS_THROUGH, static_cast<int>(sealed.size())},
                        {"real context", context, static_cast<int>(inner.size())},
                        {"wrong context", wrong, 2}};
  for (const Case &c : cases) {
    TcpPair pair;
    ASSERT_TRUE(pair.ok());
    SendAll(pair.a, Concat({sealed, after}));
    Reader reader(pair.b);
    reader.context = c.context;
    int result = reader.Receive();
    ASSERT_EQ(result, c.result) << c.name;
    if (c.context == CONTEXT_PASS_THROUGH) {
      EXPECT_EQ(reader.Got(result), sealed);
    }
    if (c.context == context) {
      EXPECT_EQ(reader.Got(result), inner);
    }
    EXPECT_EQ(reader.Receive(), 40) << c.name << ": the stream stays in step";
  }
  DestroyEncryptionContext(context);
  DestroyEncryptionContext(wrong);
}

// Random sizes, plain and sealed, cut into random chunks: every message arrives whole and in order.
TEST(RecvVADEMessage, RandomMessagesInRandomChunks) {
  DAZO_ENCRYPTION_CONTEXT *context = MakeContext(3);
  std::mt19937 random(20261213);
  std::vector<Bytes> plain;
  Bytes stream;
  for (int i = 0; i < 400; i++) {
    DWORD size = 16 + 8 * static_cast<DWORD>(random() % (i % 10 == 0 ? 20000 : 600));
    plain.push_back(WireMessage(static_cast<WORD>(0x100 + i), static_cast<DWORD>(i), size, static_cast<unsigned>(i)));
    Bytes wire = i % 3 == 0 ? Seal(context, plain.back()) : plain.back();
    stream.insert(stream.end(), wire.begin(), wire.end());
  }
  std::vector<size_t> chunks;
  for (int i = 0; i < 500; i++) chunks.push_back(1 + random() % (i % 7 == 0 ? 90000 : 3000));
  TcpPair pair;
  ASSERT_TRUE(pair.ok());
  std::thread writer(WriteInChunks, pair.a, stream, chunks, 0);
  Reader reader(pair.b);
  reader.context = context;
  for (size_t i = 0; i < plain.size(); i++) {
    int size = reader.Receive();
    ASSERT_EQ(size, static_cast<int>(plain[i].size())) << i;
    ASSERT_EQ(reader.Got(size), plain[i]) << i;
  }
  writer.join();
  DestroyEncryptionContext(context);
}

TEST(CreateRawVADEMessage, PadsAndFlags) {
  const BYTE data[5] = {1, 2, 3, 4, 5};
  DAZO_MESSAGE *message = CreateRawVADEMessage(0x69, 7, MSG_FLAG_END_OF_FILE, 5, data, nullptr);
  ASSERT_NE(message, nullptr);
  const BYTE expected[24] = {0, 0x69, 0, 3, 0, 0, 0, 24, 0, 0, 0, 7, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0};
  EXPECT_EQ(memcmp(message, expected, sizeof(expected)), 0);
  free(message);
  alignas(8) BYTE buffer[16 + 8];
  const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  DAZO_MESSAGE *inPlace = CreateRawVADEMessage(1, 2, 0, 8, eight, reinterpret_cast<DAZO_MESSAGE *>(buffer));
  EXPECT_EQ(static_cast<void *>(inPlace), static_cast<void *>(buffer));
  EXPECT_EQ(ntohl(inPlace->size), 24u);
}
