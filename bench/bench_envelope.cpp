// Envelope make and open beside raw OpenSSL EVP on the same data in the same run. The EVP baseline is
// fetched once and keyed once, and only resets its IV per message: the least any envelope could cost.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/backend/backend.h"
#include "crypto/context.h"
#include "envelope_inputs.h"
#include "paired.h"

namespace {

const char *const kNames[4] = {"AES-256-CBC", "BF-CBC", "IDEA-CBC", "DES-EDE3-CBC"};
using zivozazor::bench::BinaryMessage;
using zivozazor::bench::kIv;

std::vector<BYTE> Key(int cipher) {
  return zivozazor::bench::PatternKey(static_cast<size_t>(zivozazor::detail::kSessionKeyLength[cipher]));
}


DAZO_ENCRYPTION_CONTEXT *NewContext(int cipher) {
  std::vector<BYTE> key = Key(cipher);
  return zivozazor::detail::NewEncryptionContext(cipher, key.data(), static_cast<int>(key.size()), kIv);
}

// The envelope context makes of a binary message of n data bytes, as the bytes a receiver gets.
std::vector<BYTE> MadeEnvelope(DAZO_ENCRYPTION_CONTEXT *context, size_t n) {
  std::vector<BYTE> message = BinaryMessage(n);
  DAZO_MESSAGE *made = DAZOEncryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(message.data()));
  const BYTE *bytes = reinterpret_cast<const BYTE *>(made);
  const size_t size = (size_t{bytes[4]} << 24) | (size_t{bytes[5]} << 16) | (size_t{bytes[6]} << 8) | bytes[7];
  std::vector<BYTE> envelope(bytes, bytes + size);
  std::free(made);
  return envelope;
}

bool Skip(benchmark::State &state, int cipher) {
  if (zivozazor::detail::backend::AvailableCipherMask() & (1u << cipher)) return false;
  state.SkipWithError("cipher not available here");
  return true;
}

