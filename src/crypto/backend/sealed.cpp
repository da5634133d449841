// AES-256-GCM for sealed envelopes: the per-direction keyed state, its nonce counters and replay window,
// and HKDF-SHA-256 that derives the direction keys.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

#include "crypto/backend/backend.h"
#include "crypto/backend/keyed_cipher.h"
#include "crypto/backend/replay_window.h"

namespace zivozazor::detail::backend {

// Held only by a sealed direction's KeyedCipher and deleted with it through FreeKeyedCipher; a
// sealing direction uses only next, an opening one only window.
struct SealedSequence {
  explicit SealedSequence(BYTE m) : mark(m) {}
  BYTE mark;
  // Sealing: the next counter to hand out; kSpent once all are used, so that none comes round again.
  std::atomic<QWORD> next{0};
  // Opening: the counters accepted so far.
  ReplayWindow window;
};

void FreeSealedSequence(SealedSequence *sequence) { delete sequence; }

namespace {

// The last counter is never handed out: NextSealCounter refuses once next reaches it, so next + 1
// never wraps to 0 and no nonce repeats under one key.
constexpr QWORD kSpent = ~QWORD{0};

// Writes a 12-byte nonce: four zero bytes, then the counter most significant byte first, so
// counter 258 ends in 0x01 0x02 with every other byte zero.
void NonceOf(QWORD counter, BYTE *nonce) {
  std::memset(nonce, 0, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<BYTE>(counter >> (56 - 8 * i));
}

// Runs aad then in through a running copy; the crypto library takes int lengths, so a longer message goes
// in pieces.
bool RunAll(EVP_CIPHER_CTX *run, const BYTE *aad, size_t aadLength, const BYTE *in, size_t length, BYTE *out) {
  int written = 0;
  // A null output makes GCM take these bytes as additional authenticated data only, producing no
  // ciphertext.
  if (aadLength > 0 && EVP_CipherUpdate(run, nullptr, &written, aad, static_cast<int>(aadLength)) != 1) return false;
  constexpr size_t kPiece = size_t{1} << 30;
  while (length > 0) {
    const int piece = static_cast<int>(length < kPiece ? length : kPiece);
    if (EVP_CipherUpdate(run, out, &written, in, piece) != 1) return false;
    in += piece;
    // GCM writes as many bytes as it reads, so out keeps pace with in.
    out += written;
    length -= static_cast<size_t>(piece);
  }
  return true;
}

}  // namespace

// HKDF is fetched on each call rather than cached like the table's ciphers; the parameters point
// at the caller's buffers and are read only during EVP_KDF_derive.
bool HkdfSha256(const BYTE *ikm, size_t ikmLength, const BYTE *salt, size_t saltLength, const BYTE *info,
                size_t infoLength, BYTE *out, size_t outLength) {
  StartCipherBackend();
  EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX *ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<BYTE *>(ikm), ikmLength),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<BYTE *>(salt), saltLength),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<BYTE *>(info), infoLength),
      OSSL_PARAM_construct_end()};
  const bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out, outLength, params) == 1;
  // A failed derivation may leave part of a key in out, so it is wiped.
  if (!ok) SecureWipe(out, outLength);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ok;
}

KeyedCipher *NewSealedDirection(const BYTE *key, bool seal, BYTE mark) {
  StartCipherBackend();
  const EVP_CIPHER *gcm = SealingCipher();
  if (gcm == nullptr || key == nullptr) return nullptr;
  // The empty braces zero the IV, which only stands in at keying time; each message gets its
  // counter's nonce from TakeRun.
  KeyedCipher *keyed = new (std::nothrow) KeyedCipher{EVP_CIPHER_CTX_new(), seal, {}, {}, nullptr};
  if (keyed == nullptr) return nullptr;
  keyed->sealed = new (std::nothrow) SealedSequence(mark);
  // The keyed state's own nonce is never used: every message sets its counter's.
  if (keyed->state == nullptr || keyed->sealed == nullptr ||
      EVP_CipherInit_ex2(keyed->state, gcm, key, keyed->iv, seal ? 1 : 0, nullptr) != 1) {
    // FreeKeyedCipher accepts a null state or sequence, so any of the three failures is released
    // the same way.
    FreeKeyedCipher(keyed);
    return nullptr;
  }
  return keyed;
}

// Directions made by NewKeyedCipher have no sequence and report 0.
BYTE SealedDirectionMark(const KeyedCipher &keyed) { return keyed.sealed != nullptr ? keyed.sealed->mark : 0; }

// The compare-exchange loop gives each caller a distinct counter even when threads race: three
// calls on a fresh direction get 0, 1 and 2; a failed exchange reloads next and tries again.
bool NextSealCounter(const KeyedCipher &keyed, QWORD *counter) {
  if (keyed.sealed == nullptr || !keyed.encrypt) return false;
  QWORD next = keyed.sealed->next.load(std::memory_order_relaxed);
  do {
    if (next == kSpent) return false;
  } while (!keyed.sealed->next.compare_exchange_weak(next, next + 1, std::memory_order_relaxed));
  *counter = next;
  return true;
}

bool SealWithCounter(const KeyedCipher &keyed, QWORD counter, const BYTE *aad, size_t aadLength, const BYTE *in,
                     size_t length, BYTE *out, BYTE *tag) {
  if (keyed.sealed == nullptr || !keyed.encrypt) return false;
  BYTE nonce[kSealNonceLength];
  NonceOf(counter, nonce);
  EVP_CIPHER_CTX *run = TakeRun(keyed, nonce);
  if (run == nullptr) return false;
  int last = 0;
  // GCM's final step writes nothing to out + length (last stays 0); it completes the tag, which is
  // read only after it.
  const bool ok = RunAll(run, aad, aadLength, in, length, out) && EVP_EncryptFinal_ex(run, out + length, &last) == 1 &&
                  EVP_CIPHER_CTX_ctrl(run, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kSealTagLength), tag) == 1;
  PutRun(keyed, run);
  return ok;
}

bool OpenWithCounter(const KeyedCipher &keyed, QWORD counter, const BYTE *aad, size_t aadLength, const BYTE *in,
                     size_t length, const BYTE *tag, BYTE *out) {
  // Opening and sealing directions are kept apart by keyed.encrypt.
  if (keyed.sealed == nullptr || keyed.encrypt) return false;
  BYTE nonce[kSealNonceLength];
  NonceOf(counter, nonce);
  EVP_CIPHER_CTX *run = TakeRun(keyed, nonce);
  if (run == nullptr) return false;
  BYTE expected[kSealTagLength];
  // The tag is copied because the control call takes a writable pointer.
  std::memcpy(expected, tag, sizeof expected);
  int last = 0;
  // The tag is checked only by EVP_DecryptFinal_ex; when it fails, out already holds decrypted but
  // unauthenticated bytes that the caller must not use.
  const bool ok = RunAll(run, aad, aadLength, in, length, out) &&
                  EVP_CIPHER_CTX_ctrl(run, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kSealTagLength), expected) == 1 &&
                  EVP_DecryptFinal_ex(run, out + length, &last) == 1;
  PutRun(keyed, run);
  return ok;
}

bool AcceptSealCounter(const KeyedCipher &keyed, QWORD counter) {
  if (keyed.sealed == nullptr || keyed.encrypt) return false;
  // Replay is judged here alone, not in OpenWithCounter.
  return keyed.sealed->window.Accept(counter);
}

}  // namespace zivozazor::detail::backend
