// ICE at level 1 (standard ICE): 64-bit blocks, a 64-bit key, 16 rounds, as in the cipher's published
// reference, so that stored passwords made elsewhere decrypt here.
#include <zivozazor/crypto.h>

#include <cstring>

#include "crypto/backend/backend.h"
#include "util/byteorder.h"

using zivozazor::detail::LoadBE32;
using zivozazor::detail::StoreBE32;

namespace {

struct SubKey {
  DWORD val[3];
};

constexpr int kRounds = 16;

struct KeySchedule {
  SubKey rounds[kRounds];
};

struct SBoxes {
  DWORD box[4][1024];
};

const int kSMod[4][4] = {{333, 313, 505, 369}, {379, 375, 319, 391}, {361, 445, 451, 397}, {397, 425, 395, 505}};
const int kSXor[4][4] = {{0x83, 0x85, 0x9b, 0xcd}, {0xcc, 0xa7, 0xad, 0x41}, {0x4b, 0x2e, 0xd4, 0x33},
                         {0xea, 0xcb, 0x2e, 0x04}};
const DWORD kPBox[32] = {0x00000001, 0x00000080, 0x00000400, 0x00002000, 0x00080000, 0x00200000, 0x01000000,
                         0x40000000, 0x00000008, 0x00000020, 0x00000100, 0x00004000, 0x00010000, 0x00800000,
                         0x04000000, 0x20000000, 0x00000004, 0x00000010, 0x00000200, 0x00008000, 0x00020000,
                         0x00400000, 0x08000000, 0x10000000, 0x00000002, 0x00000040, 0x00000800, 0x00001000,
                         0x00040000, 0x00100000, 0x02000000, 0x80000000};
const int kKeyRotation[16] = {0, 1, 2, 3, 2, 1, 3, 0, 1, 3, 2, 0, 3, 1, 0, 2};

// Multiplication in GF(2^8) modulo the polynomial m.
unsigned GfMult(unsigned a, unsigned b, unsigned m) {
  unsigned res = 0;
  while (b != 0) {
    if (b & 1) res ^= a;
    a <<= 1;
    b >>= 1;
    if (a >= 256) a ^= m;
  }
  return res;
}

// b to the power 7 in GF(2^8) modulo m.
DWORD GfExp7(unsigned b, unsigned m) {
  if (b == 0) return 0;
  unsigned x = GfMult(b, b, m);
  x = GfMult(b, x, m);
  x = GfMult(x, x, m);
  return GfMult(b, x, m);
}

DWORD Permute32(DWORD x) {
  DWORD res = 0;
  for (int i = 0; x != 0; ++i, x >>= 1) {
    if (x & 1) res |= kPBox[i];
  }
  return res;
}

SBoxes BuildSBoxes() {
  SBoxes s;
  for (unsigned i = 0; i < 1024; ++i) {
    const unsigned col = (i >> 1) & 0xff;
    const unsigned row = (i & 0x1) | ((i & 0x200) >> 8);
    for (int b = 0; b < 4; ++b) {
      const DWORD x = GfExp7(col ^ static_cast<unsigned>(kSXor[b][row]), static_cast<unsigned>(kSMod[b][row]));
      s.box[b][i] = Permute32(x << (24 - 8 * b));
    }
  }
  return s;
}

// Built on first use; a function-local static is initialised exactly once even when the first calls
// come from several threads at once, and is only read afterwards.
const SBoxes &Tables() {
  static const SBoxes tables = BuildSBoxes();
  return tables;
}

DWORD RoundFunction(DWORD p, const SubKey &sk, const SBoxes &s) {
  const DWORD tl = ((p >> 16) & 0x3ff) | (((p >> 14) | (p << 18)) & 0xffc00);
  const DWORD tr = (p & 0x3ff) | ((p << 2) & 0xffc00);
  // The salt swaps the bits of the two expanded halves where the third subkey word has ones.
  DWORD al = sk.val[2] & (tl ^ tr);
  DWORD ar = al ^ tr;
  al ^= tl;
  al ^= sk.val[0];
  ar ^= sk.val[1];
  return s.box[0][al >> 10] | s.box[1][al & 0x3ff] | s.box[2][ar >> 10] | s.box[3][ar & 0x3ff];
}

// Fills eight rounds from n on; kb (the key as four 16-bit words) is rotated as it is consumed.
void BuildEightRounds(KeySchedule &ks, WORD kb[4], int n, const int *rotation) {
  for (int i = 0; i < 8; ++i) {
    SubKey &sk = ks.rounds[n + i];
    sk.val[0] = sk.val[1] = sk.val[2] = 0;
    for (int j = 0; j < 15; ++j) {
      DWORD &word = sk.val[j % 3];
      for (int k = 0; k < 4; ++k) {
        WORD &kw = kb[(rotation[i] + k) & 3];
        const unsigned bit = kw & 1u;
        word = (word << 1) | bit;
        kw = static_cast<WORD>((kw >> 1) | ((bit ^ 1u) << 15));
      }
    }
  }
}

void BuildSchedule(KeySchedule &ks, const BYTE *key) {
  WORD kb[4];
  for (int i = 0; i < 4; ++i) kb[3 - i] = static_cast<WORD>((key[i * 2] << 8) | key[i * 2 + 1]);
  BuildEightRounds(ks, kb, 0, kKeyRotation);
  BuildEightRounds(ks, kb, 8, kKeyRotation + 8);
  zivozazor::detail::backend::SecureWipe(kb, sizeof kb);
}

// One block; in and out may be the same 8 bytes, since both halves are read before anything is written.
void CryptBlock(const KeySchedule &ks, const SBoxes &s, bool encrypt, const BYTE *in, BYTE *out) {
  DWORD l = LoadBE32(in), r = LoadBE32(in + 4);
  for (int i = 0; i < kRounds; i += 2) {
    const int a = encrypt ? i : kRounds - 1 - i;
    const int b = encrypt ? i + 1 : kRounds - 2 - i;
    l ^= RoundFunction(r, ks.rounds[a], s);
    r ^= RoundFunction(l, ks.rounds[b], s);
  }
  StoreBE32(out, r);
  StoreBE32(out + 4, l);
}

void CryptData(const BYTE *in, int inLen, BYTE *out, const BYTE *key, bool encrypt) {
  if (in == nullptr || out == nullptr || key == nullptr || inLen <= 0) return;
  const SBoxes &s = Tables();
  KeySchedule ks;
  BuildSchedule(ks, key);
  const size_t len = static_cast<size_t>(inLen);
  const size_t stop = len - len % 8;
  for (size_t off = 0; off < stop; off += 8) CryptBlock(ks, s, encrypt, in + off, out + off);
  if (stop < len) {
    BYTE work[8] = {0}, result[8];
    memcpy(work, in + stop, len - stop);
    CryptBlock(ks, s, encrypt, work, result);
    memcpy(out + stop, result, len - stop);
    zivozazor::detail::backend::SecureWipe(work, sizeof work);
    zivozazor::detail::backend::SecureWipe(result, sizeof result);
  }
  zivozazor::detail::backend::SecureWipe(&ks, sizeof ks);
}

}  // namespace

void ICEEncryptData(const BYTE *in, int inLen, BYTE *out, const BYTE *key) { CryptData(in, inLen, out, key, true); }

void ICEDecryptData(const BYTE *in, int inLen, BYTE *out, const BYTE *key) { CryptData(in, inLen, out, key, false); }
