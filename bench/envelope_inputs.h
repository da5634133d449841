// The inputs both envelope benchmarks take: the same IV, a patterned key and a binary message in wire form,
// so that their figures compare like with like.
#ifndef ZIVOZAZOR_BENCH_ENVELOPE_INPUTS_H
#define ZIVOZAZOR_BENCH_ENVELOPE_INPUTS_H

#include <zivozazor/types.h>

#include <cstddef>
#include <vector>

namespace zivozazor::bench {

inline const BYTE kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// size key bytes in a fixed pattern.
inline std::vector<BYTE> PatternKey(size_t size) {
  std::vector<BYTE> key(size);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<BYTE>(i * 11 + 5);
  return key;
}

// A binary message (code 0x0069) of n data bytes in wire form, padded to 8 bytes.
inline std::vector<BYTE> BinaryMessage(size_t n) {
  const size_t size = (16 + n + 7) / 8 * 8;
  std::vector<BYTE> m(size, 0x5a);
  m[0] = 0;
  m[1] = 0x69;
  m[2] = 0;
  m[3] = 1;
  m[4] = static_cast<BYTE>(size >> 24);
  m[5] = static_cast<BYTE>(size >> 16);
  m[6] = static_cast<BYTE>(size >> 8);
  m[7] = static_cast<BYTE>(size);
  return m;
}

}  // namespace zivozazor::bench

#endif
