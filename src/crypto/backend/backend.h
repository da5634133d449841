// The crypto library's seam: the only internal header behind which OpenSSL is called. Every other file of
// the library reaches digests, ciphers, RSA, random bytes, error texts and the secure wipe through it, so
// that providers, fetched algorithms and deprecation handling live in one place.
#ifndef ZIVOZAZOR_SRC_CRYPTO_BACKEND_BACKEND_H
#define ZIVOZAZOR_SRC_CRYPTO_BACKEND_BACKEND_H

#include <zivozazor/types.h>

#include <cstddef>

// The crypto library's RSA key, as the public crypto header names it (the same typedef OpenSSL makes).
typedef struct rsa_st RSA;
// A running cipher operation of the crypto library, as its headers name it.
struct evp_cipher_ctx_st;

namespace zivozazor::detail::backend {

// ---- Digests ----
enum class DigestKind { kMd5, kSha1 };

constexpr size_t kMd5Size = 16;
constexpr size_t kSha1Size = 20;

// Bytes in a digest of this kind.
constexpr size_t DigestSize(DigestKind kind) { return kind == DigestKind::kMd5 ? kMd5Size : kSha1Size; }

// Digest of size bytes (data may be null when size is 0) into out (DigestSize(kind) bytes). False only
// when the crypto library cannot allocate; out is then all zeros. Thread-safe.
bool DigestOnce(DigestKind kind, const void *data, size_t size, BYTE *out);

// A digest over data given in pieces. Each algorithm is fetched once per process. Not thread-safe: one
// object per digest. A context that could not be allocated fails every call.
class DigestContext {
 public:
  explicit DigestContext(DigestKind kind);
  ~DigestContext();
  DigestContext(const DigestContext &) = delete;
  DigestContext &operator=(const DigestContext &) = delete;

  // False when the context could not be set up or the update failed; later calls keep failing.
  bool Update(const void *data, size_t size);
  // Writes the digest to out and ends this context. False (out all zeros) after any failure.
  bool Final(BYTE *out);

 private:
  DigestKind m_kind;
  void *m_ctx;  // the crypto library's context; null after a failure
};

// ---- Memory ----
// Overwrites size bytes at p with zeros in a way the compiler cannot drop as a dead store; null or 0 does
// nothing.
void SecureWipe(void *p, size_t size);

// ---- Errors ----
// The crypto library's text for an error code, UTF-8, cut to fit size bytes and always terminated (size
// must be at least 1). Thread-safe; loads the library's error strings on first use.
void ErrorText(unsigned long code, char *text, size_t size);

// ---- Cipher table (indexes as the public CIPHER_ constants) ----

// Indexes 0 to 3 are the chained ciphers of the plain envelope; index 4 runs only sealed envelopes.
constexpr int kChainedCipherCount = 4;
constexpr int kSealedCipher = 4;
constexpr int kCipherCount = 5;

// Loads the providers the table needs, the error texts, and checks that the random generator is seeded.
// Idempotent and safe from any thread; every other function here starts the backend itself when needed.
void StartCipherBackend();

// Bits (1 << index) of the ciphers the crypto library can run here; fetched once per process.
DWORD AvailableCipherMask();

// Block size in bytes of an available chained cipher; 0 for an absent one or an index outside 0 to 3.
int CipherBlockSize(int cipher);

// A cipher keyed once in one direction, with the IV set. Any number of threads may use it at once: each
// message runs on a copy that the state lends and takes back, so that the next message only resets the
// IV. The copies belong to the state: freeing it wipes every copy of the key schedule, and no thread keeps
// one.
struct KeyedCipher;

// Keys chained cipher (0 to 3) with key (keyLength bytes) and the first bytes of the 16-byte iv that the cipher's IV takes.
// A cipher takes as many key bytes as its default key length (Blowfish: 16 of the 32 the exchange makes);
// a shorter key is refused. Null when the cipher is absent, the key is short, or memory runs out.
KeyedCipher *NewKeyedCipher(int cipher, const BYTE *key, int keyLength, const BYTE *iv, bool encrypt);
// Wipes and frees the state and its running copies; no thread may still be using it. Null is allowed.
void FreeKeyedCipher(KeyedCipher *keyed);

// Encrypts head then body (either length may be 0) as one stream on a copy of keyed, padding
// the last block. out has room for headLength + bodyLength + the block size. Returns the bytes written, or
// -1 (nothing useful in out).
long long CipherEncrypt(const KeyedCipher &keyed, const BYTE *head, size_t headLength, const BYTE *body,
                        size_t bodyLength, BYTE *out);

// Decrypts with a chained cipher in steps of whole blocks, the padding left to the caller, so that the
// caller can use each step while it is in cache. One object per message, on one thread.
class ChainedDecryption {
 public:
  // Takes a running copy of keyed (a state keyed for decrypting) whose chain starts from keyed's IV; ok()
  // is false when none could be had.
  explicit ChainedDecryption(const KeyedCipher &keyed);
  // Hands the copy back to keyed.
  ~ChainedDecryption();
  ChainedDecryption(const ChainedDecryption &) = delete;
  ChainedDecryption &operator=(const ChainedDecryption &) = delete;

