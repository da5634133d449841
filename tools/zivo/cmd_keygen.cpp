// zivo keygen FILE [--bits N] [--force]: writes a new RSA key pair as the key file the library reads
// (4-byte little-endian length, DER PKCS #1 public key then private key, SHA-1 of both). The library only
// reads key files, so making them is the tool's job.
#include "commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <zivozazor/util.h>

namespace {

const unsigned long kDefaultBits = 2048;
// Below 1024 bits a key is no protection; above 8192 the key data nears the 10,240 bytes the reader takes.
const unsigned long kMinBits = 1024;
const unsigned long kMaxBits = 8192;
const size_t kMaxKeyData = 10240;

struct Options {
  const char *path = nullptr;
  unsigned long bits = kDefaultBits;
  bool force = false;
};

bool ParseBits(const char *text, unsigned long *bits) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char *end;
  errno = 0;
  *bits = std::strtoul(text, &end, 10);
  return errno == 0 && *end == 0 && *bits >= kMinBits && *bits <= kMaxBits;
}

// 0, or the exit status of a usage error already reported.
int ParseOptions(int argc, char **argv, Options *options) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--force") == 0) {
      options->force = true;
    } else if (std::strcmp(argv[i], "--bits") == 0) {
      if (!ParseBits(i + 1 < argc ? argv[++i] : nullptr, &options->bits))
        return UsageError("keygen: --bits takes a whole number from %lu to %lu", kMinBits, kMaxBits);
    } else if (argv[i][0] == '-' && argv[i][1] != 0) {
      return UsageError("keygen: unknown option '%s'", argv[i]);
    } else if (options->path != nullptr) {
      return UsageError("keygen takes one FILE");
    } else {
      options->path = argv[i];
    }
  }
  return options->path == nullptr ? UsageError("keygen: missing FILE") : 0;
}

// Appends the DER form that encode writes; false when it fails.
template <typename Encode>
bool AppendDer(std::string *out, EVP_PKEY *key, Encode encode) {
  const int length = encode(key, nullptr);
  if (length <= 0) return false;
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(length));
  unsigned char *p = reinterpret_cast<unsigned char *>(&(*out)[start]);
  return encode(key, &p) == length;
}


bool WriteAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The whole key file for a new key of bits bits, or an empty text when the crypto library fails.
std::string MakeKeyFile(unsigned long bits) {
  std::string file(4, '\0');
  EVP_PKEY *key = EVP_RSA_gen(static_cast<unsigned int>(bits));
  // For an RSA key these two write the PKCS #1 structures, RSAPublicKey and RSAPrivateKey.
  const bool ok = key != nullptr &&
                  AppendDer(&file, key, [](EVP_PKEY *k, unsigned char **p) { return i2d_PublicKey(k, p); }) &&
                  AppendDer(&file, key, [](EVP_PKEY *k, unsigned char **p) { return i2d_PrivateKey(k, p); });
  EVP_PKEY_free(key);
  const size_t n = file.size() - 4;
  if (!ok || n >= kMaxKeyData) {
    OPENSSL_cleanse(&file[0], file.size());
    return std::string();
  }
  for (int i = 0; i < 4; ++i) file[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  unsigned char hash[20];
  CalculateSHA1Hash(reinterpret_cast<const BYTE *>(file.data() + 4), static_cast<DWORD>(n), hash);
  file.append(reinterpret_cast<const char *>(hash), sizeof hash);
  return file;
}

namespace {

// A file that --force may replace: a regular file of the user who runs keygen. Root included: writing a
// new private key into a file another user owns would hand that user the key. Returns 0 or the status.
int CheckReplaceable(const char *path, bool force) {
  struct stat info;
  if (lstat(path, &info) != 0)
    return errno == ENOENT ? 0 : Failure("keygen: cannot read %s: %s", path, std::strerror(errno));
  if (!force) return Failure("keygen: %s exists (use --force to replace it)", path);
  if (!S_ISREG(info.st_mode)) return Failure("keygen: %s is not a regular file; it is left as it is", path);
  if (info.st_uid != geteuid())
    return Failure("keygen: %s belongs to another user (uid %u); it is left as it is", path,
                   static_cast<unsigned>(info.st_uid));
  return 0;
}

// The folder part of path, for a new file beside it.
std::string FolderOf(const char *path) {
  const char *slash = std::strrchr(path, '/');
  if (slash == nullptr) return ".";
  return slash == path ? "/" : std::string(path, static_cast<size_t>(slash - path));
}

// Writes data into a new file beside path and moves it into place in one step, so that a failure (a full
// disk, say) leaves no empty key file and an old one whole. Without force, a file that appeared meanwhile
// is not replaced either: the new file is linked in, which fails where a name exists.
int WriteInPlace(const char *path, const std::string &data, bool force) {
  std::string temp = FolderOf(path) + "/.zivo-keygen-XXXXXX";
  const int fd = mkostemp(&temp[0], O_CLOEXEC);  // mode 0600 from the start
  if (fd < 0) return Failure("keygen: cannot create a file beside %s: %s", path, std::strerror(errno));
  bool written = WriteAll(fd, data) && fsync(fd) == 0;
  int saved = errno;
  written = close(fd) == 0 && written;
  if (written) {
    bool placed = force ? rename(temp.c_str(), path) == 0 : link(temp.c_str(), path) == 0;
    saved = errno;
    if (!placed) {
      unlink(temp.c_str());
      if (saved == EEXIST) return Failure("keygen: %s exists (use --force to replace it)", path);
      return Failure("keygen: cannot write %s: %s", path, std::strerror(saved));
    }
    if (!force) unlink(temp.c_str());
    return 0;
  }
  if (saved == 0) saved = errno;
  unlink(temp.c_str());
  return Failure("keygen: cannot write %s: %s", path, std::strerror(saved));
}

}  // namespace

int CmdKeygen(int argc, char **argv) {
  Options options;
  const int usage = ParseOptions(argc, argv, &options);
  if (usage != 0) return usage;
  if (int status = CheckReplaceable(options.path, options.force)) return status;
  // Made before the file is touched, so that a failure leaves an existing file as it was.
  std::string keyFile = MakeKeyFile(options.bits);
  if (keyFile.empty()) return Failure("keygen: the crypto library could not make a %lu-bit key", options.bits);
  int status = WriteInPlace(options.path, keyFile, options.force);
  OPENSSL_cleanse(&keyFile[0], keyFile.size());
  return status;
}
