// The message receiver fed through a real socket pair in chunks the fuzzer chooses. Input: one byte of
// settings (bits 0-1: no context, pass-through or a real context; bits 2-3: the largest message
// accepted; bit 4: impatient, each call polling instead of waiting, so that calls time out inside
// messages and the next call has to go on with them), then chunks, each a length byte followed by that
// many bytes of stream. Each chunk is written only once the receiver has taken the one before, so the
// receiver sees the cuts. Every result is checked against the stream cut into messages here.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sched.h>
#include <thread>
#include <vector>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

#include "crypto/context.h"

namespace {

DAZO_ENCRYPTION_CONTEXT *RealContext() {
  static DAZO_ENCRYPTION_CONTEXT *context = [] {
    BYTE key[32], iv[16];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<BYTE>(i * 7 + 1);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<BYTE>(i * 13 + 2);
    return zivozazor::detail::NewEncryptionContext(CIPHER_AES_256, key, 32, iv);
  }();
  return context;
}

void Feed(int fd, int peer, const uint8_t *data, size_t size) {
  size_t at = 0;
  while (at < size) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    if (n > 0 && send(fd, data + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
    at += n;
    int unread = 1;
    for (int spins = 0; spins < 2000 && unread > 0; spins++) {
      if (ioctl(peer, FIONREAD, &unread) != 0) break;
      if (unread > 0) sched_yield();
    }
  }
  shutdown(fd, SHUT_WR);
}

// The stream the chunks make up, without their length bytes.
std::vector<BYTE> Stream(const uint8_t *data, size_t size) {
  std::vector<BYTE> stream;
  size_t at = 0;
  while (at < size) {
    size_t n = data[at++];
    if (n > size - at) n = size - at;
    stream.insert(stream.end(), data + at, data + at + n);
    at += n;
  }
  return stream;
}

DWORD SizeAt(const std::vector<BYTE> &stream, size_t at) {
  DWORD field;
  memcpy(&field, stream.data() + at + 4, 4);
  return ntohl(field);
}

// Whether one result of the receiver is what the next message of the stream, at *at, must give; advances *at.
bool AsExpected(int result, const BYTE *message, const std::vector<BYTE> &stream, size_t *at, DWORD maxSize,
                int mode) {
  size_t left = stream.size() - *at;
  if (left < 16) return result == 0;
  DWORD size = SizeAt(stream, *at);
  if (size < 16) return result == -1;
  if (size > left) return result == 0;
  const BYTE *expected = stream.data() + *at;
  *at += size;
  if (size > maxSize) return result == 1 && memcmp(message, expected, 16) == 0;
  bool envelope = expected[0] == 0 && expected[1] == CMD_ENCRYPTED_MESSAGE;
  if (envelope && mode == 0) return result == 2;
  if (envelope && mode >= 2) {  // settings 2 and 3 both open envelopes with a real context
    // What decrypts is not known here; whatever does must be a message within the envelope.
    if (result == 2) return true;
    DWORD field;
    memcpy(&field, message + 4, 4);
    return result >= 16 && static_cast<DWORD>(result) <= size && ntohl(field) == static_cast<DWORD>(result);
  }
  return result == static_cast<int>(size) && memcmp(message, expected, size) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  static const DWORD kMaxSizes[4] = {16, 1024, 65536, 200000};
  const int mode = data[0] & 3;
  const DWORD maxSize = kMaxSizes[(data[0] >> 2) & 3];
  const DWORD timeout = (data[0] & 0x10) != 0 ? 0 : 5000;
  DAZO_ENCRYPTION_CONTEXT *context = mode == 0 ? nullptr : mode == 1 ? CONTEXT_PASS_THROUGH : RealContext();
  const std::vector<BYTE> stream = Stream(data + 1, size - 1);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread writer(Feed, fds[0], fds[1], data + 1, size - 1);
  auto buffer = std::make_unique<DAZO_RECV_BUFFER>();
  std::vector<BYTE> message(maxSize), scratch(maxSize);
  RecvVADEMessage(fds[1], nullptr, buffer.get(), 0, nullptr, nullptr, 0);
  size_t at = 0;
  for (;;) {
    int result = RecvVADEMessage(fds[1], reinterpret_cast<DAZO_MESSAGE *>(message.data()), buffer.get(), maxSize,
                                 &context, scratch.data(), timeout);
    if (result == 3) {
      if (timeout == 0) {
        sched_yield();  // the writer needs the processor more than a reader that polls
        continue;
      }
      break;  // a writer stalled for seconds: nothing to check
    }
    if (!AsExpected(result, message.data(), stream, &at, maxSize, mode)) std::abort();
    if (result == 0 || result == -1) break;
    if (buffer->pending > sizeof(buffer->data) || buffer->position + buffer->pending > sizeof(buffer->data)) {
      std::abort();
    }
  }
  // The writer stops at its next send once nobody reads any more.
  shutdown(fds[1], SHUT_RDWR);
  writer.join();
  close(fds[0]);
  close(fds[1]);
  return 0;
}
