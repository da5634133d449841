// MD5 and SHA-1 of memory, of a repeated pattern and of files; the crypto library computes them.
#include <zivozazor/util.h>

#include "util/digests.h"
#include "util/file_chunks.h"

namespace zivozazor::detail {
namespace {

// The pattern repeated over fullSize rounded up to whole 64-byte blocks, fed a few blocks at a time from
// the stack. A pattern without bytes has nothing to repeat: it digests empty input rather than read past
// its end.
template <class Digest>
void DigestPattern(const BYTE *pattern, int patternSize, int fullSize, BYTE *hash) {
  Digest digest;
  if (fullSize > 0 && patternSize > 0 && pattern != nullptr) {
    int64_t remaining = (static_cast<int64_t>(fullSize) + 63) / 64 * 64;  // fullSize + 63 overflows an int
    BYTE chunk[4096];
    int position = 0;
    while (remaining > 0) {
      size_t take = remaining < static_cast<int64_t>(sizeof chunk) ? static_cast<size_t>(remaining) : sizeof chunk;
      for (size_t i = 0; i < take; i++) {
        chunk[i] = pattern[position++];
        if (position >= patternSize) position = 0;
      }
      digest.Update(chunk, take);
      remaining -= static_cast<int64_t>(take);
    }
  }
  digest.Final(hash);
}

template <class Digest>
int DigestFile(const char *fileName, BYTE *hash) {
  Digest digest;
  if (!ReadFileInChunks(fileName, [&digest](const BYTE *chunk, size_t size) { digest.Update(chunk, size); }))
    return 0;
  return digest.Final(hash) ? 1 : 0;
}

}  // namespace
}  // namespace zivozazor::detail

using zivozazor::detail::Md5;
using zivozazor::detail::Sha1;
using zivozazor::detail::backend::DigestKind;
using zivozazor::detail::backend::DigestOnce;

void CalculateMD5Hash(const BYTE *data, int size, BYTE *hash) {
  DigestOnce(DigestKind::kMd5, data, size > 0 ? static_cast<size_t>(size) : 0, hash);
}

void CalculateSHA1Hash(const BYTE *data, DWORD size, BYTE *hash) { DigestOnce(DigestKind::kSha1, data, size, hash); }

void MD5HashForPattern(const BYTE *pattern, int patternSize, int fullSize, BYTE *hash) {
  zivozazor::detail::DigestPattern<Md5>(pattern, patternSize, fullSize, hash);
}

void SHA1HashForPattern(const BYTE *pattern, int patternSize, int fullSize, BYTE *hash) {
  zivozazor::detail::DigestPattern<Sha1>(pattern, patternSize, fullSize, hash);
}

int CalculateFileMD5Hash(const char *fileName, BYTE *hash) { return zivozazor::detail::DigestFile<Md5>(fileName, hash); }

int CalculateFileSHA1Hash(const char *fileName, BYTE *hash) {
  return zivozazor::detail::DigestFile<Sha1>(fileName, hash);
}
