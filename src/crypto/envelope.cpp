// The encrypted envelope: an 8-byte clear header, then the cipher text of (CRC-32, zero word, message).
#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "crypto/backend/backend.h"
#include "crypto/context.h"
#include "util/byteorder.h"
#include "util/crc32.h"

using zivozazor::detail::backend::KeyedCipher;
using zivozazor::detail::LoadBE16;
using zivozazor::detail::LoadBE32;
using zivozazor::detail::StoreBE16;
using zivozazor::detail::StoreBE32;

namespace {

constexpr size_t kEnvelopeHeader = 8;
constexpr size_t kPrefix = 8;  // CRC-32 and a zero word ahead of the message
constexpr size_t kMessageHeader = 16;
constexpr size_t kPaddingOffset = 2;
constexpr DWORD kMaxPadding = 7;
// The opener's step: its plain text, the cipher text it came from and the message placed from it stay in a
// core's second-level cache together (256 KiB at the least), so that a large envelope is not read back
// from memory for its checksum and its placing. Smaller steps measured no faster: the cipher dominates.
constexpr size_t kOpenStep = 64 * 1024;

// The context's keyed state for one direction, or one keyed now (owned by the caller through *own) for a
// context that was built without states.
const KeyedCipher *KeyedFor(DAZO_ENCRYPTION_CONTEXT *context, bool encrypt, KeyedCipher **own) {
  *own = nullptr;
  const KeyedCipher *keyed = encrypt ? context->encryptor : context->decryptor;
  if (keyed != nullptr) return keyed;
  *own = zivozazor::detail::backend::NewKeyedCipher(context->cipher, context->key, context->keyLength, context->iv,
                                           encrypt);
  return *own;
}

DAZO_MESSAGE *ExactCopy(const DAZO_MESSAGE *message, size_t size) {
  void *copy = std::malloc(size);
  if (copy != nullptr) std::memcpy(copy, message, size);
  return static_cast<DAZO_MESSAGE *>(copy);
}

// Restores a refused envelope whose first bytes the opener overwrote: its header, and the cipher text of
// the plain bytes decrypted so far (whole blocks, padding and all), which under the same key and IV is the
// cipher text they came from. Should memory run out for the cipher, the envelope keeps what was placed.
void PutBack(DAZO_ENCRYPTION_CONTEXT *context, const BYTE *header, const BYTE *plain, size_t plainLength,
             BYTE *envelope) {
  KeyedCipher *own;
  const KeyedCipher *keyed = KeyedFor(context, true, &own);
  if (keyed != nullptr) {
    zivozazor::detail::backend::EncryptWholeBlocks(*keyed, plain, plainLength, envelope + kEnvelopeHeader);
  }
  zivozazor::detail::backend::FreeKeyedCipher(own);
  std::memcpy(envelope, header, kEnvelopeHeader);
}

// Decrypts cipherLength bytes (whole blocks, more than a prefix and a message header) into plain in steps,
// checksumming each step and placing its part of the message over the envelope while the step is in
// cache. A step only overwrites cipher text already decrypted, and the chain is carried by
// the cipher, so the envelope stays readable ahead of the steps; a refusal after placing began puts the
// envelope back.
bool OpenInSteps(DAZO_ENCRYPTION_CONTEXT *context, const KeyedCipher &keyed, BYTE *bytes, size_t cipherLength,
                 size_t block, BYTE *plain) {
  zivozazor::detail::backend::ChainedDecryption steps(keyed);
  size_t done = 0;  // cipher text decrypted into plain so far
  auto nextStep = [&] {
    const size_t length = std::min(kOpenStep, cipherLength - done);
    if (!steps.Step(bytes + kEnvelopeHeader + done, length, plain + done)) return false;
    done += length;
    return true;
  };
  if (!nextStep()) return false;
  // The maker encrypts exactly the prefix and the message, and pads the last block: a well-formed envelope
  // decrypts to those and 1 to a block of padding bytes. Holding it to this refuses trailing blocks and
  // keeps the checksum within the bytes decrypted; the padding is checked once it is decrypted.
  const size_t inner = LoadBE32(plain + kPrefix + 4);
  if (inner < kMessageHeader || inner >= cipherLength - kPrefix || cipherLength - kPrefix - inner > block) {
    return false;
  }
  const size_t end = kPrefix + inner;
  BYTE header[kEnvelopeHeader];
  std::memcpy(header, bytes, kEnvelopeHeader);
  DWORD crc = 0;
  size_t placed = kPrefix;
  for (;;) {
    const size_t upTo = std::min(done, end);
    crc = zivozazor::detail::CopyWithCrc32(bytes + placed - kPrefix, plain + placed, upTo - placed, crc);
    placed = upTo;
    if (done == cipherLength) break;
    if (!nextStep()) {
      PutBack(context, header, plain, done, bytes);
      return false;
    }
  }
  if (zivozazor::detail::backend::UnpaddedLength(plain, cipherLength, block) == static_cast<long long>(end) &&
      crc == LoadBE32(plain)) {
    return true;
  }
  PutBack(context, header, plain, cipherLength, bytes);
  return false;
}

}  // namespace

