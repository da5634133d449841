// zivo hash: digest of each named file, printed as "<hex>  <name>" like the usual checksum tools.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <zivozazor/util.h>

#include "commands.h"

namespace {

enum class Algorithm { kMd5, kSha1, kCrc32 };

// Prints the line for one file; false when the file cannot be opened. "-" is standard input, as for
// decode and encode.
bool HashOne(Algorithm algorithm, const char *name) {
  const char *path = std::strcmp(name, "-") == 0 ? "/dev/stdin" : name;
  BYTE digest[20];
  DWORD crc = 0;
  int ok = 0;
  switch (algorithm) {
    case Algorithm::kMd5: ok = CalculateFileMD5Hash(path, digest); break;
    case Algorithm::kSha1: ok = CalculateFileSHA1Hash(path, digest); break;
    case Algorithm::kCrc32: ok = CalculateFileCRC32(path, &crc); break;
  }
  if (!ok) return false;
  if (algorithm == Algorithm::kCrc32)
    std::printf("%08x", static_cast<unsigned>(crc));
  else
    PrintHex(digest, algorithm == Algorithm::kMd5 ? 16 : 20);
  std::printf("  %s\n", name);
  return true;
}

}  // namespace

int CmdHash(int argc, char **argv) {
  Algorithm algorithm = Algorithm::kMd5;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; first++) {
    const char *option = argv[first];
    if (std::strcmp(option, "--") == 0) {
      first++;
      break;
    }
    if (std::strcmp(option, "--md5") == 0) {
      algorithm = Algorithm::kMd5;
    } else if (std::strcmp(option, "--sha1") == 0) {
      algorithm = Algorithm::kSha1;
    } else if (std::strcmp(option, "--crc32") == 0) {
      algorithm = Algorithm::kCrc32;
    } else {
      return UsageError("hash: unknown option '%s'", option);
    }
  }
  if (first >= argc) return UsageError("hash: no file given");
  int status = 0;
  for (int i = first; i < argc; i++) {
    if (!HashOne(algorithm, argv[i])) {
      std::fflush(stdout);  // keep stdout and stderr in file order when both go to one terminal
      status = Failure("hash: %s: %s", argv[i], std::strerror(errno));
    }
  }
  return status;
}