  bool ok() const { return m_run != nullptr; }
  // Decrypts length bytes of in (whole blocks) into out, going on from the step before. False when the
  // length is not whole blocks or the cipher fails; the chain is then broken for later steps.
  bool Step(const BYTE *in, size_t length, BYTE *out);

 private:
  const KeyedCipher &m_keyed;
  evp_cipher_ctx_st *m_run;
  size_t m_block;
};

// The length of a decrypted text of whole blocks (length bytes, block the cipher's) without the padding
// its last block carries: n bytes of value n, 1 to block of them. -1 when the padding is malformed.
long long UnpaddedLength(const BYTE *plain, size_t length, size_t block);

// Encrypts length bytes of in (whole blocks) into out with a copy of keyed (a state keyed for encrypting),
// adding no padding: the cipher text that decrypting out as whole blocks started from. False when the
// length is not whole blocks or the cipher cannot run.
bool EncryptWholeBlocks(const KeyedCipher &keyed, const BYTE *in, size_t length, BYTE *out);

// ---- Sealed envelope: AES-256-GCM, one key per direction of a session ----

constexpr size_t kSealKeyLength = 32;
constexpr size_t kSealTagLength = 16;
// Four zero bytes, then the 64-bit counter big-endian: the key is a direction's own, so the counter
// alone keeps every nonce of the key unique.
constexpr size_t kSealNonceLength = 12;

// HKDF with SHA-256, extract then expand, of ikm under salt and info into out (outLength bytes, at most
// 255 * 32). False when the crypto library refuses; out is then all zeros. Thread-safe.
bool HkdfSha256(const BYTE *ikm, size_t ikmLength, const BYTE *salt, size_t saltLength, const BYTE *info,
                size_t infoLength, BYTE *out, size_t outLength);

// A direction keyed with key (kSealKeyLength bytes), sealing when seal and opening otherwise; mark is the
// envelope's byte naming the side that seals with this key. Null when the crypto library lacks AES-256-GCM
// or memory runs out. Any number of threads may use it at once; release it with FreeKeyedCipher.
KeyedCipher *NewSealedDirection(const BYTE *key, bool seal, BYTE mark);

// The mark given to NewSealedDirection; 0 for a state that is not a sealed direction.
BYTE SealedDirectionMark(const KeyedCipher &keyed);

// The next counter of a sealing direction, handed out once only in the life of the key. False when keyed
// does not seal or its 2^64 - 1 counters are spent. Thread-safe.
bool NextSealCounter(const KeyedCipher &keyed, QWORD *counter);

// Encrypts length bytes of in into out (room for length bytes; out may be in) under counter's nonce,
// authenticating aad as well, and writes the kSealTagLength-byte tag. False when keyed does not seal or
// the crypto library fails. Call with a counter from NextSealCounter only.
bool SealWithCounter(const KeyedCipher &keyed, QWORD counter, const BYTE *aad, size_t aadLength, const BYTE *in,
                     size_t length, BYTE *out, BYTE *tag);

// Decrypts length bytes of in into out (room for length bytes; out may be in) under counter's nonce and
// checks tag over aad and the cipher text. True only when the tag matches; after false, out holds bytes
// that must not be used. Does not mark the counter: see AcceptSealCounter.
bool OpenWithCounter(const KeyedCipher &keyed, QWORD counter, const BYTE *aad, size_t aadLength, const BYTE *in,
                     size_t length, const BYTE *tag, BYTE *out);

// How far behind the newest accepted counter an opening direction still accepts an unseen one. Threads
// sharing a connection seal in one order and may send in another; a writer that is descheduled between
// the two falls behind by what the others send meanwhile, which a thousand messages covers with room.
// Larger costs the bitmap (a bit per counter) and nothing else.
constexpr QWORD kReplayWindow = 1024;

// Records counter as accepted in an opening direction. False when keyed does not open, counter was
// accepted before, or it lies kReplayWindow or more behind the newest accepted one. Call only once the
// tag matched, so that a forged envelope cannot move the window. Thread-safe: of two threads accepting
// the same counter, one gets false.
bool AcceptSealCounter(const KeyedCipher &keyed, QWORD counter);

// ---- Random generator ----

// Fills size bytes from the crypto library's generator; false (out undefined) when it cannot.
bool RandomBytes(BYTE *out, size_t size);

// ---- RSA (OAEP padding for the session key, PKCS #1 DER for keys) ----

// Decodes a PKCS #1 RSAPublicKey from the start of der and stores in *used how many bytes it took. Null
// when the bytes are not one.
RSA *RsaDecodePublicKey(const BYTE *der, size_t length, size_t *used);
// Decodes a PKCS #1 RSAPrivateKey from the start of der (length bytes at most); null when there is none.
RSA *RsaDecodePrivateKey(const BYTE *der, size_t length);
// The DER RSAPublicKey of key's public part in a malloc'ed block stored in *der; returns its length, or 0
// (with *der null) on failure.
size_t RsaEncodePublicKey(RSA *key, BYTE **der);
// Bits in key's modulus; 0 for null.
int RsaModulusBits(RSA *key);
// Key's public exponent in *exponent; false when it is absent or needs more than 64 bits.
bool RsaPublicExponent(RSA *key, QWORD *exponent);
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

}  // namespace zivozazor::detail::backend

#endif  // ZIVOZAZOR_SRC_CRYPTO_BACKEND_BACKEND_H
