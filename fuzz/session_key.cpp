// SetupEncryptionContext given a key request or a key answer made from the input, with a fixed key pair:
// the input is the wire form of a message whose code is forced to one of the two.
#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The fixed key pair: the key file beside this target in the source tree, or ZIVO_FUZZ_KEY naming one.
// Without it the target would fuzz nothing but the refusal of a missing key, so it stops at once.
RSA *KeyPair() {
  static RSA *key = [] {
    const char *path = std::getenv("ZIVO_FUZZ_KEY");
    RSA *loaded = LoadRSAKeys(path != nullptr ? path : ZIVOZAZOR_FUZZ_DIR "/session_key.key");
    if (loaded == nullptr) {
      std::fprintf(stderr, "session_key: no key pair (set ZIVO_FUZZ_KEY)\n");
      std::abort();
    }
    return loaded;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 17) return 0;
  std::vector<BYTE> wire(data + 1, data + size);
  const bool answer = data[0] & 1;
  wire[0] = 0;
  wire[1] = answer ? 0x84 : 0x82;
  const DWORD n = static_cast<DWORD>(wire.size());
  wire[4] = static_cast<BYTE>(n >> 24);
  wire[5] = static_cast<BYTE>(n >> 16);
  wire[6] = static_cast<BYTE>(n >> 8);
  wire[7] = static_cast<BYTE>(n);
  DAZOMessage message(reinterpret_cast<DAZO_MESSAGE *>(wire.data()), 2);
  DAZO_ENCRYPTION_CONTEXT *context = nullptr;
  DAZOMessage *response = nullptr;
  const DWORD rc = SetupEncryptionContext(&message, &context, &response, KeyPair(), 2);
  if ((rc == RC_SUCCESS) != (context != nullptr)) std::abort();
  if (!answer && response == nullptr) std::abort();
  DestroyEncryptionContext(context);
  delete response;
  return 0;
}
