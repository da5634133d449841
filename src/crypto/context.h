// Making encryption contexts, shared by the session-key exchange and the tests that need a context of a
// known key.
#ifndef ZIVOZAZOR_SRC_CRYPTO_CONTEXT_H
#define ZIVOZAZOR_SRC_CRYPTO_CONTEXT_H

#include <zivozazor/crypto.h>

namespace zivozazor::detail {

// Key lengths the exchange makes, by cipher index (the cipher table's column).
constexpr int kSessionKeyLength[5] = {32, 32, 16, 24, 32};
constexpr int kSessionIvLength = 16;

// Which end of the key exchange a context belongs to. The chained ciphers ignore it; a sealed session
// keys each direction by it, so that an envelope cannot be reflected back to its sender.
enum class SessionRole { kRequester, kResponder };

// A context for cipher with a copy of keyLength key bytes and the 16 iv bytes, keyed in both directions
// for role when the cipher is available. Null when memory runs out or keyLength is not positive. Release
// with DestroyEncryptionContext.
DAZO_ENCRYPTION_CONTEXT *NewEncryptionContext(int cipher, const BYTE *key, int keyLength, const BYTE *iv,
                                              SessionRole role = SessionRole::kRequester);

// Keys the context's cipher in both directions from its fields; the states stay null when it cannot be
// keyed (an absent cipher, a short key), and the envelope then refuses the context.
void KeyEncryptionContext(DAZO_ENCRYPTION_CONTEXT *context, SessionRole role);

// The sealed envelope's half of KeyEncryptionContext: derives the two direction keys from the session key
// and IV and keys the sealing and opening states (null when that fails).
void KeySealedContext(DAZO_ENCRYPTION_CONTEXT *context, SessionRole role);

// The sealed envelope of message (length bytes, not MSG_FLAG_DONT_ENCRYPT), as DAZOEncryptMessage
// returns it; null when the context has no sealing state or memory runs out.
DAZO_MESSAGE *SealMessage(DAZO_ENCRYPTION_CONTEXT *context, const DAZO_MESSAGE *message, size_t length);

// Opens a sealed envelope as DAZODecryptMessage does, with the same results.
BOOL OpenSealedMessage(DAZO_ENCRYPTION_CONTEXT *context, DAZO_MESSAGE *envelope, BYTE *decryptionBuffer);

}  // namespace zivozazor::detail

#endif
