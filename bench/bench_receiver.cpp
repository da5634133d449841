// The message receiver beside raw recv of the same bytes over loopback TCP, plain and sealed; and a
// request/reply round trip through the wait queue beside a raw ping-pong on the same sockets, with the
// same CPU pinning.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

#include "crypto/context.h"

namespace {

using Bytes = std::vector<BYTE>;

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    a = socket(AF_INET, SOCK_STREAM, 0);
    connect(a, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    b = accept(listener, nullptr, nullptr);
    close(listener);
    int one = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

DAZO_ENCRYPTION_CONTEXT *Context() {
  static DAZO_ENCRYPTION_CONTEXT *context = [] {
    BYTE key[32], iv[16];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<BYTE>(i * 7 + 1);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<BYTE>(i * 13 + 2);
    return zivozazor::detail::NewEncryptionContext(CIPHER_AES_256, key, 32, iv);
  }();
  return context;
}

// One wire message of size bytes, sealed when asked.
Bytes Message(DWORD size, bool sealed) {
  Bytes message(size, 0x5A);
  DAZO_MESSAGE *header = reinterpret_cast<DAZO_MESSAGE *>(message.data());
  header->code = htons(CMD_FILE_DATA);
  header->flags = htons(MSG_FLAG_BINARY);
  header->size = htonl(size);
  header->id = htonl(1);
  header->count = htonl(size - 16);
  if (!sealed) return message;
  DAZO_MESSAGE *envelope = DAZOEncryptMessage(Context(), header);
  Bytes result(reinterpret_cast<BYTE *>(envelope), reinterpret_cast<BYTE *>(envelope) + ntohl(envelope->size));
  free(envelope);
  return result;
}

// Sends block over and over until the reader goes away.
void Flood(int fd, const Bytes &block, const std::atomic<bool> *stop) {
  while (!stop->load()) {
    if (send(fd, block.data(), block.size(), MSG_NOSIGNAL) <= 0) return;
  }
}

Bytes Repeat(const Bytes &message, size_t times) {
  Bytes block;
  for (size_t i = 0; i < times; i++) block.insert(block.end(), message.begin(), message.end());
  return block;
}

void Pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu % static_cast<int>(std::thread::hardware_concurrency()), &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

void BM_Receiver(benchmark::State &state) {
  const DWORD size = static_cast<DWORD>(state.range(0));
  const bool sealed = state.range(1) != 0;
  Bytes message = Message(size, sealed);
  Pair pair;
  std::atomic<bool> stop{false};
  std::thread writer(Flood, pair.a, Repeat(message, size < 8192 ? 64 : 4), &stop);
  auto buffer = std::make_unique<DAZO_RECV_BUFFER>();
  Bytes target(size + 64), scratch(size + 64);
  DAZO_ENCRYPTION_CONTEXT *context = sealed ? Context() : nullptr;
  RecvVADEMessage(pair.b, nullptr, buffer.get(), 0, nullptr, nullptr, 0);
  for (auto _ : state) {
    int got = RecvVADEMessage(pair.b, reinterpret_cast<DAZO_MESSAGE *>(target.data()), buffer.get(),
                              static_cast<DWORD>(target.size()), &context, scratch.data(), 5000);
    if (got != static_cast<int>(size)) state.SkipWithError("receive failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()));
  stop = true;
  // Closing with unread data resets the connection, which ends a writer blocked on a full window.
  close(pair.b);
  pair.b = -1;
  writer.join();
}
BENCHMARK(BM_Receiver)->ArgNames({"size", "sealed"})->Args({1024, 0})->Args({65536, 0})->Args({1024, 1})->Args({65536, 1})->UseRealTime();

// The same bytes with recv alone: each iteration takes one message's length, as a reader that knew every
// size in advance would.
void BM_RawRecv(benchmark::State &state) {
  const DWORD size = static_cast<DWORD>(state.range(0));
  Bytes message = Message(size, state.range(1) != 0);
  Pair pair;
  std::atomic<bool> stop{false};
  std::thread writer(Flood, pair.a, Repeat(message, size < 8192 ? 64 : 4), &stop);
  Bytes target(message.size());
  for (auto _ : state) {
    size_t have = 0;
    while (have < target.size()) {
      ssize_t n = recv(pair.b, target.data() + have, target.size() - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(message.size()));
  stop = true;
  // Closing with unread data resets the connection, which ends a writer blocked on a full window.
  close(pair.b);
  pair.b = -1;
  writer.join();
}
BENCHMARK(BM_RawRecv)->ArgNames({"size", "sealed"})->Args({1024, 0})->Args({65536, 0})->Args({1024, 1})->Args({65536, 1})->UseRealTime();

// The echoing peer: takes whole 1 KiB messages and sends each straight back.
void Echo(int fd, size_t size) {
  Pin(1);
  Bytes message(size);
  for (;;) {
    size_t have = 0;
    while (have < size) {
      ssize_t n = recv(fd, message.data() + have, size - have, 0);
      if (n <= 0) return;
      have += static_cast<size_t>(n);
    }
    if (send(fd, message.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return;
  }
}

const DWORD kPingSize = 1024;

void BM_RoundTripRaw(benchmark::State &state) {
  Pair pair;
  std::thread peer(Echo, pair.b, kPingSize);
  Pin(0);
  Bytes message = Message(kPingSize, false), reply(kPingSize);
  for (auto _ : state) {
    send(pair.a, message.data(), message.size(), MSG_NOSIGNAL);
    size_t have = 0;
    while (have < reply.size()) {
      ssize_t n = recv(pair.a, reply.data() + have, reply.size() - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
  }
  shutdown(pair.a, SHUT_RDWR);
  peer.join();
}
BENCHMARK(BM_RoundTripRaw)->UseRealTime();

// The road of a reply: the requester sends, a reading thread cuts the answer out of the stream and puts
// it into the queue, and the requester takes it by code and id.
void BM_RoundTripWaitQueue(benchmark::State &state) {
  Pair pair;
  std::thread peer(Echo, pair.b, kPingSize);
  Pin(0);
  MsgWaitQueue queue;
  std::thread reader([&] {
    Pin(0);
    auto buffer = std::make_unique<DAZO_RECV_BUFFER>();
    Bytes target(kPingSize);
    RecvVADEMessage(pair.a, nullptr, buffer.get(), 0, nullptr, nullptr, 0);
    for (;;) {
      int got = RecvVADEMessage(pair.a, reinterpret_cast<DAZO_MESSAGE *>(target.data()), buffer.get(), kPingSize,
                                nullptr, nullptr, INFINITE);
      if (got < 16) return;
      DAZO_MESSAGE *raw = static_cast<DAZO_MESSAGE *>(malloc(static_cast<size_t>(got)));
      memcpy(raw, target.data(), static_cast<size_t>(got));
      raw->code = ntohs(raw->code);
      raw->id = ntohl(raw->id);
      queue.Put(raw);
    }
  });
  Bytes message = Message(kPingSize, false);
  for (auto _ : state) {
    SendEx(pair.a, message.data(), message.size(), 0);
    free(queue.WaitForRawMessage(CMD_FILE_DATA, 1, 5000));
  }
  shutdown(pair.a, SHUT_RDWR);
  reader.join();
  peer.join();
}
BENCHMARK(BM_RoundTripWaitQueue)->UseRealTime();

}  // namespace
