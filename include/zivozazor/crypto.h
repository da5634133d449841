// zivozazor: encryption.
#ifndef ZIVOZAZOR_CRYPTO_H
#define ZIVOZAZOR_CRYPTO_H

#include <zivozazor/types.h>

// ---- ICE cipher and stored passwords ----
// ICE (64-bit blocks, 16 rounds) in ECB mode, needing no start-up; any number of threads may call these
// at once. Plain C names, so that programs in other languages can bind to them.
extern "C" {

// Encrypts inLen bytes of in into out (the same length; out may be in) under the first 8 bytes of key.
// A trailing partial block is encrypted whole and cut to its length, so it does not decrypt back: data
// that must come back is a whole number of 8-byte blocks. inLen <= 0 or a null pointer writes nothing.
// The key schedule is wiped before returning.
ZIVOZAZOR_API void ICEEncryptData(const BYTE *in, int inLen, BYTE *out, const BYTE *key);

// Decrypts as ICEEncryptData encrypts, with the same contract.
ZIVOZAZOR_API void ICEDecryptData(const BYTE *in, int inLen, BYTE *out, const BYTE *key);

// Turns a stored password (44 base64 characters holding 32 ICE-encrypted bytes, keyed by the first 8 bytes
// of the MD5 digest of login) back into text: writes at most 31 bytes and a terminator to decrypted (which
// holds 32 bytes), NUL-padded. Returns 1 when the text had that form, even if login is the wrong one (the
// result is then meaningless); 0 otherwise, or for a null argument, leaving decrypted untouched.
ZIVOZAZOR_API int DecryptPassword(const char *login, const char *encrypted, char *decrypted);

}  // extern "C"
// (end of ICE cipher and stored passwords)

#endif  // ZIVOZAZOR_CRYPTO_H
