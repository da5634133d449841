#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

namespace {

const DWORD kHeaderSize = sizeof(DAZO_MESSAGE);
const DWORD kChunk = sizeof(DAZO_RECV_BUFFER::data);

// The receiver's results other than a message size.
const int kClosed = 0;
const int kFailed = -1;
const int kOversized = 1;
const int kUndecryptable = 2;
const int kTimedOut = 3;

// RecvEx's result as the receiver reports it; positive counts pass through.
int ReceiveFailure(int received) { return received == 0 ? kClosed : received == -2 ? kTimedOut : kFailed; }

DWORD SizeField(const BYTE *header) {
  DWORD size;
  memcpy(&size, header + 4, sizeof(size));
  return ntohl(size);
}

WORD CodeField(const BYTE *header) {
  WORD code;
  memcpy(&code, header, sizeof(code));
  return ntohs(code);
}

// Step 2: at least a header's worth of bytes pending, starting at position.
int GatherHeader(SOCKET socket, DAZO_RECV_BUFFER *buffer, DWORD timeout) {
  if (buffer->pending == 0) {
    buffer->position = 0;
    int received = RecvEx(socket, buffer->data, kChunk, 0, timeout);
    if (received <= 0) return ReceiveFailure(received);
    buffer->pending = static_cast<DWORD>(received);
  }
  while (buffer->pending < kHeaderSize) {
    memmove(buffer->data, buffer->data + buffer->position, buffer->pending);
    buffer->position = 0;
    int received = RecvEx(socket, buffer->data + buffer->pending, kChunk - buffer->pending, 0, timeout);
    if (received <= 0) {
      // The partial header is lost with the call, as any partly taken message is.
      buffer->pending = 0;
      return ReceiveFailure(received);
    }
    buffer->pending += static_cast<DWORD>(received);
  }
  return 1;
}

// Steps 5: the rest of a message after the pending bytes ran out. Bytes of a kept message go straight
// into the caller's buffer, never past its end, which saves copying each through data; an oversized one
// is read through data and dropped, keeping the bytes of the next message that follow it.
int ReceiveRest(SOCKET socket, BYTE *message, DWORD size, DWORD taken, bool oversized, DAZO_RECV_BUFFER *buffer,
                DWORD timeout) {
  while (taken < size) {
    DWORD wanted = size - taken;
    if (!oversized) {
      int received = RecvEx(socket, message + taken, wanted < kChunk ? wanted : kChunk, 0, timeout);
      if (received <= 0) return ReceiveFailure(received);
      taken += static_cast<DWORD>(received);
      continue;
    }
    int received = RecvEx(socket, buffer->data, kChunk, 0, timeout);
    if (received <= 0) return ReceiveFailure(received);
    DWORD got = static_cast<DWORD>(received);
    DWORD used = wanted < got ? wanted : got;
    taken += used;
    if (used < got) {
      buffer->position = used;
      buffer->pending = got - used;
    }
  }
  return 1;
}

int OpenEnvelope(DAZO_MESSAGE *message, DWORD size, DAZO_ENCRYPTION_CONTEXT **context, BYTE *decryptionBuffer) {
  DAZO_ENCRYPTION_CONTEXT *handle = context != nullptr ? *context : nullptr;
  if (handle == nullptr) return kUndecryptable;
  if (handle == CONTEXT_PASS_THROUGH) return static_cast<int>(size);
  if (decryptionBuffer == nullptr) return kUndecryptable;
  if (!DAZODecryptMessage(handle, message, decryptionBuffer)) return kUndecryptable;
  DWORD inner = SizeField(reinterpret_cast<const BYTE *>(message));
  // An inner size that could pass for another result, or that claims more than the envelope held, is as
  // unusable as a failed checksum.
  if (inner < kHeaderSize || inner > size) return kUndecryptable;
  return static_cast<int>(inner);
}

}  // namespace

