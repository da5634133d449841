// MD5 (RFC 1321) in pieces, for callers that digest data they do not hold in one block.
#ifndef ZIVOZAZOR_UTIL_MD5_H
#define ZIVOZAZOR_UTIL_MD5_H

#include <cstdint>

#include "util/md5_sha1_common.h"

namespace zivozazor::detail {

class Md5Engine {
 public:
  static constexpr size_t kDigestSize = 16;
  static constexpr bool kBigEndian = false;
  void Compress(const BYTE *block);
  void Output(BYTE *digest) const;

 private:
  uint32_t state_[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
};

// Update(data, size) any number of times, then Final(16-byte digest) once.
using Md5 = BlockDigest<Md5Engine>;

}  // namespace zivozazor::detail

#endif  // ZIVOZAZOR_UTIL_MD5_H
