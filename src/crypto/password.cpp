#include <zivozazor/crypto.h>
#include <zivozazor/util.h>

#include <cstring>

#include "crypto/backend/backend.h"

namespace {
constexpr size_t kStoredTextLength = 44;  // base64 of 32 bytes
constexpr size_t kCipherBytes = 32;
constexpr size_t kMaxPasswordLength = 31;
}  // namespace

int DecryptPassword(const char *login, const char *encrypted, char *decrypted) {
  if (login == nullptr || encrypted == nullptr || decrypted == nullptr) return 0;
  if (strlen(encrypted) != kStoredTextLength) return 0;

  // Room beyond 32 bytes: a text without '=' decodes to 33, and that must count as 33, not be cut to 32.
  // The decoder's verdict counts too: 43 good characters and a stray last byte still yield 32 bytes, and
  // a corrupt stored password must not pass for one.
  char cipher[kCipherBytes + 4];
  unsigned int decodedLength = sizeof cipher;
  const int allValid = base64_decode(encrypted, static_cast<unsigned int>(kStoredTextLength), cipher, &decodedLength);
  if (!allValid || decodedLength != kCipherBytes) return 0;

  BYTE digest[16];
  CalculateMD5Hash(reinterpret_cast<const BYTE *>(login), static_cast<int>(strlen(login)), digest);
  BYTE plain[kCipherBytes];
  ICEDecryptData(reinterpret_cast<const BYTE *>(cipher), static_cast<int>(kCipherBytes), plain, digest);
  plain[kMaxPasswordLength] = 0;

  const size_t length = strnlen(reinterpret_cast<const char *>(plain), kMaxPasswordLength);
  memset(decrypted, 0, kMaxPasswordLength + 1);
  memcpy(decrypted, plain, length);

  zivozazor::detail::backend::SecureWipe(plain, sizeof plain);
  zivozazor::detail::backend::SecureWipe(digest, sizeof digest);
  return 1;
}
