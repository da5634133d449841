// Base64, CRC-32, MD5 and SHA-1 over 1 KiB and 64 KiB; base64 and CRC-32 beside the peer that a caller
// would otherwise link (OpenSSL; zlib and libdeflate). MD5 and SHA-1 are the crypto library's own, called
// through the library's seam, so their rows show what a caller gets.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <zivozazor/util.h>

#include "util/crc32.h"

#ifdef ZIVOZAZOR_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef ZIVOZAZOR_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// A xorshift generator with a fixed nonzero seed, since a zero state would stay zero. Every run
// and every benchmark get the same bytes, so rows compare identical input. Each byte is the low
// eight bits of the state.
std::vector<BYTE> Data(size_t size) {
  std::vector<BYTE> data(size);
  uint32_t x = 2463534242u;
  for (BYTE &b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<BYTE>(x);
  }
  return data;
}

// Used only in setup. base64_encode_alloc allocates the text and returns its length, and the copy
// into the string lets the buffer be freed at once.
std::string Base64Of(const std::vector<BYTE> &data) {
  char *text = nullptr;
  unsigned int length =
      base64_encode_alloc(reinterpret_cast<const char *>(data.data()), static_cast<unsigned int>(data.size()), &text);
  std::string result(text, length);
  std::free(text);
  return result;
}

void Sizes(benchmark::internal::Benchmark *b) { b->Arg(1024)->Arg(65536); }

// The data is made before the loop, so generating it is never timed. The lambda's result goes to
// DoNotOptimize so that the call is kept, and bytes processed are iterations times the input size.
template <class Fn>
void Run(benchmark::State &state, Fn fn) {
  std::vector<BYTE> data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fn(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// ---- CRC-32 ----

void BM_Crc32_Zivozazor(benchmark::State &state) {
  Run(state, [](const std::vector<BYTE> &d) { return CalculateCRC32(d.data(), static_cast<DWORD>(d.size()), 0); });
}
BENCHMARK(BM_Crc32_Zivozazor)->Apply(Sizes);

// The table engine alone: what processors without carry-less multiplication get.
void BM_Crc32_ZivozazorTables(benchmark::State &state) {
  // The table engine works on the raw register, so the caller supplies the starting ~0u and
  // inverts the result.
  Run(state, [](const std::vector<BYTE> &d) { return ~zivozazor::detail::Crc32Tables(d.data(), d.size(), ~0u); });
}
BENCHMARK(BM_Crc32_ZivozazorTables)->Apply(Sizes);

#ifdef ZIVOZAZOR_HAVE_ZLIB
void BM_Crc32_Zlib(benchmark::State &state) {
  Run(state, [](const std::vector<BYTE> &d) { return crc32(0, d.data(), static_cast<uInt>(d.size())); });
}
BENCHMARK(BM_Crc32_Zlib)->Apply(Sizes);
#endif

#ifdef ZIVOZAZOR_HAVE_LIBDEFLATE
void BM_Crc32_Libdeflate(benchmark::State &state) {
  Run(state, [](const std::vector<BYTE> &d) { return libdeflate_crc32(0, d.data(), d.size()); });
}
BENCHMARK(BM_Crc32_Libdeflate)->Apply(Sizes);
#endif

// ---- base64 ----

void BM_Base64Encode_Zivozazor(benchmark::State &state) {
  // For 1024 bytes this gives 341 × 4 + 8 = 1372, while the padded encoding takes 342 × 4 = 1368.
  // The 8 spare bytes cover the last, partial group.
  std::vector<char> out(static_cast<size_t>(state.range(0)) / 3 * 4 + 8);
  Run(state, [&out](const std::vector<BYTE> &d) {
    base64_encode(reinterpret_cast<const char *>(d.data()), static_cast<unsigned int>(d.size()), out.data(),
                  static_cast<unsigned int>(out.size()));
    // Returns a byte of the output, so the encode has a result that is used.
    return out[0];
  });
}
BENCHMARK(BM_Base64Encode_Zivozazor)->Apply(Sizes);

void BM_Base64Encode_OpenSSL(benchmark::State &state) {
  // Sized as above. EVP_EncodeBlock also writes a terminating NUL, which fits in the spare bytes
  // (1368 + 1 ≤ 1372).
  std::vector<unsigned char> out(static_cast<size_t>(state.range(0)) / 3 * 4 + 8);
  Run(state, [&out](const std::vector<BYTE> &d) {
    return EVP_EncodeBlock(out.data(), d.data(), static_cast<int>(d.size()));
  });
}
BENCHMARK(BM_Base64Encode_OpenSSL)->Apply(Sizes);

// Decoding speed is counted in decoded bytes, so that the two directions read alike.
void BM_Base64Decode_Zivozazor(benchmark::State &state) {
  // The text encodes exactly range(0) bytes, so the decoded size matches the byte count Run
  // reports.
  std::string text = Base64Of(Data(static_cast<size_t>(state.range(0))));
  std::vector<char> out(text.size());
  // The lambda ignores Run's data. That data is still generated, but outside the timed loop.
  Run(state, [&](const std::vector<BYTE> &) {
    // length goes by address, so it is set afresh from the buffer size before every call.
    unsigned int length = static_cast<unsigned int>(out.size());
    return base64_decode(text.data(), static_cast<unsigned int>(text.size()), out.data(), &length);
  });
}
BENCHMARK(BM_Base64Decode_Zivozazor)->Apply(Sizes);

void BM_Base64Decode_OpenSSL(benchmark::State &state) {
  std::string text = Base64Of(Data(static_cast<size_t>(state.range(0))));
  std::vector<unsigned char> out(text.size());
  Run(state, [&](const std::vector<BYTE> &) {
    return EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                           static_cast<int>(text.size()));
  });
}
BENCHMARK(BM_Base64Decode_OpenSSL)->Apply(Sizes);

// ---- MD5 and SHA-1 (the crypto library's, through our seam) ----

template <class Fn>
void OwnDigest(benchmark::State &state, Fn hashInto) {
  // Twenty bytes hold a SHA-1 digest. MD5 fills only the first sixteen.
  BYTE hash[20];
  Run(state, [&](const std::vector<BYTE> &d) {
    hashInto(d, hash);
    return hash[0];
  });
}

void BM_Md5_Zivozazor(benchmark::State &state) {
  OwnDigest(state, [](const std::vector<BYTE> &d, BYTE *h) { CalculateMD5Hash(d.data(), static_cast<int>(d.size()), h); });
}
BENCHMARK(BM_Md5_Zivozazor)->Apply(Sizes);

void BM_Sha1_Zivozazor(benchmark::State &state) {
  OwnDigest(state, [](const std::vector<BYTE> &d, BYTE *h) { CalculateSHA1Hash(d.data(), static_cast<DWORD>(d.size()), h); });
}
BENCHMARK(BM_Sha1_Zivozazor)->Apply(Sizes);

}  // namespace
