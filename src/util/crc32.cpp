// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320). The CRC guards every encrypted message, so a
// byte-at-a-time loop would cost more than the cipher it protects: long runs are folded with carry-less
// multiplication where the processor has it, and everything else goes sixteen bytes per step through tables
// that the compiler builds.
#include "util/crc32.h"

#include <array>
#include <cstring>

#include <zivozazor/util.h>

#include "util/file_chunks.h"
#include "util/byteorder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZIVOZAZOR_CRC32_FOLD 1
#endif

namespace zivozazor::detail {
namespace {

using Crc32Table = std::array<uint32_t, 256>;

constexpr int kSliceCount = 16;

// Slice k holds the CRC of byte i followed by k zero bytes; slice 0 is the classic byte table.
constexpr std::array<Crc32Table, kSliceCount> MakeSlices() {
  std::array<Crc32Table, kSliceCount> slices{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    slices[0][i] = c;
  }
  for (int k = 1; k < kSliceCount; k++) {
    for (int i = 0; i < 256; i++) {
      uint32_t prev = slices[k - 1][i];
      slices[k][i] = (prev >> 8) ^ slices[0][prev & 0xFF];
    }
  }
  return slices;
}

constexpr std::array<Crc32Table, kSliceCount> kSlices = MakeSlices();

// The table contribution of four bytes of a step, the first of them followed by `ahead` more bytes.
inline uint32_t Word4(uint32_t word, int ahead) {
  return kSlices[ahead][word & 0xFF] ^ kSlices[ahead - 1][(word >> 8) & 0xFF] ^
         kSlices[ahead - 2][(word >> 16) & 0xFF] ^ kSlices[ahead - 3][word >> 24];
}

}  // namespace

uint32_t Crc32Tables(const BYTE *data, size_t size, uint32_t reg) {
  for (; size >= 16; data += 16, size -= 16) {
    reg = Word4(LoadLE32(data) ^ reg, 15) ^ Word4(LoadLE32(data + 4), 11) ^
          Word4(LoadLE32(data + 8), 7) ^ Word4(LoadLE32(data + 12), 3);
  }
  for (; size > 0; data++, size--) reg = kSlices[0][(reg ^ *data) & 0xFF] ^ (reg >> 8);
  return reg;
}

#ifdef ZIVOZAZOR_CRC32_FOLD

bool Crc32FoldAvailable() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}

namespace {

// x^n mod P for the fold distances of the reflected polynomial (bit-reflected, shifted left by one).
alignas(16) const uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};  // 512 bits: x^(4*128+-32), x^(4*128+32)
alignas(16) const uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};  // 128 bits
alignas(16) const uint64_t kFold64[2] = {0x0163cd6124, 0};            // 64 to 32 bits
alignas(16) const uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};  // P and floor(x^64 / P)

__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldInto(__m128i acc, __m128i k, __m128i next) {
  __m128i low = _mm_clmulepi64_si128(acc, k, 0x00);
  __m128i high = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const BYTE *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

__attribute__((target("pclmul,sse4.1"))) uint32_t Reduce128(__m128i x) {
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(kFold1));
  // 128 to 64 bits.
  __m128i t = _mm_clmulepi64_si128(x, k, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  // 64 to 32 bits.
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kFold64));
  t = _mm_srli_si128(x, 4);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x00), t);
  // Barrett reduction to the 32-bit remainder.
  k = _mm_load_si128(reinterpret_cast<const __m128i *>(kBarrett));
  t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), k, 0x00);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

// Loads the 16 bytes at offset at and, when copying, stores them at the same offset of copy while they are
// in a register anyway: the copy then costs its stores, not a second pass over the data.
template <bool kCopy>
__attribute__((target("pclmul,sse4.1"))) inline __m128i Take(const BYTE *data, BYTE *copy, size_t at) {
  const __m128i v = Load(data + at);
  if (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i *>(copy + at), v);
  return v;
}

template <bool kCopy>
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(const BYTE *data, size_t size, uint32_t reg, BYTE *copy) {
  // Four independent lanes keep the multiplier busy; they are merged once at the end.
  __m128i x1 = _mm_xor_si128(Take<kCopy>(data, copy, 0), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x2 = Take<kCopy>(data, copy, 16), x3 = Take<kCopy>(data, copy, 32), x4 = Take<kCopy>(data, copy, 48);
  size_t at = 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i *>(kFold4));
  for (; size - at >= 64; at += 64) {
    x1 = FoldInto(x1, k, Take<kCopy>(data, copy, at));
    x2 = FoldInto(x2, k, Take<kCopy>(data, copy, at + 16));
    x3 = FoldInto(x3, k, Take<kCopy>(data, copy, at + 32));
    x4 = FoldInto(x4, k, Take<kCopy>(data, copy, at + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i *>(kFold1));
  x1 = FoldInto(FoldInto(FoldInto(x1, k, x2), k, x3), k, x4);
  for (; size - at >= 16; at += 16) x1 = FoldInto(x1, k, Take<kCopy>(data, copy, at));
  return Reduce128(x1);
}

}  // namespace

uint32_t Crc32Fold(const BYTE *data, size_t size, uint32_t reg) { return FoldBlocks<false>(data, size, reg, nullptr); }

uint32_t Crc32FoldCopy(BYTE *copy, const BYTE *data, size_t size, uint32_t reg) {
  return FoldBlocks<true>(data, size, reg, copy);
}

#else

bool Crc32FoldAvailable() { return false; }
uint32_t Crc32Fold(const BYTE *data, size_t size, uint32_t reg) { return Crc32Tables(data, size, reg); }
uint32_t Crc32FoldCopy(BYTE *copy, const BYTE *data, size_t size, uint32_t reg) {
  std::memcpy(copy, data, size);
  return Crc32Tables(data, size, reg);
}

#endif

namespace {

// Both public forms: the bulk through the folding engine where there is one, the rest through the tables.
template <bool kCopy>
uint32_t Crc32Of(BYTE *copy, const BYTE *data, size_t size, uint32_t crc) {
  uint32_t reg = ~crc;
  if (size >= 64 && Crc32FoldAvailable()) {
    const size_t bulk = size & ~static_cast<size_t>(15);
    reg = kCopy ? Crc32FoldCopy(copy, data, bulk, reg) : Crc32Fold(data, bulk, reg);
    data += bulk;
    size -= bulk;
    if (kCopy) copy += bulk;
  }
  if (kCopy) std::memcpy(copy, data, size);
  return ~Crc32Tables(data, size, reg);
}

}  // namespace

uint32_t CopyWithCrc32(BYTE *copy, const BYTE *data, size_t size, uint32_t crc) {
  return Crc32Of<true>(copy, data, size, crc);
}

}  // namespace zivozazor::detail

DWORD CalculateCRC32(const BYTE *data, DWORD size, DWORD crc) {
  return zivozazor::detail::Crc32Of<false>(nullptr, data, size, crc);
}

int CalculateFileCRC32(const char *fileName, DWORD *result) {
  DWORD crc = 0;
  bool opened = zivozazor::detail::ReadFileInChunks(
      fileName, [&crc](const BYTE *chunk, size_t size) { crc = CalculateCRC32(chunk, static_cast<DWORD>(size), crc); });
  if (!opened) return 0;
  *result = crc;
  return 1;
}
