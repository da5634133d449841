// Reading a whole file in bounded chunks, for the digests and the CRC-32 of a file.
#ifndef ZIVOZAZOR_SRC_UTIL_FILE_CHUNKS_H
#define ZIVOZAZOR_SRC_UTIL_FILE_CHUNKS_H

#include <zivozazor/types.h>

#include <cstdio>

namespace zivozazor::detail {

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

}  // namespace zivozazor::detail

#endif  // ZIVOZAZOR_SRC_UTIL_FILE_CHUNKS_H
