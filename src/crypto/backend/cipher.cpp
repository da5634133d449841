// The cipher table and keyed cipher states. Each cipher is fetched once per process: the crypto library's
// by-name getters fetch again on every start, which costs more than encrypting a small message.
#include "crypto/backend/backend.h"
#include "crypto/backend/keyed_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

namespace zivozazor::detail::backend {

namespace {

// CBC with the library's standard padding for the first four; the order is the table's. The last runs
// only sealed envelopes, keyed per direction (NewSealedDirection), never through NewKeyedCipher.
const char *const kCipherNames[kCipherCount] = {"AES-256-CBC", "BF-CBC", "IDEA-CBC", "DES-EDE3-CBC", "AES-256-GCM"};

struct CipherTable {
  EVP_CIPHER *cipher[kCipherCount] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  DWORD mask = 0;

  CipherTable() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Blowfish lives in the legacy provider. Loading one provider by hand stops the default one from
    // loading by itself, so both are loaded; a failure only leaves the ciphers it holds absent.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    // The generator seeds itself from the system on first use; asking now moves that cost to start-up.
    RAND_status();
    for (int i = 0; i < kCipherCount; ++i) {
      cipher[i] = EVP_CIPHER_fetch(nullptr, kCipherNames[i], nullptr);
      if (cipher[i] != nullptr) mask |= 1u << i;
    }
    // The fetched ciphers are kept until the process ends, like the table they stand for.
  }
};

// A function-local static is built exactly once even when the first calls race.
const CipherTable &Table() {
  static const CipherTable table;
  return table;
}

// The chained ciphers only: an index the caller may key with NewKeyedCipher.
const EVP_CIPHER *CipherAt(int cipher) {
  if (cipher < 0 || cipher >= kChainedCipherCount) return nullptr;
  return Table().cipher[cipher];
}

// Feeds length bytes through update in pieces the crypto library's int lengths can carry.
bool UpdateAll(EVP_CIPHER_CTX *run, bool encrypt, const BYTE *in, size_t length, BYTE *out, size_t *total) {
  constexpr size_t kPiece = size_t{1} << 30;
  while (length > 0) {
    const int piece = static_cast<int>(length < kPiece ? length : kPiece);
    int written = 0;
    const int ok = encrypt ? EVP_EncryptUpdate(run, out + *total, &written, in, piece)
                           : EVP_DecryptUpdate(run, out + *total, &written, in, piece);
    if (ok != 1) return false;
    *total += static_cast<size_t>(written);
    in += piece;
    length -= static_cast<size_t>(piece);
  }
  return true;
}

}  // namespace

namespace {

std::atomic<unsigned> g_nextHome{0};

// The spare a thread tries first. Threads take different ones in turn, so that the threads of one
// connection each find their own copy where they left it.
unsigned HomeSpare() {
  thread_local const unsigned home = g_nextHome.fetch_add(1, std::memory_order_relaxed) % kSpareRuns;
  return home;
}

}  // namespace

EVP_CIPHER_CTX *TakeRun(const KeyedCipher &keyed, const BYTE *iv) {
  const unsigned home = HomeSpare();
  for (unsigned i = 0; i < kSpareRuns; ++i) {
    std::atomic<EVP_CIPHER_CTX *> &slot = keyed.spare[(home + i) % kSpareRuns].run;
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    EVP_CIPHER_CTX *run = slot.exchange(nullptr, std::memory_order_acquire);
    if (run == nullptr) continue;
    if (EVP_CipherInit_ex2(run, nullptr, nullptr, iv, keyed.encrypt ? 1 : 0, nullptr) == 1) return run;
    EVP_CIPHER_CTX_free(run);
    return nullptr;
  }
  EVP_CIPHER_CTX *run = EVP_CIPHER_CTX_new();
  // A fresh copy carries the keyed IV already; any other IV is set as on a spare.
  if (run != nullptr && (EVP_CIPHER_CTX_copy(run, keyed.state) != 1 ||
                         (iv != keyed.iv && EVP_CipherInit_ex2(run, nullptr, nullptr, iv, keyed.encrypt ? 1 : 0,
                                                               nullptr) != 1))) {
    EVP_CIPHER_CTX_free(run);
    run = nullptr;
  }
  return run;
}

