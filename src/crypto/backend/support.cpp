// The crypto library's memory wipe and error texts.
#include "crypto/backend/backend.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace zivozazor::detail::backend {

void SecureWipe(void *p, size_t size) {
  if (p != nullptr && size > 0) OPENSSL_cleanse(p, size);
}

void ErrorText(unsigned long code, char *text, size_t size) {
  // Without the loaded string tables the crypto library only prints "lib(n)::reason(n)"; loading is
  // idempotent and thread-safe, and callers may ask before anything else has touched the crypto library.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  text[0] = '\0';
  ERR_error_string_n(code, text, size);
}

}  // namespace zivozazor::detail::backend
