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

// The buffer's layout is public and fixed, so the two states it has besides "received bytes pending" are
// told apart by position values that no offset into data can take.
//
// A message in progress: a receive failed after its header was taken. Its bytes so far stay in the caller's
// message block; pending counts them, and data holds its header and whether it is being dropped, so that
// the next call goes on with it instead of reading its rest as a new message.
const DWORD kInProgress = 0xFFFFFFFF;
const DWORD kDroppingFlag = kHeaderSize;  // offset in data, after the saved header
// A lost stream: it can no longer be cut into messages, so every call fails until the buffer is reset.
const DWORD kLost = 0xFFFFFFFE;

// The message being received: its declared size, the bytes of it taken, and whether it is too large for
// the caller's block and read only to be dropped.
struct Progress {
  DWORD size;
  DWORD taken;
  bool dropping;
};

int MarkLost(DAZO_RECV_BUFFER *buffer) {
  buffer->pending = 0;
  buffer->position = kLost;
  return kFailed;
}

void Suspend(DAZO_RECV_BUFFER *buffer, const BYTE *message, const Progress &progress) {
  memcpy(buffer->data, message, kHeaderSize);
  buffer->data[kDroppingFlag] = progress.dropping ? 1 : 0;
  buffer->pending = progress.taken;
  buffer->position = kInProgress;
}

// The block must still begin with the header the message began with: another block would pass its old
// bytes off as the message, and there is no telling where the message's rest ends in the stream but here.
int Resume(DAZO_RECV_BUFFER *buffer, const BYTE *message, DWORD maxSize, Progress *progress) {
  const DWORD size = SizeField(buffer->data), taken = buffer->pending;
  if (memcmp(buffer->data, message, kHeaderSize) != 0 || taken < kHeaderSize || taken >= size) {
    return MarkLost(buffer);
  }
  // A smaller maxSize than the message began with means a smaller block: drop the rest, as for any
  // oversized message, whose header the block already holds.
  *progress = {size, taken, buffer->data[kDroppingFlag] != 0 || size > maxSize};
  buffer->pending = 0;
  buffer->position = 0;
  return 1;
}

// Step 2: at least a header's worth of bytes pending, starting at position. A failed receive keeps what
// was gathered, so that the next call goes on with it.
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
    if (received <= 0) return ReceiveFailure(received);
    buffer->pending += static_cast<DWORD>(received);
  }
  return 1;
}

// Steps 2 to 4: the header of a new message and whatever of it is at hand.
int Start(SOCKET socket, BYTE *target, DAZO_RECV_BUFFER *buffer, DWORD maxSize, DWORD timeout, Progress *progress) {
  if (buffer->pending == 0 && maxSize >= kChunk) {
    // Nothing pending and room for a whole chunk: receive straight into the caller's buffer, so that the
    // bytes of a large message are not copied through data; only what follows the message is moved there.
    // A smaller buffer goes through data, where one receive can bring many small messages at once.
    int received = RecvEx(socket, target, kChunk, 0, timeout);
    if (received <= 0) return ReceiveFailure(received);
    DWORD got = static_cast<DWORD>(received);
    buffer->position = 0;
    if (got < kHeaderSize) {
      memcpy(buffer->data, target, got);
      buffer->pending = got;
    } else {
      DWORD size = SizeField(target);
      if (size < kHeaderSize) return MarkLost(buffer);
      DWORD taken = got < size ? got : size;
      buffer->pending = got - taken;
      memcpy(buffer->data, target + taken, buffer->pending);
      *progress = {size, taken, size > maxSize};
      return 1;
    }
  }
  int gathered = GatherHeader(socket, buffer, timeout);
  if (gathered != 1) return gathered;

  BYTE *pending = buffer->data + buffer->position;
  DWORD size = SizeField(pending);
  if (size < kHeaderSize) return MarkLost(buffer);
  bool dropping = size > maxSize;
  DWORD taken = buffer->pending < size ? buffer->pending : size;
  memcpy(target, pending, dropping ? kHeaderSize : taken);
  buffer->pending -= taken;
  buffer->position = buffer->pending == 0 ? 0 : buffer->position + taken;
  *progress = {size, taken, dropping};
  return 1;
}

// Step 5: the rest of a message after the pending bytes ran out. Bytes of a kept message go straight
// into the caller's buffer, never past its end, which saves copying each through data; a dropped one is
// read through data, keeping the bytes of the next message that follow it. Nothing is pending while this
// runs, and bytes of the next message become pending only once the message is whole.
int ReceiveRest(SOCKET socket, BYTE *message, Progress *progress, DAZO_RECV_BUFFER *buffer, DWORD timeout) {
  while (progress->taken < progress->size) {
    DWORD wanted = progress->size - progress->taken;
    if (!progress->dropping) {
      int received = RecvEx(socket, message + progress->taken, wanted < kChunk ? wanted : kChunk, 0, timeout);
      if (received <= 0) return ReceiveFailure(received);
      progress->taken += static_cast<DWORD>(received);
      continue;
    }
    int received = RecvEx(socket, buffer->data, kChunk, 0, timeout);
    if (received <= 0) return ReceiveFailure(received);
    DWORD got = static_cast<DWORD>(received);
    DWORD used = wanted < got ? wanted : got;
    progress->taken += used;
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
  if (buffer->position == kLost) return kFailed;

  BYTE *target = reinterpret_cast<BYTE *>(message);
  Progress progress;
  int started;
  if (buffer->position == kInProgress) {
    started = Resume(buffer, target, maxSize, &progress);
  } else {
    if (buffer->pending > kChunk || buffer->position > kChunk - buffer->pending) {
      buffer->pending = 0;  // not a buffer this function left behind: start afresh
      buffer->position = 0;
    }
    started = Start(socket, target, buffer, maxSize, timeout, &progress);
  }
  if (started != 1) return started;

  if (progress.taken < progress.size) {
    int rest = ReceiveRest(socket, target, &progress, buffer, timeout);
    if (rest != 1) {
      Suspend(buffer, target, progress);
      return rest;
    }
  }
  if (progress.dropping) return kOversized;
  if (CodeField(target) != CMD_ENCRYPTED_MESSAGE) return static_cast<int>(progress.size);
  return OpenEnvelope(message, progress.size, context, decryptionBuffer);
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