void PutRun(const KeyedCipher &keyed, EVP_CIPHER_CTX *run) {
  const unsigned home = HomeSpare();
  for (unsigned i = 0; i < kSpareRuns; ++i) {
    std::atomic<EVP_CIPHER_CTX *> &slot = keyed.spare[(home + i) % kSpareRuns].run;
    EVP_CIPHER_CTX *empty = nullptr;
    if (slot.compare_exchange_strong(empty, run, std::memory_order_release, std::memory_order_relaxed)) return;
  }
  EVP_CIPHER_CTX_free(run);
}

void StartCipherBackend() { Table(); }

DWORD AvailableCipherMask() { return Table().mask; }

const EVP_CIPHER *SealingCipher() { return Table().cipher[kSealedCipher]; }

int CipherBlockSize(int cipher) {
  const EVP_CIPHER *c = CipherAt(cipher);
  return c != nullptr ? EVP_CIPHER_get_block_size(c) : 0;
}

KeyedCipher *NewKeyedCipher(int cipher, const BYTE *key, int keyLength, const BYTE *iv, bool encrypt) {
  const EVP_CIPHER *c = CipherAt(cipher);
  // The cipher reads its default key length from key whatever keyLength says, so a shorter block would be
  // read beyond its end. Blowfish keyed this way takes 16 bytes: the effective key both ends have always used.
  if (c == nullptr || key == nullptr || iv == nullptr || keyLength < EVP_CIPHER_get_key_length(c)) return nullptr;
  KeyedCipher *keyed = new (std::nothrow) KeyedCipher{EVP_CIPHER_CTX_new(), encrypt, {}, {}, nullptr};
  if (keyed == nullptr) return nullptr;
  std::memcpy(keyed->iv, iv, static_cast<size_t>(EVP_CIPHER_get_iv_length(c)));
  if (keyed->state == nullptr || EVP_CipherInit_ex2(keyed->state, c, key, iv, encrypt ? 1 : 0, nullptr) != 1) {
    FreeKeyedCipher(keyed);
    return nullptr;
  }
  return keyed;
}

void FreeKeyedCipher(KeyedCipher *keyed) {
  if (keyed == nullptr) return;
  // No thread runs the state any longer (the context is being destroyed), so every copy is in a spare.
  // EVP_CIPHER_CTX_free wipes the key schedule of each.
  for (SpareRun &spare : keyed->spare) EVP_CIPHER_CTX_free(spare.run.exchange(nullptr));
  EVP_CIPHER_CTX_free(keyed->state);
  FreeSealedSequence(keyed->sealed);
  delete keyed;
}

long long CipherEncrypt(const KeyedCipher &keyed, const BYTE *head, size_t headLength, const BYTE *body,
                        size_t bodyLength, BYTE *out) {
  EVP_CIPHER_CTX *run = TakeRun(keyed, keyed.iv);
  if (run == nullptr) return -1;
  size_t total = 0;
  bool ok = UpdateAll(run, true, head, headLength, out, &total) && UpdateAll(run, true, body, bodyLength, out, &total);
  int last = 0;
  ok = ok && EVP_EncryptFinal_ex(run, out + total, &last) == 1;
  PutRun(keyed, run);
  return ok ? static_cast<long long>(total + static_cast<size_t>(last)) : -1;
}

long long CipherDecrypt(const KeyedCipher &keyed, const BYTE *in, size_t length, BYTE *out) {
  EVP_CIPHER_CTX *run = TakeRun(keyed, keyed.iv);
  if (run == nullptr) return -1;
  size_t total = 0;
  int last = 0;
  const bool ok = UpdateAll(run, false, in, length, out, &total) && EVP_DecryptFinal_ex(run, out + total, &last) == 1;
  PutRun(keyed, run);
  return ok ? static_cast<long long>(total + static_cast<size_t>(last)) : -1;
}

bool RandomBytes(BYTE *out, size_t size) {
  StartCipherBackend();
  while (size > 0) {
    const int piece = static_cast<int>(size < INT_MAX ? size : INT_MAX);
    if (RAND_bytes(out, piece) != 1) return false;
    out += piece;
    size -= static_cast<size_t>(piece);
  }
  return true;
}

}  // namespace zivozazor::detail::backend
