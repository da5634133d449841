// What MD5 and SHA-1 share: 64-byte blocks with 0x80 padding and a 64-bit bit count, the repeated-pattern
// digest, and the chunked file reading that the CRC-32 of a file uses as well.
#ifndef ZIVOZAZOR_UTIL_MD5_SHA1_COMMON_H
#define ZIVOZAZOR_UTIL_MD5_SHA1_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <zivozazor/types.h>

namespace zivozazor::detail {

constexpr size_t kDigestBlockSize = 64;

// Engine supplies kDigestSize, Compress(const BYTE *block), the byte order of the length field
// (kBigEndian) and Output(BYTE *digest). Not thread-safe; one object per digest.
template <class Engine>
class BlockDigest {
 public:
  static constexpr size_t kDigestSize = Engine::kDigestSize;

  void Update(const BYTE *data, size_t size) {
    if (size == 0) return;  // data may be null then
    total_ += size;
    if (used_ > 0) {
      size_t take = size < kDigestBlockSize - used_ ? size : kDigestBlockSize - used_;
      std::memcpy(buffer_ + used_, data, take);
      used_ += take;
      data += take;
      size -= take;
      if (used_ < kDigestBlockSize) return;
      engine_.Compress(buffer_);
      used_ = 0;
    }
    for (; size >= kDigestBlockSize; data += kDigestBlockSize, size -= kDigestBlockSize) engine_.Compress(data);
    if (size > 0) std::memcpy(buffer_, data, size);
    used_ = size;
  }

  void Final(BYTE *digest) {
    uint64_t bits = total_ * 8;
    buffer_[used_++] = 0x80;
    if (used_ > kDigestBlockSize - 8) {
      std::memset(buffer_ + used_, 0, kDigestBlockSize - used_);
      engine_.Compress(buffer_);
      used_ = 0;
    }
    std::memset(buffer_ + used_, 0, kDigestBlockSize - 8 - used_);
    for (int i = 0; i < 8; i++) {
      int shift = Engine::kBigEndian ? 56 - 8 * i : 8 * i;
      buffer_[kDigestBlockSize - 8 + i] = static_cast<BYTE>(bits >> shift);
    }
    engine_.Compress(buffer_);
    engine_.Output(digest);
  }

 private:
  Engine engine_;
  uint64_t total_ = 0;
  BYTE buffer_[kDigestBlockSize];
  size_t used_ = 0;
};

// The pattern repeated over fullSize rounded up to whole blocks, built one block at a time on the stack.
// A pattern without bytes has nothing to repeat: it digests empty input rather than read past its end.
template <class Digest>
void DigestPattern(const BYTE *pattern, int patternSize, int fullSize, BYTE *hash) {
  Digest digest;
  if (fullSize > 0 && patternSize > 0 && pattern != nullptr) {
    int64_t blocks = (static_cast<int64_t>(fullSize) + 63) / 64;  // fullSize + 63 overflows an int
    BYTE block[kDigestBlockSize];
    int position = 0;
    for (int64_t n = 0; n < blocks; n++) {
      for (BYTE &b : block) {
        b = pattern[position++];
        if (position >= patternSize) position = 0;
      }
      digest.Update(block, sizeof(block));
    }
  }
  digest.Final(hash);
}

// Feeds the file to feed(chunk, size) in chunks of up to 4096 bytes. Returns false when the file cannot be
// opened or a read fails (a directory, an I/O error): a digest of part of a file must not pass for the
// digest of the file.
template <class Feed>
bool ReadFileInChunks(const char *fileName, Feed feed) {
  std::FILE *file = fileName != nullptr ? std::fopen(fileName, "rb") : nullptr;
  if (file == nullptr) return false;
  BYTE chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) feed(chunk, got);
  bool complete = std::ferror(file) == 0;
  std::fclose(file);
  return complete;
}

template <class Digest>
int DigestFile(const char *fileName, BYTE *hash) {
  Digest digest;
  if (!ReadFileInChunks(fileName, [&digest](const BYTE *chunk, size_t size) { digest.Update(chunk, size); }))
    return 0;
  digest.Final(hash);
  return 1;
}

}  // namespace zivozazor::detail

#endif  // ZIVOZAZOR_UTIL_MD5_SHA1_COMMON_H
