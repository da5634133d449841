/// \file
/// \brief zivozazor: encryption.
///
/// Session keys agreed through an RSA key request and answer, message envelopes under the agreed cipher,
/// and the ICE cipher of stored passwords. InitCryptoLib runs once before threads encrypt; after that
/// every function may be called from any thread, a context shared by any number of them while it lives.
/// Nothing here is async-signal-safe.
#ifndef ZIVOZAZOR_CRYPTO_H
#define ZIVOZAZOR_CRYPTO_H

#include <zivozazor/types.h>

class DAZOMessage;
struct DAZO_MESSAGE;
namespace zivozazor::detail::backend {
struct KeyedCipher;
}
/// The crypto library's RSA key, declared as the crypto library declares it, so that this header needs none
/// of its headers. Callers treat it as opaque and release the keys LoadRSAKeys gives with ReleaseRSAKeys,
/// so that a program needs neither the crypto library's headers nor a link with it.
typedef struct rsa_st RSA;

/// \name Cipher registry and crypto start-up
///@{

/// Cipher indexes; the bit of index i in a cipher mask is 1 << i. A responder chooses
/// CIPHER_AES_256_GCM whenever both masks have it, and otherwise the lowest index both have, so a
/// requester that does not announce bit 0x10 gets exactly the chained cipher it always got (0x0F gives
/// CIPHER_AES_256).
constexpr int CIPHER_AES_256 = 0;   ///< 32-byte key, 16-byte block, CBC
constexpr int CIPHER_BLOWFISH = 1;  ///< 32-byte key of which the first 16 key the cipher, 8-byte block, CBC
constexpr int CIPHER_IDEA = 2;      ///< 16-byte key, 8-byte block, CBC; absent where the crypto library lacks it
constexpr int CIPHER_3DES = 3;      ///< 24-byte key (three independent DES keys), 8-byte block, CBC
/// Sealed envelopes: AES-256-GCM under a key per direction derived from the 32-byte session key, each
/// envelope authenticated, numbered, accepted once and only by the other end. Absent where the crypto
/// library lacks AES-256-GCM.
constexpr int CIPHER_AES_256_GCM = 4;

/// The cipher, key and IV of one connection. Make contexts with SetupEncryptionContext and release them with
/// DestroyEncryptionContext; any number of threads may use one at once while it lives. A sealed context
/// (CIPHER_AES_256_GCM) also counts what it seals and opens, behind encryptor and decryptor, and knows
/// which end of the exchange it belongs to: only SetupEncryptionContext makes a usable one.
struct DAZO_ENCRYPTION_CONTEXT {
  int cipher;     ///< index as above
  BYTE *key;      ///< keyLength bytes, owned by the context
  int keyLength;  ///< bytes at key
  BYTE iv[16];    ///< the session IV; a cipher with an 8-byte block uses the first 8
  /// The cipher keyed once per direction, so that a message only copies a ready key schedule. Null in a
  /// context built by other means (zeroed): each message then keys the cipher itself.
  zivozazor::detail::backend::KeyedCipher *encryptor;
  zivozazor::detail::backend::KeyedCipher *decryptor;  ///< as encryptor, for the other direction
};

/// The handle value of a connection that passes envelopes on unopened: all ones, never an object's address.
#define CONTEXT_PASS_THROUGH (reinterpret_cast<DAZO_ENCRYPTION_CONTEXT *>(~static_cast<uintptr_t>(0)))

/// Prepares the crypto library (providers, error texts, random seed) and narrows the process's
/// supported-cipher mask to enabledCiphers and to the ciphers the crypto library has. Call before threads
/// use encryption; calling again can only remove bits. Always TRUE.
ZIVOZAZOR_API BOOL InitCryptoLib(DWORD enabledCiphers);

/// The supported-cipher mask: 0x1F until InitCryptoLib narrows it. Any thread.
ZIVOZAZOR_API DWORD DAZOGetSupportedCiphers();

/// Wipes and releases the key and the context; null and CONTEXT_PASS_THROUGH are left alone. No thread may
/// still be using the context.
ZIVOZAZOR_API void DestroyEncryptionContext(DAZO_ENCRYPTION_CONTEXT *context);
///@}

/// \name Session keys
///@{

/// Results of SetupEncryptionContext, also carried by a key answer in VID_RESULT_CODE.
constexpr DWORD RC_SUCCESS = 0;
constexpr DWORD RC_UNEXPECTED_MESSAGE = 28;  ///< neither a key request nor a key answer
constexpr DWORD RC_NO_CIPHERS = 42;          ///< no cipher in common, or an answer naming one we cannot run
constexpr DWORD RC_INVALID_PUBLIC_KEY = 43;  ///< the request's public key cannot be decoded or used
constexpr DWORD RC_INVALID_SESSION_KEY = 44;  ///< the answer's key or IV does not decrypt to what it announces

/// Variables of the exchange.
constexpr DWORD VID_RESULT_CODE = 28;        ///< DT_INT32
constexpr DWORD VID_SUPPORTED_CIPHERS = 122;  ///< DT_INT32: the requester's cipher mask
constexpr DWORD VID_PUBLIC_KEY = 154;        ///< DT_BINARY: DER PKCS #1 RSAPublicKey
constexpr DWORD VID_SESSION_KEY = 155;       ///< DT_BINARY: the key, RSA-OAEP encrypted
constexpr DWORD VID_CIPHER = 156;            ///< DT_INT16
constexpr DWORD VID_KEY_LENGTH = 157;        ///< DT_INT16
constexpr DWORD VID_SESSION_IV = 158;        ///< DT_BINARY: the 16-byte IV, RSA-OAEP encrypted
constexpr DWORD VID_IV_LENGTH = 238;         ///< DT_INT16

