// Key files (read only: zivo keygen writes them) and signing with a certificate's key.
#include <zivozazor/crypto.h>
#include <zivozazor/util.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/backend/backend.h"
#include "util/byteorder.h"

namespace {

// Key data of this size or more is refused: it bounds the block read for a file that claims any length.
constexpr DWORD kMaxKeyData = 10240;
constexpr size_t kHashSize = 20;

// The N bytes of key data of an open key file after its hash has been checked, in a malloc'ed block; null
// for a short file, a length out of range or a hash that does not match.
BYTE *ReadCheckedKeyData(std::FILE *file, DWORD *length) {
  BYTE head[4];
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return nullptr;
  const DWORD n = zivozazor::detail::LoadLE32(head);
  if (n >= kMaxKeyData) return nullptr;
  BYTE *data = static_cast<BYTE *>(std::malloc(n + kHashSize));
  if (data == nullptr) return nullptr;
  BYTE computed[kHashSize];
  if (std::fread(data, 1, n + kHashSize, file) == n + kHashSize) {
    CalculateSHA1Hash(data, n, computed);
    if (std::memcmp(computed, data + n, kHashSize) == 0) {
      *length = n;
      return data;
    }
  }
  zivozazor::detail::backend::SecureWipe(data, n + kHashSize);
  std::free(data);
  return nullptr;
}

}  // namespace

RSA *LoadRSAKeys(const char *path) {
  if (path == nullptr) return nullptr;
  std::FILE *file = std::fopen(path, "rb");
  if (file == nullptr) return nullptr;
  DWORD length = 0;
  BYTE *data = ReadCheckedKeyData(file, &length);
  std::fclose(file);
  if (data == nullptr) return nullptr;
  // The public key comes first only to say where the private key starts; the private key holds the public
  // part too, so it alone is the key pair.
  size_t used = 0;
  RSA *publicKey = zivozazor::detail::backend::RsaDecodePublicKey(data, length, &used);
  RSA *pair = publicKey != nullptr ? zivozazor::detail::backend::RsaDecodePrivateKey(data + used, length - used) : nullptr;
  zivozazor::detail::backend::RsaFree(publicKey);
  zivozazor::detail::backend::SecureWipe(data, length + kHashSize);
  std::free(data);
  return pair;
}

void ReleaseRSAKeys(RSA *key) { zivozazor::detail::backend::RsaFree(key); }

BOOL SignMessageWithCAPI(BYTE *data, DWORD dataLength, const CERT_CONTEXT *certificate, BYTE *signature,
                         DWORD signatureSize, DWORD *signatureLength) {
  if (certificate == nullptr || signature == nullptr || signatureLength == nullptr) return FALSE;
  const int n = zivozazor::detail::backend::RsaSignSha1(certificate->privateKey, data, dataLength, signature, signatureSize);
  if (n < 0) return FALSE;
  *signatureLength = static_cast<DWORD>(n);
  return TRUE;
}
