// Wide text of crypto-library errors; here because only the crypto module sees the crypto library.
#include <zivozazor/platform.h>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>

#include "util/utf.h"

WCHAR *ERR_error_string_W(unsigned long errorCode, WCHAR *buffer) {
  // Without the loaded string tables the crypto library only prints "lib(n)::reason(n)"; loading is
  // idempotent and thread-safe, and callers may ask before anything else has touched the crypto library.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  char text[256] = {0};
  ERR_error_string_n(errorCode, text, sizeof(text));
  // UTF-8 never needs more UTF-16 units than it has bytes, so 255 bytes fit the 256 units with the zero.
  size_t len = strnlen(text, sizeof(text) - 1);
  buffer[zivozazor::detail::Utf8ToUtf16(text, len, buffer)] = 0;
  return buffer;
}
