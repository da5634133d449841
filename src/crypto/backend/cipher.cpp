// The cipher table and keyed cipher states. Each cipher is fetched once per process: the crypto library's
// by-name getters fetch again on every start, which costs more than encrypting a small message.
#include "crypto/backend/backend.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

namespace zivozazor::detail::backend {

struct KeyedCipher {
  EVP_CIPHER_CTX *state;           // keyed once, never run
  uint64_t serial;                 // unique for the life of the process: names this state in thread caches
  bool encrypt;
  BYTE iv[EVP_MAX_IV_LENGTH];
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

std::atomic<uint64_t> g_nextSerial{1};

// The running copy of a keyed state that one thread used last, one per direction. A shared state is never
// run: each thread runs its own copy, and a message on the state the thread used last only resets the IV,
// which spares the copy (an allocation inside the crypto library) that costs as much as decrypting a
// small message.
struct ThreadRun {
  uint64_t serial = 0;
  EVP_CIPHER_CTX *ctx = nullptr;
  ~ThreadRun() { EVP_CIPHER_CTX_free(ctx); }  // wipes the copy of the key schedule
};

thread_local ThreadRun t_encryptRun;
thread_local ThreadRun t_decryptRun;

// The calling thread's running state for keyed, ready for a new message; null when it cannot be made.
EVP_CIPHER_CTX *RunFor(const KeyedCipher &keyed) {
  ThreadRun &run = keyed.encrypt ? t_encryptRun : t_decryptRun;
  if (run.ctx != nullptr && run.serial == keyed.serial) {
    if (EVP_CipherInit_ex2(run.ctx, nullptr, nullptr, keyed.iv, keyed.encrypt ? 1 : 0, nullptr) == 1) return run.ctx;
  } else {
    if (run.ctx == nullptr) run.ctx = EVP_CIPHER_CTX_new();
    if (run.ctx != nullptr && EVP_CIPHER_CTX_copy(run.ctx, keyed.state) == 1) {
      run.serial = keyed.serial;
      return run.ctx;
    }
  }
  run.serial = 0;  // whatever state the copy is in, it is not keyed's
  return nullptr;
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
  KeyedCipher *keyed = new (std::nothrow) KeyedCipher{EVP_CIPHER_CTX_new(), g_nextSerial.fetch_add(1), encrypt, {}};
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
  EVP_CIPHER_CTX_free(keyed->state);  // wipes the key schedule
  delete keyed;
}

long long CipherEncrypt(const KeyedCipher &keyed, const BYTE *head, size_t headLength, const BYTE *body,
                        size_t bodyLength, BYTE *out) {
  EVP_CIPHER_CTX *run = RunFor(keyed);
  if (run == nullptr) return -1;
  size_t total = 0;
  bool ok = UpdateAll(run, true, head, headLength, out, &total) && UpdateAll(run, true, body, bodyLength, out, &total);
  int last = 0;
  ok = ok && EVP_EncryptFinal_ex(run, out + total, &last) == 1;
  return ok ? static_cast<long long>(total + static_cast<size_t>(last)) : -1;
}

long long CipherDecrypt(const KeyedCipher &keyed, const BYTE *in, size_t length, BYTE *out) {
  EVP_CIPHER_CTX *run = RunFor(keyed);
  if (run == nullptr) return -1;
  size_t total = 0;
  int last = 0;
  const bool ok = UpdateAll(run, false, in, length, out, &total) && EVP_DecryptFinal_ex(run, out + total, &last) == 1;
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
