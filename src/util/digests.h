// MD5 (RFC 1321) and SHA-1 (FIPS 180) in pieces, for callers that digest data they do not hold in one block.
#ifndef ZIVOZAZOR_SRC_UTIL_DIGESTS_H
#define ZIVOZAZOR_SRC_UTIL_DIGESTS_H

#include <zivozazor/types.h>

#include "crypto/backend/backend.h"

namespace zivozazor::detail {

// Update(data, size) any number of times, then Final(digest) once. Not thread-safe; one object per digest.
// When the crypto library runs out of memory the digest comes out as zeros (Final returns false).
template <backend::DigestKind Kind>
class Digest {
 public:
  static constexpr size_t kDigestSize = backend::DigestSize(Kind);

  void Update(const BYTE *data, size_t size) { m_context.Update(data, size); }
  bool Final(BYTE *digest) { return m_context.Final(digest); }

 private:
  backend::DigestContext m_context{Kind};
};

using Md5 = Digest<backend::DigestKind::kMd5>;
using Sha1 = Digest<backend::DigestKind::kSha1>;

}  // namespace zivozazor::detail

#endif  // ZIVOZAZOR_SRC_UTIL_DIGESTS_H
