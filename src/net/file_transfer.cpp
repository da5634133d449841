#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

namespace {

const DWORD kFileChunk = 32768;
const DWORD kHeaderSize = sizeof(DAZO_MESSAGE);

// Sends one whole message, in clear or as its envelope. False when the envelope cannot be made or the
// send fails.
bool SendMessage(SOCKET socket, DAZO_MESSAGE *message, DAZO_ENCRYPTION_CONTEXT *context) {
  if (context == nullptr) return SendEx(socket, message, ntohl(message->size), 0) > 0;
  DAZO_MESSAGE *envelope = DAZOEncryptMessage(context, message);
  if (envelope == nullptr) return false;
  bool sent = SendEx(socket, envelope, ntohl(envelope->size), 0) > 0;
  free(envelope);
  return sent;
}

bool Position(std::FILE *file, long offset) {
  return offset >= 0 ? fseek(file, offset, SEEK_SET) == 0 : fseek(file, offset, SEEK_END) == 0;
}

// Sends the file from where it stands; false at the first read or send that fails.
bool SendChunks(SOCKET socket, DWORD id, std::FILE *file, DAZO_ENCRYPTION_CONTEXT *context,
                void (*progress)(INT64, void *), void *callbackArg, DAZO_MESSAGE *message) {
  BYTE *payload = reinterpret_cast<BYTE *>(message) + kHeaderSize;
  INT64 total = 0;
  for (;;) {
    size_t n = fread(payload, 1, kFileChunk, file);
    if (ferror(file)) return false;
    WORD flags = MSG_FLAG_BINARY;
    if (n < kFileChunk) flags |= MSG_FLAG_END_OF_FILE;
    CreateRawVADEMessage(CMD_FILE_DATA, id, flags, static_cast<DWORD>(n), payload, message);
    if (!SendMessage(socket, message, context)) return false;
    total += static_cast<INT64>(n);
    if (progress != nullptr) progress(total, callbackArg);
    if (n < kFileChunk) return true;
  }
}

}  // namespace

extern "C" {

BOOL SendFileOverVADE(SOCKET socket, DWORD id, const char *path, DAZO_ENCRYPTION_CONTEXT *context, long offset,
                      void (*progress)(INT64 bytesSent, void *arg), void *callbackArg) {
  // Pass-through has no key to make envelopes with; sending in clear would silently drop the encryption.
  bool sent = false;
  if (context != CONTEXT_PASS_THROUGH) {
    std::FILE *file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file != nullptr) {
      DAZO_MESSAGE *message = static_cast<DAZO_MESSAGE *>(malloc(kHeaderSize + kFileChunk + 8));
      if (message != nullptr && Position(file, offset)) {
        sent = SendChunks(socket, id, file, context, progress, callbackArg, message);
      }
      free(message);
      fclose(file);
    }
  }
  if (sent) return TRUE;
  DAZO_MESSAGE abort;
  CreateRawVADEMessage(CMD_ABORT_FILE_TRANSFER, id, MSG_FLAG_BINARY, 0, nullptr, &abort);
  if (context != CONTEXT_PASS_THROUGH) SendMessage(socket, &abort, context);
  return FALSE;
}

}  // extern "C"
