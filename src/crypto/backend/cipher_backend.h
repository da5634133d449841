// The crypto library seen from the envelope and the session-key exchange: the cipher table, keyed cipher
// states, the random generator and RSA. Only the files beside this one include the crypto library's
// headers; everything above them calls these functions.
#ifndef ZIVOZAZOR_SRC_CRYPTO_BACKEND_CIPHER_BACKEND_H
#define ZIVOZAZOR_SRC_CRYPTO_BACKEND_CIPHER_BACKEND_H

#include <zivozazor/crypto.h>

#include <cstddef>

namespace zivozazor::detail {

// ---- Cipher table (indexes 0 to 3 as the public CIPHER_ constants) ----

// Loads the providers the table needs, the error texts, and checks that the random generator is seeded.
// Idempotent and safe from any thread; every other function here starts the backend itself when needed.
void StartCipherBackend();

// Bits (1 << index) of the ciphers the crypto library can run here; fetched once per process.
DWORD AvailableCipherMask();

// Block size in bytes of an available cipher; 0 for an absent one or an index outside 0 to 3.
int CipherBlockSize(int cipher);

// A cipher keyed once in one direction, with the IV set. Never changed after it is made, so any number of
// threads may read it at once: each message runs on its own copy.
struct KeyedCipher;

// Keys cipher with key (keyLength bytes) and the first bytes of the 16-byte iv that the cipher's IV takes.
// A cipher takes as many key bytes as its default key length (Blowfish: 16 of the 32 the exchange makes);
// a shorter key is refused. Null when the cipher is absent, the key is short, or memory runs out.
KeyedCipher *NewKeyedCipher(int cipher, const BYTE *key, int keyLength, const BYTE *iv, bool encrypt);
// Null is allowed.
void FreeKeyedCipher(KeyedCipher *keyed);

// Encrypts head then body (either length may be 0) as one stream with a private copy of keyed, padding
// the last block. out has room for headLength + bodyLength + the block size. Returns the bytes written, or
// -1 (nothing useful in out).
long long CipherEncrypt(const KeyedCipher &keyed, const BYTE *head, size_t headLength, const BYTE *body,
                        size_t bodyLength, BYTE *out);

// Decrypts length bytes of in into out (room for length bytes) with a private copy of keyed. Returns the
// plain bytes, or -1 when the cipher cannot run or the last block's padding is malformed.
long long CipherDecrypt(const KeyedCipher &keyed, const BYTE *in, size_t length, BYTE *out);

// ---- Random generator and wiping ----

// Fills size bytes from the crypto library's generator; false (out undefined) when it cannot.
bool RandomBytes(BYTE *out, size_t size);

// Overwrites size bytes with zeros in a way the compiler cannot drop; null or 0 does nothing.
void WipeSecret(void *data, size_t size);

// ---- RSA (OAEP padding for the session key, PKCS #1 DER for keys) ----

// Decodes a PKCS #1 RSAPublicKey from the start of der and stores in *used how many bytes it took. Null
// when the bytes are not one.
RSA *RsaDecodePublicKey(const BYTE *der, size_t length, size_t *used);
// Decodes a PKCS #1 RSAPrivateKey from the start of der (length bytes at most); null when there is none.
RSA *RsaDecodePrivateKey(const BYTE *der, size_t length);
// The DER RSAPublicKey of key's public part in a malloc'ed block stored in *der; returns its length, or 0
// (with *der null) on failure.
size_t RsaEncodePublicKey(RSA *key, BYTE **der);
// Size of key's modulus in bytes: the room an encryption, decryption or signature output needs. 0 for null.
int RsaSize(RSA *key);
// Encrypts with the public part, OAEP padding. Returns the output length (RsaSize), or -1 when the input
// is too long for the key or the key is unusable.
int RsaEncryptOaep(RSA *key, const BYTE *in, int length, BYTE *out);
// Decrypts with the private part, OAEP padding; out has RsaSize bytes. Returns the plain length, or -1.
int RsaDecryptOaep(RSA *key, const BYTE *in, int length, BYTE *out);
// PKCS #1 v1.5 signature of the SHA-1 digest of data, most significant byte first, into out (room for
// outSize bytes). Returns the signature length, or -1 when the key cannot sign or out is too small.
int RsaSignSha1(RSA *key, const BYTE *data, size_t length, BYTE *out, size_t outSize);
// Null is allowed.
void RsaFree(RSA *key);

}  // namespace zivozazor::detail

#endif
