// LoadRSAKeys of a key file made from the input, written to a private temporary file.
#include <zivozazor/crypto.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = [] {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/rsa_keys_fuzz_" + std::to_string(getpid()) + ".key";
  }();
  std::FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  RSA *key = LoadRSAKeys(path.c_str());
  ReleaseRSAKeys(key);
  std::remove(path.c_str());
  return 0;
}
