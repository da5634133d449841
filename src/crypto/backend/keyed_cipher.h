// The keyed cipher state shared by the chained ciphers and the sealed envelope's directions; internal to
// the backend.
#ifndef ZIVOZAZOR_SRC_CRYPTO_BACKEND_KEYED_CIPHER_H
#define ZIVOZAZOR_SRC_CRYPTO_BACKEND_KEYED_CIPHER_H

#include <openssl/evp.h>

#include <atomic>

#include "crypto/backend/backend.h"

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

// The nonce counters of one sealed direction; defined with the sealed envelope's primitives.
struct SealedSequence;
void FreeSealedSequence(SealedSequence *sequence);

struct KeyedCipher {
  EVP_CIPHER_CTX *state;  // keyed once, never run
  bool encrypt;
  BYTE iv[EVP_MAX_IV_LENGTH];
  // Running copies of state, kept in the state rather than in the threads so that freeing the state wipes
  // every copy of its key schedule. A thread takes one for a message and puts it back; a message on a copy
  // only resets the IV (a decrypting copy not even that), which spares the copy (an allocation inside the
  // crypto library) that costs as much as decrypting a small message.
  mutable SpareRun spare[kSpareRuns];
  // Set only in a sealed direction, whose key must never meet a nonce twice: the counters live and die
  // with the key they guard.
  SealedSequence *sealed;
};

// A running copy of keyed with its IV set to iv (keyed.iv, or a nonce of the cipher's IV length), or as the
// copy's last use left it for a null iv, taken from its spares or made now; null when it cannot be made.
// The caller hands it back with PutRun.
EVP_CIPHER_CTX *TakeRun(const KeyedCipher &keyed, const BYTE *iv);
// Returns a running copy to keyed's spares, or wipes and frees it when they are all taken.
void PutRun(const KeyedCipher &keyed, EVP_CIPHER_CTX *run);

// The fetched AES-256-GCM of the cipher table; null where the crypto library lacks it.
const EVP_CIPHER *SealingCipher();

}  // namespace zivozazor::detail::backend

#endif  // ZIVOZAZOR_SRC_CRYPTO_BACKEND_KEYED_CIPHER_H