void BM_EnvelopeMake(benchmark::State &state) {
  const int cipher = static_cast<int>(state.range(0));
  if (Skip(state, cipher)) return;
  DAZO_ENCRYPTION_CONTEXT *context = NewContext(cipher);
  std::vector<BYTE> message = BinaryMessage(static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    DAZO_MESSAGE *envelope = DAZOEncryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(message.data()));
    benchmark::DoNotOptimize(envelope);
    std::free(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  DestroyEncryptionContext(context);
}

void BM_EnvelopeOpen(benchmark::State &state) {
  const int cipher = static_cast<int>(state.range(0));
  if (Skip(state, cipher)) return;
  DAZO_ENCRYPTION_CONTEXT *context = NewContext(cipher);
  const std::vector<BYTE> envelope = MadeEnvelope(context, static_cast<size_t>(state.range(1)));
  const size_t size = envelope.size();
  std::vector<BYTE> work(size), scratch(size);
  for (auto _ : state) {
    std::memcpy(work.data(), envelope.data(), size);  // opening works in place
    benchmark::DoNotOptimize(DAZODecryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(work.data()), scratch.data()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  DestroyEncryptionContext(context);
}

// Threads of one connection sealing with its one context at once (AES-256, 1 KiB): what sharing the
// context costs each of them beside sealing alone.
void BM_EnvelopeMakeShared(benchmark::State &state) {
  if (Skip(state, CIPHER_AES_256)) return;
  static DAZO_ENCRYPTION_CONTEXT *const context = NewContext(CIPHER_AES_256);  // lives as long as the run
  std::vector<BYTE> message = BinaryMessage(1024);
  for (auto _ : state) {
    DAZO_MESSAGE *envelope = DAZOEncryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(message.data()));
    benchmark::DoNotOptimize(envelope);
    std::free(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}

// Raw EVP: the same cipher text work with no envelope around it (but the same copy-in of the input that
// opening pays, so that both sides move the same bytes).
void RawEvp(benchmark::State &state, bool encrypt) {
  const int cipher = static_cast<int>(state.range(0));
  if (Skip(state, cipher)) return;
  EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, kNames[cipher], nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  std::vector<BYTE> key = Key(cipher);
  EVP_CipherInit_ex2(ctx, c, key.data(), kIv, encrypt ? 1 : 0, nullptr);
  const size_t n = static_cast<size_t>(state.range(1)) + 24;
  std::vector<BYTE> in(n + 16, 0x5a), out(n + 64), work(n + 16);
  if (!encrypt) {  // a valid cipher text to decrypt
    EVP_CIPHER_CTX *e = EVP_CIPHER_CTX_new();
    int a = 0, b = 0;
    EVP_CipherInit_ex2(e, c, key.data(), kIv, 1, nullptr);
    EVP_CipherUpdate(e, out.data(), &a, in.data(), static_cast<int>(n));
    EVP_CipherFinal_ex(e, out.data() + a, &b);
    in.assign(out.begin(), out.begin() + a + b);
    EVP_CIPHER_CTX_free(e);
  }
  const int inLength = static_cast<int>(encrypt ? n : in.size());
  for (auto _ : state) {
    int a = 0, b = 0;
    EVP_CipherInit_ex2(ctx, nullptr, nullptr, kIv, encrypt ? 1 : 0, nullptr);
    if (!encrypt) std::memcpy(work.data(), in.data(), static_cast<size_t>(inLength));
    EVP_CipherUpdate(ctx, out.data(), &a, encrypt ? in.data() : work.data(), inLength);
    EVP_CipherFinal_ex(ctx, out.data() + a, &b);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
}

// The floor under opening: raw EVP decryption of an envelope's own cipher text, then the library's CRC-32
// over the message, one pass each over the whole of it. Like opening it first copies the whole envelope
// into a work block, so that both move the same bytes but for the opener's placing of the message over the
// envelope, which is the part of its cost that this one lacks.
class RawDecryptCrc {
 public:
  RawDecryptCrc(int cipher, const std::vector<BYTE> &envelope)
      : m_envelope(envelope), m_work(envelope.size()), m_out(envelope.size()),
        m_cipher(EVP_CIPHER_fetch(nullptr, kNames[cipher], nullptr)), m_ctx(EVP_CIPHER_CTX_new()) {
    const std::vector<BYTE> key = Key(cipher);
    EVP_CipherInit_ex2(m_ctx, m_cipher, key.data(), kIv, 0, nullptr);
  }
  ~RawDecryptCrc() {
    EVP_CIPHER_CTX_free(m_ctx);
    EVP_CIPHER_free(m_cipher);
  }
  RawDecryptCrc(const RawDecryptCrc &) = delete;
  RawDecryptCrc &operator=(const RawDecryptCrc &) = delete;

  DWORD operator()() {
    int a = 0, b = 0;
    std::memcpy(m_work.data(), m_envelope.data(), m_work.size());
    EVP_CipherInit_ex2(m_ctx, nullptr, nullptr, kIv, 0, nullptr);
    EVP_CipherUpdate(m_ctx, m_out.data(), &a, m_work.data() + 8, static_cast<int>(m_work.size() - 8 - m_envelope[2]));
    EVP_CipherFinal_ex(m_ctx, m_out.data() + a, &b);
    return CalculateCRC32(m_out.data() + 8, static_cast<DWORD>(a + b - 8), 0);
  }

 private:
  const std::vector<BYTE> &m_envelope;
  std::vector<BYTE> m_work, m_out;
  EVP_CIPHER *m_cipher;
  EVP_CIPHER_CTX *m_ctx;
};

void BM_RawEvpDecryptCrc(benchmark::State &state) {
  const int cipher = static_cast<int>(state.range(0));
  if (Skip(state, cipher)) return;
  DAZO_ENCRYPTION_CONTEXT *context = NewContext(cipher);
  const std::vector<BYTE> envelope = MadeEnvelope(context, static_cast<size_t>(state.range(1)));
  {
    RawDecryptCrc peer(cipher, envelope);
    for (auto _ : state) benchmark::DoNotOptimize(peer());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
  DestroyEncryptionContext(context);
}

// Opening beside its floor, in alternating batches (see paired.h): the ratio the speed goal is set on.
void BM_EnvelopeOpenPaired(benchmark::State &state) {
  const int cipher = static_cast<int>(state.range(0));
  if (Skip(state, cipher)) return;
  DAZO_ENCRYPTION_CONTEXT *context = NewContext(cipher);
  const std::vector<BYTE> envelope = MadeEnvelope(context, static_cast<size_t>(state.range(1)));
  std::vector<BYTE> work(envelope.size()), scratch(envelope.size());
  {
    RawDecryptCrc peer(cipher, envelope);
    auto open = [&] {
      std::memcpy(work.data(), envelope.data(), envelope.size());
      benchmark::DoNotOptimize(DAZODecryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(work.data()), scratch.data()));
    };
    // Batches of about 30 us, long beside the clock's cost and short beside the machine's drift.
    const int batch = static_cast<int>(32768 / state.range(1)) + 1;
    zivozazor::bench::Paired(state, batch, open, [&] { benchmark::DoNotOptimize(peer()); });
  }
  DestroyEncryptionContext(context);
}

void BM_RawEvpEncrypt(benchmark::State &state) { RawEvp(state, true); }
void BM_RawEvpDecrypt(benchmark::State &state) { RawEvp(state, false); }

void Args(benchmark::internal::Benchmark *b) {
  for (int cipher = 0; cipher < 4; ++cipher) {
    if (!(zivozazor::detail::backend::AvailableCipherMask() & (1u << cipher))) continue;
    for (int size : {1024, 65536}) b->Args({cipher, size});
  }
  b->ArgNames({"cipher", "bytes"});
}

BENCHMARK(BM_EnvelopeMake)->Apply(Args);
BENCHMARK(BM_RawEvpEncrypt)->Apply(Args);
BENCHMARK(BM_EnvelopeOpen)->Apply(Args);
BENCHMARK(BM_RawEvpDecrypt)->Apply(Args);
BENCHMARK(BM_RawEvpDecryptCrc)->Apply(Args);
BENCHMARK(BM_EnvelopeOpenPaired)->Apply(Args)->UseManualTime();
BENCHMARK(BM_EnvelopeMakeShared)->Threads(1)->Threads(2)->Threads(4);

}  // namespace
