// The encrypted envelope: an 8-byte clear header, then the cipher text of (CRC-32, zero word, message).
#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

#include <cstdlib>
#include <cstring>

#include "crypto/backend/backend.h"
#include "crypto/context.h"
#include "util/byteorder.h"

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
  // envelope and be whole blocks, at least one. Code and reserved byte are the envelope's own, so a damaged
  // header is refused as well as damaged cipher text.
  const DWORD padding = bytes[kPaddingOffset];
  if (LoadBE16(bytes) != CMD_ENCRYPTED_MESSAGE || bytes[3] != 0) return FALSE;
  if (padding > kMaxPadding || size < kEnvelopeHeader + padding) return FALSE;
  const size_t cipherLength = size - kEnvelopeHeader - padding;
  if (cipherLength == 0 || cipherLength % static_cast<size_t>(block) != 0) return FALSE;

  KeyedCipher *own;
  const KeyedCipher *keyed = KeyedFor(context, false, &own);
  if (keyed == nullptr) return FALSE;
  const long long decrypted =
      zivozazor::detail::backend::CipherDecrypt(*keyed, bytes + kEnvelopeHeader, cipherLength, decryptionBuffer);
  zivozazor::detail::backend::FreeKeyedCipher(own);
  if (decrypted < static_cast<long long>(kPrefix + kMessageHeader)) return FALSE;

  // The maker encrypts exactly the prefix and the message, so a well-formed envelope decrypts, padding
  // included, to exactly that. Holding it to this refuses trailing blocks and a damaged last block (which
  // may be all padding), and keeps the checksum within the bytes actually decrypted.
  const size_t inner = LoadBE32(decryptionBuffer + kPrefix + 4);
  if (inner < kMessageHeader || inner != static_cast<size_t>(decrypted) - kPrefix) return FALSE;
  if (CalculateCRC32(decryptionBuffer + kPrefix, static_cast<DWORD>(inner), 0) != LoadBE32(decryptionBuffer)) {
    return FALSE;
  }
  std::memcpy(bytes, decryptionBuffer + kPrefix, inner);
  return TRUE;
}
