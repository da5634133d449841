// File transfer end to end: the input is a file (after 5 bytes of settings: bit 0 of the first seals the
// messages, the next four are a signed offset); the messages that SendFileOverVADE writes are read back
// with the receiver and must carry exactly the part of the file the offset names, or one abort.
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdio>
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

DAZO_ENCRYPTION_CONTEXT *RealContext() {
  static DAZO_ENCRYPTION_CONTEXT *context = [] {
    BYTE key[32], iv[16];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<BYTE>(i * 3 + 5);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<BYTE>(i * 11 + 1);
    return zivozazor::detail::NewEncryptionContext(CIPHER_AES_256, key, 32, iv);
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5 || size > 200000) return 0;
  DAZO_ENCRYPTION_CONTEXT *context = (data[0] & 1) ? RealContext() : nullptr;
  int32_t offset;
  memcpy(&offset, data + 1, 4);
  const uint8_t *content = data + 5;
  const size_t length = size - 5;
  char path[] = "/tmp/zivozazor_fuzz_file_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  if (length > 0 && write(fd, content, length) != static_cast<ssize_t>(length)) std::abort();
  close(fd);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  std::vector<BYTE> got;
  bool aborted = false, ended = false;
  std::thread reader([&] {
    auto buffer = std::make_unique<DAZO_RECV_BUFFER>();
    std::vector<BYTE> message(65536), scratch(65536);
    DAZO_ENCRYPTION_CONTEXT *handle = context;
    RecvVADEMessage(fds[1], nullptr, buffer.get(), 0, nullptr, nullptr, 0);
    while (!ended && !aborted) {
      int n = RecvVADEMessage(fds[1], reinterpret_cast<DAZO_MESSAGE *>(message.data()), buffer.get(), 65536, &handle,
                              scratch.data(), 5000);
      if (n < 16) std::abort();  // the sender always finishes its series
      DAZO_MESSAGE header;
      memcpy(&header, message.data(), 16);
      if (ntohs(header.code) == CMD_ABORT_FILE_TRANSFER) {
        aborted = true;
      } else {
        DWORD count = ntohl(header.count);
        if (ntohs(header.code) != CMD_FILE_DATA || count > 32768 || 16 + count > static_cast<DWORD>(n)) std::abort();
        got.insert(got.end(), message.begin() + 16, message.begin() + 16 + count);
        ended = (ntohs(header.flags) & MSG_FLAG_END_OF_FILE) != 0;
      }
    }
  });
  BOOL sent = SendFileOverVADE(fds[0], 1, path, context, offset, nullptr, nullptr);
  reader.join();
  unlink(path);
  close(fds[0]);
  close(fds[1]);
  const long start = offset >= 0 ? offset : static_cast<long>(length) + offset;
  const bool valid = start >= 0;
  if (sent != (valid ? TRUE : FALSE) || aborted == static_cast<bool>(sent)) std::abort();
  if (sent) {
    const size_t from = static_cast<size_t>(start) < length ? static_cast<size_t>(start) : length;
    if (got.size() != length - from || (!got.empty() && memcmp(got.data(), content + from, got.size()) != 0)) {
      std::abort();
    }
  }
  return 0;
}
