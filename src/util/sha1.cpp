// SHA-1 message digest (FIPS 180-1).
#include "util/sha1.h"

#include <zivozazor/util.h>

#include "util/byteorder.h"

namespace zivozazor::detail {
namespace {

// Each result bit is taken from c where b has a 1 and from d where b has a 0, the same as (b & c)
// | (~b & d) with one operation fewer.
struct Choose {
  static constexpr uint32_t kConstant = 0x5A827999;
  static uint32_t Mix(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
};
struct Parity {
  static constexpr uint32_t kConstant = 0x6ED9EBA1;
  static uint32_t Mix(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
};
struct Majority {
  static constexpr uint32_t kConstant = 0x8F1BBCDC;
  static uint32_t Mix(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }
};
// Inherits Parity's Mix and changes only the constant, so the last twenty steps reuse the XOR of
// the middle ones.
struct Parity2 : Parity {
  static constexpr uint32_t kConstant = 0xCA62C1D6;
};

// The message schedule lives in a ring of 16 words instead of 80.
struct Schedule {
  uint32_t w[16];
  // For t of 16 and above, slot t & 15 still holds word t-16 and the other three slots hold words
  // t-3, t-8 and t-14; at t = 16 they are slots 0, 13, 8 and 2. Calls must therefore come in
  // ascending t, each once.
  uint32_t At(int t) {
    if (t < 16) return w[t];
    uint32_t v = RotateLeft32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = v;
    return v;
  }
};

struct Registers {
  uint32_t a, b, c, d, e;
};

template <class Round>
inline void Rounds(Registers &r, Schedule &schedule, int first) {
  // The four calls in Compress must run from 0 to 60 in order, because At overwrites schedule
  // slots as it goes.
  for (int t = first; t < first + 20; t++) {
    uint32_t temp = RotateLeft32(r.a, 5) + Round::Mix(r.b, r.c, r.d) + r.e + schedule.At(t) + Round::kConstant;
    r.e = r.d;
    r.d = r.c;
    r.c = RotateLeft32(r.b, 30);
    r.b = r.a;
    r.a = temp;
  }
}

}  // namespace

void Sha1Engine::Compress(const BYTE *block) {
  Schedule schedule;
  for (int i = 0; i < 16; i++) schedule.w[i] = LoadBE32(block + 4 * i);
  Registers r{state_[0], state_[1], state_[2], state_[3], state_[4]};
  Rounds<Choose>(r, schedule, 0);
  Rounds<Parity>(r, schedule, 20);
  Rounds<Majority>(r, schedule, 40);
  Rounds<Parity2>(r, schedule, 60);
  // The sum wraps modulo 2^32.
  state_[0] += r.a;
  state_[1] += r.b;
  state_[2] += r.c;
  state_[3] += r.d;
  state_[4] += r.e;
}

void Sha1Engine::Output(BYTE *digest) const {
  // Each state word goes out most significant byte first: i = 5 takes bits 16 to 23 of state_[1].
  for (int i = 0; i < 20; i++) digest[i] = static_cast<BYTE>(state_[i / 4] >> (24 - 8 * (i % 4)));
}

}  // namespace zivozazor::detail

using zivozazor::detail::Sha1;

void CalculateSHA1Hash(const BYTE *data, DWORD size, BYTE *hash) {
  Sha1 sha1;
  sha1.Update(data, size);
  sha1.Final(hash);
}

void SHA1HashForPattern(const BYTE *pattern, int patternSize, int fullSize, BYTE *hash) {
  zivozazor::detail::DigestPattern<Sha1>(pattern, patternSize, fullSize, hash);
}

int CalculateFileSHA1Hash(const char *fileName, BYTE *hash) {
  return zivozazor::detail::DigestFile<Sha1>(fileName, hash);
}
