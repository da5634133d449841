// Sealed envelopes (AES-256-GCM) made and opened beside raw EVP AES-256-GCM on the same data in the same
// run, and beside the chained AES-256-CBC envelope. The raw baseline is keyed once and only sets its nonce,
// authenticates the same 16 header bytes and handles the tag: the least any sealed envelope could cost.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/backend/backend.h"
#include "crypto/context.h"
#include "envelope_inputs.h"

namespace {

using Bytes = std::vector<BYTE>;
using zivozazor::detail::SessionRole;

using zivozazor::bench::BinaryMessage;
using zivozazor::bench::kIv;

Bytes Key() { return zivozazor::bench::PatternKey(32); }


DAZO_ENCRYPTION_CONTEXT *NewContext(int cipher, SessionRole role) {
  Bytes key = Key();
  return zivozazor::detail::NewEncryptionContext(cipher, key.data(), 32, kIv, role);
}

size_t SizeOf(const DAZO_MESSAGE *m) {
  const BYTE *p = reinterpret_cast<const BYTE *>(m);
  return (size_t{p[4]} << 24) | (size_t{p[5]} << 16) | (size_t{p[6]} << 8) | p[7];
}

void Make(benchmark::State &state, int cipher) {
  DAZO_ENCRYPTION_CONTEXT *context = NewContext(cipher, SessionRole::kRequester);
  Bytes message = BinaryMessage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    DAZO_MESSAGE *envelope = DAZOEncryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(message.data()));
    benchmark::DoNotOptimize(envelope);
    std::free(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  DestroyEncryptionContext(context);
}

// A sealed envelope opens once, so the loop opens a batch sealed ahead of time and, between batches, a new
// session's batch is sealed with the clock stopped. The chained envelope opens the same one again and again.
struct Batch {
  explicit Batch(int cipher, size_t n) : cipher(cipher), message(BinaryMessage(n)) { Refill(); }
  ~Batch() { Release(); }
  void Release() {
    DestroyEncryptionContext(sealer);
    DestroyEncryptionContext(opener);
    sealer = opener = nullptr;
  }
  void Refill() {
    Release();
    sealer = NewContext(cipher, SessionRole::kRequester);
    opener = NewContext(cipher, SessionRole::kResponder);
    const size_t count = cipher == CIPHER_AES_256_GCM ? (message.size() > 4096 ? 64 : 512) : 1;
    envelopes.clear();
    for (size_t i = 0; i < count; ++i) {
      DAZO_MESSAGE *made = DAZOEncryptMessage(sealer, reinterpret_cast<DAZO_MESSAGE *>(message.data()));
      const BYTE *p = reinterpret_cast<const BYTE *>(made);
      envelopes.emplace_back(p, p + SizeOf(made));
      std::free(made);
    }
    next = 0;
  }
  int cipher;
  Bytes message;
  std::vector<Bytes> envelopes;
  size_t next = 0;
  DAZO_ENCRYPTION_CONTEXT *sealer = nullptr, *opener = nullptr;
};

void Open(benchmark::State &state, int cipher) {
  Batch batch(cipher, static_cast<size_t>(state.range(0)));
  Bytes work(batch.envelopes[0].size()), scratch(work.size());
  for (auto _ : state) {
    if (batch.next == batch.envelopes.size()) {
      if (cipher != CIPHER_AES_256_GCM) {
        batch.next = 0;
      } else {
        state.PauseTiming();
        batch.Refill();
        state.ResumeTiming();
      }
    }
    std::memcpy(work.data(), batch.envelopes[batch.next++].data(), work.size());  // opening works in place
    if (!DAZODecryptMessage(batch.opener, reinterpret_cast<DAZO_MESSAGE *>(work.data()), scratch.data())) {
      state.SkipWithError("an envelope did not open");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SealedMake(benchmark::State &state) { Make(state, CIPHER_AES_256_GCM); }
void BM_SealedOpen(benchmark::State &state) { Open(state, CIPHER_AES_256_GCM); }
void BM_ChainedAesMake(benchmark::State &state) { Make(state, CIPHER_AES_256); }
void BM_ChainedAesOpen(benchmark::State &state) { Open(state, CIPHER_AES_256); }

// Raw EVP AES-256-GCM keyed once, setting only its nonce per message. Encrypting takes the same message
// and the same 16 bytes of additional data into a buffer made once. Decrypting opens the very envelopes
// the sealed opening opens, batch by batch, under the direction key derived as the library derives it,
// copying each in first as opening in place does.
Bytes DirectionKey() {
  const Bytes key = Key();
  static const char kLabel[] = "VADE sealed envelope: requester to responder";
  Bytes out(32);
  zivozazor::detail::backend::HkdfSha256(key.data(), key.size(), kIv, sizeof kIv,
                                         reinterpret_cast<const BYTE *>(kLabel), sizeof kLabel - 1, out.data(), 32);
  return out;
}

bool RawOpen(EVP_CIPHER_CTX *ctx, BYTE *envelope, size_t size, BYTE *out) {
  const size_t n = size - 32;
  BYTE nonce[12] = {0};
  std::memcpy(nonce + 4, envelope + 8, 8);
  int len = 0;
  return EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce, nullptr) == 1 &&
         EVP_DecryptUpdate(ctx, nullptr, &len, envelope, 16) == 1 &&
         EVP_DecryptUpdate(ctx, out, &len, envelope + 16, static_cast<int>(n)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, envelope + 16 + n) == 1 &&
         EVP_DecryptFinal_ex(ctx, out + n, &len) == 1;
}

void BM_RawGcmDecrypt(benchmark::State &state) {
  const Bytes key = DirectionKey();
  EVP_CIPHER *gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex2(ctx, gcm, key.data(), kIv, nullptr);
  Batch batch(CIPHER_AES_256_GCM, static_cast<size_t>(state.range(0)));
  Bytes work(batch.envelopes[0].size()), out(work.size());
  for (auto _ : state) {
    if (batch.next == batch.envelopes.size()) {
      state.PauseTiming();
      batch.Refill();
      state.ResumeTiming();
    }
    std::memcpy(work.data(), batch.envelopes[batch.next++].data(), work.size());
    if (!RawOpen(ctx, work.data(), work.size(), out.data())) {
      state.SkipWithError("the tag did not match");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(gcm);
}

void BM_RawGcmEncrypt(benchmark::State &state) {
  const Bytes key = DirectionKey();
  const size_t n = static_cast<size_t>(state.range(0)) + 16;
  EVP_CIPHER *gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(ctx, gcm, key.data(), kIv, nullptr);
  const BYTE aad[16] = {0, 0x83, 0, 1};
  BYTE nonce[12] = {0};
  Bytes in = BinaryMessage(n - 16), out(n + 16);
  for (auto _ : state) {
    int len = 0;
    EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce, nullptr);
    EVP_EncryptUpdate(ctx, nullptr, &len, aad, 16);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(gcm);
}


void Sizes(benchmark::internal::Benchmark *b) {
  b->Arg(1024)->Arg(65536)->ArgName("bytes");
}

BENCHMARK(BM_SealedMake)->Apply(Sizes);
BENCHMARK(BM_RawGcmEncrypt)->Apply(Sizes);
BENCHMARK(BM_ChainedAesMake)->Apply(Sizes);
BENCHMARK(BM_SealedOpen)->Apply(Sizes);
BENCHMARK(BM_RawGcmDecrypt)->Apply(Sizes);
BENCHMARK(BM_ChainedAesOpen)->Apply(Sizes);

}  // namespace
