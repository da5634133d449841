// The sealed envelope: AES-256-GCM under a key of its own for each direction of a session, a counter for
// nonce, the clear header authenticated, and each counter accepted once.
#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>

#include "crypto/backend/backend.h"
#include "crypto/context.h"
#include "util/byteorder.h"

namespace zivozazor::detail {

namespace {

using backend::KeyedCipher;

// Code, a zero padding count, the sealer's mark, size, then the 64-bit counter; all of it is the
// additional data the tag covers.
constexpr size_t kSealedHeader = 16;
constexpr size_t kMarkOffset = 3;
constexpr size_t kCounterOffset = 8;
constexpr size_t kMessageHeader = 16;

// Byte 3 of a sealed envelope: which end sealed it. A plain envelope holds 0 there.
constexpr BYTE kSealedByRequester = 0x01;
constexpr BYTE kSealedByResponder = 0x02;

// HKDF-SHA-256 info of each direction's key; the salt is the session IV, the input key the session key.
constexpr char kRequesterToResponder[] = "VADE sealed envelope: requester to responder";
constexpr char kResponderToRequester[] = "VADE sealed envelope: responder to requester";

bool DeriveDirectionKey(const DAZO_ENCRYPTION_CONTEXT *context, const char *label, size_t labelLength, BYTE *out) {
  return backend::HkdfSha256(context->key, static_cast<size_t>(context->keyLength), context->iv, sizeof context->iv,
                             reinterpret_cast<const BYTE *>(label), labelLength, out, backend::kSealKeyLength);
}

}  // namespace

void KeySealedContext(DAZO_ENCRYPTION_CONTEXT *context, SessionRole role) {
  if (context->key == nullptr || context->keyLength != kSessionKeyLength[CIPHER_AES_256_GCM]) return;
  BYTE toResponder[backend::kSealKeyLength], toRequester[backend::kSealKeyLength];
  const bool derived =
      DeriveDirectionKey(context, kRequesterToResponder, sizeof kRequesterToResponder - 1, toResponder) &&
      DeriveDirectionKey(context, kResponderToRequester, sizeof kResponderToRequester - 1, toRequester);
  if (derived) {
    const bool requester = role == SessionRole::kRequester;
    context->encryptor = backend::NewSealedDirection(requester ? toResponder : toRequester, true,
                                                     requester ? kSealedByRequester : kSealedByResponder);
    context->decryptor = backend::NewSealedDirection(requester ? toRequester : toResponder, false,
                                                     requester ? kSealedByResponder : kSealedByRequester);
  }
  // Half a session is no session: a context that can only seal or only open refuses both.
  if (context->encryptor == nullptr || context->decryptor == nullptr) {
    backend::FreeKeyedCipher(context->encryptor);
    backend::FreeKeyedCipher(context->decryptor);
    context->encryptor = context->decryptor = nullptr;
  }
  backend::SecureWipe(toResponder, sizeof toResponder);
  backend::SecureWipe(toRequester, sizeof toRequester);
}

DAZO_MESSAGE *SealMessage(DAZO_ENCRYPTION_CONTEXT *context, const DAZO_MESSAGE *message, size_t length) {
  const KeyedCipher *keyed = context->encryptor;
  if (keyed == nullptr) return nullptr;
  const QWORD total = QWORD{kSealedHeader} + length + backend::kSealTagLength;
  if (total > 0xFFFFFFFFu) return nullptr;
  BYTE *envelope = static_cast<BYTE *>(std::malloc(static_cast<size_t>(total)));
  if (envelope == nullptr) return nullptr;
  QWORD counter = 0;
  if (!backend::NextSealCounter(*keyed, &counter)) {
    std::free(envelope);
    return nullptr;
  }
  StoreBE16(envelope, CMD_ENCRYPTED_MESSAGE);
  envelope[2] = 0;
  envelope[kMarkOffset] = backend::SealedDirectionMark(*keyed);
  StoreBE32(envelope + 4, static_cast<DWORD>(total));
  StoreBE64(envelope + kCounterOffset, counter);
  BYTE *cipherText = envelope + kSealedHeader;
  if (!backend::SealWithCounter(*keyed, counter, envelope, kSealedHeader, reinterpret_cast<const BYTE *>(message),
                                length, cipherText, cipherText + length)) {
    std::free(envelope);
    return nullptr;
  }
  return reinterpret_cast<DAZO_MESSAGE *>(envelope);
}

BOOL OpenSealedMessage(DAZO_ENCRYPTION_CONTEXT *context, DAZO_MESSAGE *envelope, BYTE *decryptionBuffer) {
  const KeyedCipher *keyed = context->decryptor;
  if (keyed == nullptr) return FALSE;
  BYTE *bytes = reinterpret_cast<BYTE *>(envelope);
  const DWORD size = LoadBE32(&envelope->size);
  // The additional data is the header as it came, size in network order, taken before the size field is
  // turned to host order as every failed opening leaves it.
  BYTE header[kSealedHeader];
  const bool whole = size >= kSealedHeader + kMessageHeader + backend::kSealTagLength;
  if (whole) std::memcpy(header, bytes, sizeof header);
  envelope->size = size;
  if (!whole || decryptionBuffer == nullptr) return FALSE;

  // An envelope carrying this end's own mark was sealed here: reflected back, it is refused before its tag
  // is checked (and would fail that too, under the other direction's key).
  if (LoadBE16(header) != CMD_ENCRYPTED_MESSAGE || header[2] != 0 ||
      header[kMarkOffset] != backend::SealedDirectionMark(*keyed)) {
    return FALSE;
  }
  const QWORD counter = LoadBE64(header + kCounterOffset);
  const size_t inner = size - kSealedHeader - backend::kSealTagLength;
  if (!backend::OpenWithCounter(*keyed, counter, header, sizeof header, bytes + kSealedHeader, inner,
                                bytes + kSealedHeader + inner, decryptionBuffer)) {
    return FALSE;
  }
  // The sealer seals exactly one message; an authentic envelope holding anything else came from a broken
  // sealer and is refused like any other. The counter is taken only now, so that forgeries cannot use it up.
  if (LoadBE32(decryptionBuffer + 4) != inner || !backend::AcceptSealCounter(*keyed, counter)) return FALSE;
  std::memcpy(bytes, decryptionBuffer, inner);
  return TRUE;
}

}  // namespace zivozazor::detail
