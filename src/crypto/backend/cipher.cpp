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
    if (iv == nullptr || EVP_CipherInit_ex2(run, nullptr, nullptr, iv, keyed.encrypt ? 1 : 0, nullptr) == 1) {
      return run;
    }
    EVP_CIPHER_CTX_free(run);
    return nullptr;
  }
  EVP_CIPHER_CTX *run = EVP_CIPHER_CTX_new();
  // A fresh copy carries the keyed IV already; any other IV is set as on a spare.
  const bool newIv = iv != nullptr && iv != keyed.iv;
  if (run != nullptr &&
      (EVP_CIPHER_CTX_copy(run, keyed.state) != 1 ||
       (newIv && EVP_CipherInit_ex2(run, nullptr, nullptr, iv, keyed.encrypt ? 1 : 0, nullptr) != 1))) {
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
  // Decrypting copies leave the padding to their caller (ChainedDecryption), so that they never finish a
  // message and go on to the next one without being started again.
  if (keyed->state == nullptr || EVP_CipherInit_ex2(keyed->state, c, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
      (!encrypt && EVP_CIPHER_CTX_set_padding(keyed->state, 0) != 1)) {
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

ChainedDecryption::ChainedDecryption(const KeyedCipher &keyed)
    : m_keyed(keyed), m_run(nullptr), m_block(static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(keyed.state))) {
  if (m_block == 0 || m_block > EVP_MAX_BLOCK_LENGTH) return;
  // A decrypting copy is taken as its last message left it, chaining from that message's last block.
  // Decrypting the IV as a block of its own first makes it the chaining value of the first real block (the
  // block decrypted from it is thrown away); setting the IV instead goes through the crypto library's
  // parameter lookups, which cost as much as decrypting a kilobyte.
  m_run = TakeRun(keyed, nullptr);
  if (m_run == nullptr) return;
  BYTE discard[EVP_MAX_BLOCK_LENGTH];
  Step(keyed.iv, m_block, discard);  // a failure leaves ok() false
  OPENSSL_cleanse(discard, sizeof discard);
}

ChainedDecryption::~ChainedDecryption() {
  if (m_run != nullptr) PutRun(m_keyed, m_run);
}

bool ChainedDecryption::Step(const BYTE *in, size_t length, BYTE *out) {
  // A copy without padding keeps back nothing of whole blocks, and would keep a partial one for the next
  // message.
  if (m_run == nullptr || length % m_block != 0) return false;
  size_t written = 0;
  if (UpdateAll(m_run, false, in, length, out, &written) && written == length) return true;
  EVP_CIPHER_CTX_free(m_run);
  m_run = nullptr;
  return false;
}

long long UnpaddedLength(const BYTE *plain, size_t length, size_t block) {
  if (length == 0 || block == 0 || length % block != 0) return -1;
  const size_t n = plain[length - 1];
  if (n == 0 || n > block) return -1;
  for (size_t i = length - n; i < length - 1; ++i) {
    if (plain[i] != n) return -1;
  }
  return static_cast<long long>(length - n);
}

bool EncryptWholeBlocks(const KeyedCipher &keyed, const BYTE *in, size_t length, BYTE *out) {
  const size_t block = static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(keyed.state));
  if (block == 0 || length % block != 0) return false;
  EVP_CIPHER_CTX *run = TakeRun(keyed, keyed.iv);
  if (run == nullptr) return false;
  size_t written = 0;
  const bool ok = EVP_CIPHER_CTX_set_padding(run, 0) == 1 && UpdateAll(run, true, in, length, out, &written) &&
                  written == length;
  // The copy goes back to padding encryptions; one whose padding cannot be restored is not handed back.
  if (EVP_CIPHER_CTX_set_padding(run, 1) == 1) {
    PutRun(keyed, run);
  } else {
    EVP_CIPHER_CTX_free(run);
  }
  return ok;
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