DAZO_MESSAGE *DAZOEncryptMessage(DAZO_ENCRYPTION_CONTEXT *context, DAZO_MESSAGE *message) {
  if (context == nullptr || context == CONTEXT_PASS_THROUGH || message == nullptr) return nullptr;
  const size_t length = LoadBE32(&message->size);
  if (length < kMessageHeader) return nullptr;
  if (LoadBE16(&message->flags) & MSG_FLAG_DONT_ENCRYPT) return ExactCopy(message, length);
  if (context->cipher == CIPHER_AES_256_GCM) return zivozazor::detail::SealMessage(context, message, length);

  const int block = zivozazor::detail::backend::CipherBlockSize(context->cipher);
  if (block == 0) return nullptr;
  // Header, prefix, message and at most one block of padding, rounded up to 8: the size field must hold it.
  const QWORD bound = QWORD{kEnvelopeHeader} + kPrefix + length + static_cast<QWORD>(block);
  if (bound + kMaxPadding > 0xFFFFFFFFu) return nullptr;
  KeyedCipher *own;
  const KeyedCipher *keyed = KeyedFor(context, true, &own);
  if (keyed == nullptr) return nullptr;
  BYTE *envelope = static_cast<BYTE *>(std::malloc(static_cast<size_t>(bound + kMaxPadding)));
  if (envelope == nullptr) {
    zivozazor::detail::backend::FreeKeyedCipher(own);
    return nullptr;
  }

  BYTE prefix[kPrefix] = {0};
  const BYTE *plain = reinterpret_cast<const BYTE *>(message);
  StoreBE32(prefix, CalculateCRC32(plain, static_cast<DWORD>(length), 0));
  const long long cipherLength = zivozazor::detail::backend::CipherEncrypt(*keyed, prefix, kPrefix, plain, length,
                                                                  envelope + kEnvelopeHeader);
  zivozazor::detail::backend::FreeKeyedCipher(own);
  if (cipherLength < 0) {
    std::free(envelope);
    return nullptr;
  }
  size_t total = kEnvelopeHeader + static_cast<size_t>(cipherLength);
  const size_t padding = (8 - total % 8) % 8;
  std::memset(envelope + total, 0, padding);
  total += padding;
  StoreBE16(envelope, CMD_ENCRYPTED_MESSAGE);
  envelope[kPaddingOffset] = static_cast<BYTE>(padding);
  envelope[3] = 0;
  StoreBE32(envelope + 4, static_cast<DWORD>(total));
  return reinterpret_cast<DAZO_MESSAGE *>(envelope);
}

BOOL DAZODecryptMessage(DAZO_ENCRYPTION_CONTEXT *context, DAZO_MESSAGE *envelope, BYTE *decryptionBuffer) {
  if (context == nullptr || context == CONTEXT_PASS_THROUGH || envelope == nullptr) return FALSE;
  if (context->cipher == CIPHER_AES_256_GCM) return zivozazor::detail::OpenSealedMessage(context, envelope, decryptionBuffer);
  const int block = zivozazor::detail::backend::CipherBlockSize(context->cipher);
  if (block == 0) return FALSE;
  BYTE *bytes = reinterpret_cast<BYTE *>(envelope);
  // The receiver reads the size in host order after a failure too.
  const DWORD size = LoadBE32(&envelope->size);
  envelope->size = size;
  if (decryptionBuffer == nullptr) return FALSE;

  // Every length is checked before anything is read past the header: the cipher text must lie within the
  // envelope and be whole blocks holding at least the prefix, the message's header and one byte of padding.
  // Code and reserved byte are the envelope's own, so a damaged header is refused as well as damaged cipher
  // text.
  const DWORD padding = bytes[kPaddingOffset];
  if (LoadBE16(bytes) != CMD_ENCRYPTED_MESSAGE || bytes[3] != 0) return FALSE;
  if (padding > kMaxPadding || size < kEnvelopeHeader + padding) return FALSE;
  const size_t cipherLength = size - kEnvelopeHeader - padding;
  if (cipherLength < kPrefix + kMessageHeader + 1 || cipherLength % static_cast<size_t>(block) != 0) {
    return FALSE;
  }

  KeyedCipher *own;
  const KeyedCipher *keyed = KeyedFor(context, false, &own);
  if (keyed == nullptr) return FALSE;
  const bool opened = OpenInSteps(context, *keyed, bytes, cipherLength, static_cast<size_t>(block), decryptionBuffer);
  zivozazor::detail::backend::FreeKeyedCipher(own);
  return opened ? TRUE : FALSE;
}
