// The process-wide cipher mask, crypto start-up and the life of encryption contexts.
#include <zivozazor/crypto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "crypto/backend/backend.h"
#include "crypto/context.h"

namespace {

// Read by every thread that makes or answers a key request; written only by InitCryptoLib. Atomic so that
// a late InitCryptoLib is still not a data race.
std::atomic<DWORD> g_supportedCiphers{0x1F};

}  // namespace

BOOL InitCryptoLib(DWORD enabledCiphers) {
  // The crypto library's own allocator is malloc already, and it locks itself: the memory and locking
  // hooks have nothing left to do.
  zivozazor::detail::backend::StartCipherBackend();
  // An absent cipher is never announced: a peer that chose it would get a session whose every envelope
  // fails.
  g_supportedCiphers.fetch_and(enabledCiphers & zivozazor::detail::backend::AvailableCipherMask());
  return TRUE;
}

DWORD DAZOGetSupportedCiphers() { return g_supportedCiphers.load(); }

void DestroyEncryptionContext(DAZO_ENCRYPTION_CONTEXT *context) {
  if (context == nullptr || context == CONTEXT_PASS_THROUGH) return;
  zivozazor::detail::backend::FreeKeyedCipher(context->encryptor);
  zivozazor::detail::backend::FreeKeyedCipher(context->decryptor);
  if (context->key != nullptr && context->keyLength > 0) {
    zivozazor::detail::backend::SecureWipe(context->key, static_cast<size_t>(context->keyLength));
  }
  std::free(context->key);
  zivozazor::detail::backend::SecureWipe(context, sizeof *context);
  std::free(context);
}

namespace zivozazor::detail {

void KeyEncryptionContext(DAZO_ENCRYPTION_CONTEXT *context, SessionRole role) {
  if (context->cipher == CIPHER_AES_256_GCM) {
    KeySealedContext(context, role);
    return;
  }
  context->encryptor = backend::NewKeyedCipher(context->cipher, context->key, context->keyLength, context->iv, true);
  context->decryptor = backend::NewKeyedCipher(context->cipher, context->key, context->keyLength, context->iv, false);
}

DAZO_ENCRYPTION_CONTEXT *NewEncryptionContext(int cipher, const BYTE *key, int keyLength, const BYTE *iv,
                                              SessionRole role) {
  if (keyLength <= 0) return nullptr;
  auto *context = static_cast<DAZO_ENCRYPTION_CONTEXT *>(std::calloc(1, sizeof(DAZO_ENCRYPTION_CONTEXT)));
  if (context == nullptr) return nullptr;
  context->key = static_cast<BYTE *>(std::malloc(static_cast<size_t>(keyLength)));
  if (context->key == nullptr) {
    std::free(context);
    return nullptr;
  }
  context->cipher = cipher;
  context->keyLength = keyLength;
  if (key != nullptr) std::memcpy(context->key, key, static_cast<size_t>(keyLength));
  if (iv != nullptr) std::memcpy(context->iv, iv, sizeof context->iv);
  if (key != nullptr) KeyEncryptionContext(context, role);
  return context;
}

}  // namespace zivozazor::detail
