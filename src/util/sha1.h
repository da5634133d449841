// SHA-1 (FIPS 180-1) in pieces, for callers that digest data they do not hold in one block.
#ifndef ZIVOZAZOR_UTIL_SHA1_H
#define ZIVOZAZOR_UTIL_SHA1_H

#include <cstdint>

#include "util/md5_sha1_common.h"

namespace zivozazor::detail {

class Sha1Engine {
 public:
  static constexpr size_t kDigestSize = 20;
  static constexpr bool kBigEndian = true;
  void Compress(const BYTE *block);
  void Output(BYTE *digest) const;

 private:
  uint32_t state_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
};

// Update(data, size) any number of times, then Final(20-byte digest) once.
using Sha1 = BlockDigest<Sha1Engine>;

}  // namespace zivozazor::detail

#endif  // ZIVOZAZOR_UTIL_SHA1_H