/// Makes message a key request (code CMD_REQUEST_SESSION_KEY) announcing this process's supported ciphers
/// and key's public part. The caller sets the id. A null key leaves the public key out (the responder then
/// answers RC_INVALID_PUBLIC_KEY); a null message does nothing.
ZIVOZAZOR_API void PrepareKeyRequestMsg(DAZOMessage *message, RSA *key);

/// Handles a received key request (making the answer in *response, which the caller sends and deletes, and
/// on success a context) or key answer (decrypting with privateKey into a context); protocolVersion is the
/// version of the answer made. A request's public key must have a modulus of 1,024 to 8,192 bits and an odd
/// exponent from 3 to 2^32 - 1, or the answer is RC_INVALID_PUBLIC_KEY. On RC_SUCCESS the new context is stored in *context over whatever it held; on
/// any failure the context *context held is destroyed and *context set to null. Any other message gives
/// RC_UNEXPECTED_MESSAGE and leaves *response alone.
ZIVOZAZOR_API DWORD SetupEncryptionContext(DAZOMessage *message, DAZO_ENCRYPTION_CONTEXT **context,
                                           DAZOMessage **response, RSA *privateKey, int protocolVersion);

/// The key pair of a key file (4-byte little-endian length N below 10,240, N bytes of DER public then
/// private key, SHA-1 of those N bytes), such as `zivo keygen` writes. The library itself makes no keys.
/// \return a new key the caller releases with ReleaseRSAKeys, or null for any fault of the file (missing,
/// short, damaged, wrong digest), without saying which.
ZIVOZAZOR_API RSA *LoadRSAKeys(const char *path);

/// Releases a key that LoadRSAKeys made, wiping its private part; null is left alone. Any thread, once no
/// thread uses the key any more (an exchange in progress, a CERT_CONTEXT holding it).
ZIVOZAZOR_API void ReleaseRSAKeys(RSA *key);

/// A certificate as this platform keeps it: the record holds the certificate's RSA private key (not owned).
struct CERT_CONTEXT {
  RSA *privateKey;  ///< the signing key, owned by the caller
};

/// Signs dataLength bytes of data with the certificate's key: an RSA PKCS #1 v1.5 signature over their
/// SHA-1 digest, most significant byte first, into signature (signatureSize bytes), its length in
/// *signatureLength. FALSE when the key cannot sign or the signature does not fit.
ZIVOZAZOR_API BOOL SignMessageWithCAPI(BYTE *data, DWORD dataLength, const CERT_CONTEXT *certificate,
                                       BYTE *signature, DWORD signatureSize, DWORD *signatureLength);
///@}

/// \name Encrypted message envelope
///@{

/// The envelope of message (wire form, its own size field giving its length) in a malloc'ed block the caller
/// frees; a message flagged MSG_FLAG_DONT_ENCRYPT comes back as an exact copy. Null when the context's
/// cipher is absent or unusable, the message is shorter than its header, or memory runs out. context is a
/// real context (not null, not CONTEXT_PASS_THROUGH). Thread-safe for a shared context. A sealed context
/// gives each envelope the next counter of its direction, so envelopes should be sent roughly in the order
/// they were made: the other end accepts one up to 1,023 counters behind the newest it has opened.
ZIVOZAZOR_API DAZO_MESSAGE *DAZOEncryptMessage(DAZO_ENCRYPTION_CONTEXT *context, DAZO_MESSAGE *message);

/// Opens an envelope of exactly its size field's length in place: on TRUE it holds the inner message, size
/// field in network order. decryptionBuffer is scratch space of at least the envelope's size. FALSE for an
/// absent cipher (envelope untouched), or for any inconsistent length, wrong key or damaged data; the size
/// field is then in host order and every other byte as it was (the message is placed while it is checked,
/// and an envelope refused by its checksum or padding is encrypted again to restore it: should memory run
/// out for that, it holds what was placed). A sealed context also refuses an envelope opened before, one
/// too far behind the newest opened, and one sealed by this end. Thread-safe for a shared context.
ZIVOZAZOR_API BOOL DAZODecryptMessage(DAZO_ENCRYPTION_CONTEXT *context, DAZO_MESSAGE *envelope,
                                      BYTE *decryptionBuffer);
///@}

/// \name ICE cipher and stored passwords
///@{

/// ICE (64-bit blocks, 16 rounds) in ECB mode, needing no start-up; any number of threads may call these
/// at once. Plain C names, so that programs in other languages can bind to them.
extern "C" {

/// Encrypts inLen bytes of in into out (the same length; out may be in) under the first 8 bytes of key.
/// A trailing partial block is encrypted whole and cut to its length, so it does not decrypt back: data
/// that must come back is a whole number of 8-byte blocks. inLen <= 0 or a null pointer writes nothing.
/// The key schedule is wiped before returning.
ZIVOZAZOR_API void ICEEncryptData(const BYTE *in, int inLen, BYTE *out, const BYTE *key);

/// Decrypts as ICEEncryptData encrypts, with the same contract.
ZIVOZAZOR_API void ICEDecryptData(const BYTE *in, int inLen, BYTE *out, const BYTE *key);

/// Turns a stored password (44 base64 characters holding 32 ICE-encrypted bytes, keyed by the first 8 bytes
/// of the MD5 digest of login) back into text: writes at most 31 bytes and a terminator to decrypted (which
/// holds 32 bytes), NUL-padded. Returns 1 when the text had that form, even if login is the wrong one (the
/// result is then meaningless); 0 otherwise, or for a null argument, leaving decrypted untouched.
ZIVOZAZOR_API int DecryptPassword(const char *login, const char *encrypted, char *decrypted);

}  // extern "C"
///@}

#endif  // ZIVOZAZOR_CRYPTO_H
