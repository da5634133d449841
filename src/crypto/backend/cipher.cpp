// The cipher table and keyed cipher states. Each cipher is fetched once per process: the crypto library's
// by-name getters fetch again on every start, which costs more than encrypting a small message.
#include "crypto/backend/backend.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <new>

namespace zivozazor::detail::backend {

// Threads that run a state at the same moment each need a running copy; this many copies wait in the state
// between messages. A connection's reader and a few writers fit; further threads at once copy the keyed
// state for their message and wipe the copy after it.
constexpr unsigned kSpareRuns = 4;

// One waiting copy, on a cache line of its own: threads that share a state each work from their own
// spare, and a message must not cost a line moving between cores.
struct alignas(64) SpareRun {
  std::atomic<EVP_CIPHER_CTX *> run{nullptr};
};

struct KeyedCipher {
  EVP_CIPHER_CTX *state;  // keyed once, never run
  bool encrypt;
  BYTE iv[EVP_MAX_IV_LENGTH];
  // Running copies of state, kept in the state rather than in the threads so that freeing the state wipes
  // every copy of its key schedule. A thread takes one for a message and puts it back; a message on a copy
  // only resets the IV, which spares the copy (an allocation inside the crypto library) that costs as much
  // as decrypting a small message.
  mutable SpareRun spare[kSpareRuns];
};

namespace {

// CBC with the library's standard padding for all four; the order is the table's.
const char *const kCipherNames[4] = {"AES-256-CBC", "BF-CBC", "IDEA-CBC", "DES-EDE3-CBC"};

struct CipherTable {
  EVP_CIPHER *cipher[4] = {nullptr, nullptr, nullptr, nullptr};
  DWORD mask = 0;

  CipherTable() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // Blowfish lives in the legacy provider. Loading one provider by hand stops the default one from
    // loading by itself, so both are loaded; a failure only leaves the ciphers it holds absent.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    // The generator seeds itself from the system on first use; asking now moves that cost to start-up.
    RAND_status();
    for (int i = 0; i < 4; ++i) {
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

const EVP_CIPHER *CipherAt(int cipher) {
  if (cipher < 0 || cipher > 3) return nullptr;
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

std::atomic<unsigned> g_nextHome{0};

// The spare a thread tries first. Threads take different ones in turn, so that the threads of one
// connection each find their own copy where they left it.
unsigned HomeSpare() {
  thread_local const unsigned home = g_nextHome.fetch_add(1, std::memory_order_relaxed) % kSpareRuns;
  return home;
}

// A running copy of keyed ready for a new message, taken from its spares or made now; null when it cannot
// be made. The caller hands it back with PutRun.
EVP_CIPHER_CTX *TakeRun(const KeyedCipher &keyed) {
  const unsigned home = HomeSpare();
  for (unsigned i = 0; i < kSpareRuns; ++i) {
    std::atomic<EVP_CIPHER_CTX *> &slot = keyed.spare[(home + i) % kSpareRuns].run;
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    EVP_CIPHER_CTX *run = slot.exchange(nullptr, std::memory_order_acquire);
    if (run == nullptr) continue;
    if (EVP_CipherInit_ex2(run, nullptr, nullptr, keyed.iv, keyed.encrypt ? 1 : 0, nullptr) == 1) return run;
    EVP_CIPHER_CTX_free(run);
    return nullptr;
  }
  EVP_CIPHER_CTX *run = EVP_CIPHER_CTX_new();
  if (run != nullptr && EVP_CIPHER_CTX_copy(run, keyed.state) != 1) {
    EVP_CIPHER_CTX_free(run);
    run = nullptr;
  }
  return run;
}

// Returns a running copy to keyed's spares, or wipes and frees it when they are all taken.
void PutRun(const KeyedCipher &keyed, EVP_CIPHER_CTX *run) {
  const unsigned home = HomeSpare();
  for (unsigned i = 0; i < kSpareRuns; ++i) {
    std::atomic<EVP_CIPHER_CTX *> &slot = keyed.spare[(home + i) % kSpareRuns].run;
    EVP_CIPHER_CTX *empty = nullptr;
    if (slot.compare_exchange_strong(empty, run, std::memory_order_release, std::memory_order_relaxed)) return;
  }
  EVP_CIPHER_CTX_free(run);
}

}  // namespace

void StartCipherBackend() { Table(); }

DWORD AvailableCipherMask() { return Table().mask; }

int CipherBlockSize(int cipher) {
  const EVP_CIPHER *c = CipherAt(cipher);
  return c != nullptr ? EVP_CIPHER_get_block_size(c) : 0;
}

KeyedCipher *NewKeyedCipher(int cipher, const BYTE *key, int keyLength, const BYTE *iv, bool encrypt) {
  const EVP_CIPHER *c = CipherAt(cipher);
  // The cipher reads its default key length from key whatever keyLength says, so a shorter block would be
  // read beyond its end. Blowfish keyed this way takes 16 bytes: the effective key both ends have always used.
  if (c == nullptr || key == nullptr || iv == nullptr || keyLength < EVP_CIPHER_get_key_length(c)) return nullptr;
  KeyedCipher *keyed = new (std::nothrow) KeyedCipher{EVP_CIPHER_CTX_new(), encrypt, {}, {}};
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
  delete keyed;
}

long long CipherEncrypt(const KeyedCipher &keyed, const BYTE *head, size_t headLength, const BYTE *body,
                        size_t bodyLength, BYTE *out) {
  EVP_CIPHER_CTX *run = TakeRun(keyed);
  if (run == nullptr) return -1;
  size_t total = 0;
  bool ok = UpdateAll(run, true, head, headLength, out, &total) && UpdateAll(run, true, body, bodyLength, out, &total);
  int last = 0;
  ok = ok && EVP_EncryptFinal_ex(run, out + total, &last) == 1;
  PutRun(keyed, run);
  return ok ? static_cast<long long>(total + static_cast<size_t>(last)) : -1;
}

long long CipherDecrypt(const KeyedCipher &keyed, const BYTE *in, size_t length, BYTE *out) {
  EVP_CIPHER_CTX *run = TakeRun(keyed);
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