extern "C" {

int RecvVADEMessage(SOCKET socket, DAZO_MESSAGE *message, DAZO_RECV_BUFFER *buffer, DWORD maxSize,
                    DAZO_ENCRYPTION_CONTEXT **context, BYTE *decryptionBuffer, DWORD timeout) {
  if (buffer == nullptr) return kFailed;
  if (message == nullptr) {
    buffer->pending = 0;
    buffer->position = 0;
    return 0;
  }
  // The oversized answer is the header itself, so the caller's buffer must hold one; sizes must also fit
  // the int result.
  if (maxSize < kHeaderSize || maxSize > 0x7FFFFFFF) return kFailed;
  if (buffer->pending > kChunk || buffer->position > kChunk - buffer->pending) {
    buffer->pending = 0;  // not a buffer this function left behind: start afresh
    buffer->position = 0;
  }

  BYTE *target = reinterpret_cast<BYTE *>(message);
  DWORD size = 0, taken = 0;
  bool oversized = false;
  bool haveHeader = false;
  if (buffer->pending == 0 && maxSize >= kChunk) {
    // Nothing pending and room for a whole chunk: receive straight into the caller's buffer, so that the
    // bytes of a large message are not copied through data; only what follows the message is moved there.
    // A smaller buffer goes through data, where one receive can bring many small messages at once.
    int received = RecvEx(socket, target, kChunk, 0, timeout);
    if (received <= 0) return ReceiveFailure(received);
    DWORD got = static_cast<DWORD>(received);
    if (got >= kHeaderSize) {
      size = SizeField(target);
      if (size < kHeaderSize) return kFailed;  // such a stream cannot be cut into messages any more
      oversized = size > maxSize;
      taken = got < size ? got : size;
      buffer->position = 0;
      buffer->pending = got - taken;
      memcpy(buffer->data, target + taken, buffer->pending);
      haveHeader = true;
    } else {
      memcpy(buffer->data, target, got);
      buffer->position = 0;
      buffer->pending = got;
    }
  }
  if (!haveHeader) {
    int gathered = GatherHeader(socket, buffer, timeout);
    if (gathered != 1) return gathered;

    BYTE *pending = buffer->data + buffer->position;
    size = SizeField(pending);
    if (size < kHeaderSize) {
      // Such a stream cannot be cut into messages any more; its owner must close it.
      buffer->pending = 0;
      buffer->position = 0;
      return kFailed;
    }
    oversized = size > maxSize;
    if (oversized) memcpy(target, pending, kHeaderSize);

    taken = buffer->pending < size ? buffer->pending : size;
    if (!oversized) memcpy(target, pending, taken);
    buffer->pending -= taken;
    buffer->position = buffer->pending == 0 ? 0 : buffer->position + taken;
  }

  if (taken < size) {
    int rest = ReceiveRest(socket, target, size, taken, oversized, buffer, timeout);
    if (rest != 1) return rest;
  }
  if (oversized) return kOversized;
  if (CodeField(target) != CMD_ENCRYPTED_MESSAGE) return static_cast<int>(size);
  return OpenEnvelope(message, size, context, decryptionBuffer);
}

DAZO_MESSAGE *CreateRawVADEMessage(WORD code, DWORD id, WORD flags, DWORD dataSize, const void *data,
                                   DAZO_MESSAGE *buffer) {
  const DWORD padding = (8 - dataSize % 8) % 8;
  if (dataSize > 0xFFFFFFFFu - kHeaderSize - 8) return nullptr;  // the size field could not hold it
  DAZO_MESSAGE *message = buffer;
  if (message == nullptr) {
    message = static_cast<DAZO_MESSAGE *>(malloc(static_cast<size_t>(dataSize) + kHeaderSize + 8));
    if (message == nullptr) return nullptr;
  }
  message->code = htons(code);
  message->flags = htons(static_cast<WORD>(flags | MSG_FLAG_BINARY));
  message->size = htonl(kHeaderSize + dataSize + padding);
  message->id = htonl(id);
  message->count = htonl(dataSize);
  BYTE *payload = reinterpret_cast<BYTE *>(message) + kHeaderSize;
  if (dataSize > 0) {
    if (data != nullptr) {
      memcpy(payload, data, dataSize);
    } else {
      memset(payload, 0, dataSize);
    }
  }
  // Padding goes out on the wire; zero it rather than leak whatever the block held.
  memset(payload + dataSize, 0, padding);
  return message;
}

}  // extern "C"
