// Making encryption contexts, shared by the session-key exchange and the tests that need a context of a
// known key.
#ifndef ZIVOZAZOR_SRC_CRYPTO_CONTEXT_H
#define ZIVOZAZOR_SRC_CRYPTO_CONTEXT_H

#include <zivozazor/crypto.h>

namespace zivozazor::detail {

// Key lengths the exchange makes, by cipher index (the cipher table's column).
constexpr int kSessionKeyLength[4] = {32, 32, 16, 24};
constexpr int kSessionIvLength = 16;

// A context for cipher with a copy of keyLength key bytes and the 16 iv bytes, keyed in both directions
// when the cipher is available. Null when memory runs out or keyLength is not positive. Release with
// DestroyEncryptionContext.
DAZO_ENCRYPTION_CONTEXT *NewEncryptionContext(int cipher, const BYTE *key, int keyLength, const BYTE *iv);

// Keys the context's cipher in both directions from its fields; the states stay null when it cannot be
// keyed (an absent cipher, a short key), and the envelope then refuses the context.
void KeyEncryptionContext(DAZO_ENCRYPTION_CONTEXT *context);

}  // namespace zivozazor::detail

#endif
