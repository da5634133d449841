// Stored passwords read from configuration: a login name, a line break, then the stored text. A text is
// accepted only in its one form, leaves the output alone when refused, and what it decrypts to comes back
// the same when stored again.
#include <zivozazor/crypto.h>
#include <zivozazor/util.h>

#include <cstring>

#include "fuzz_support.h"

namespace {

bool HasStoredForm(const char *text) {
  if (std::strlen(text) != 44 || text[43] != '=') return false;
  for (int i = 0; i < 43; ++i) {
    if (!isbase64(text[i])) return false;
  }
  return true;
}

// The stored text of a decrypted password: the 32-byte block as the format lays it out.
void Store(const char *login, const char *password, char *stored) {
  BYTE block[32] = {};
  std::memcpy(block, password, std::strlen(password));
  BYTE key[16];
  CalculateMD5Hash(reinterpret_cast<const BYTE *>(login), static_cast<int>(std::strlen(login)), key);
  BYTE cipher[32];
  ICEEncryptData(block, 32, cipher, key);
  base64_encode(reinterpret_cast<const char *>(cipher), 32, stored, 45);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Halves input = fuzz::Split(data, size, '\n');
  const char *login = input.first.get();
  const char *stored = input.second.get();

  char out[32];
  std::memset(out, 0xA5, sizeof out);
  int result = DecryptPassword(login, stored, out);
  if (result == 0) {
    for (char c : out) FUZZ_CHECK(c == static_cast<char>(0xA5));
    return 0;
  }
  FUZZ_CHECK(result == 1);
  FUZZ_CHECK(HasStoredForm(stored));
  FUZZ_CHECK(out[31] == 0);
  size_t length = std::strlen(out);
  for (size_t i = length; i < 32; ++i) FUZZ_CHECK(out[i] == 0);

  char again[45];
  Store(login, out, again);
  char back[32];
  FUZZ_CHECK(DecryptPassword(login, again, back) == 1);
  FUZZ_CHECK(std::memcmp(out, back, sizeof out) == 0);
  return 0;
}
