// Wide text of crypto-library errors.
#include <zivozazor/platform.h>

#include <cstring>

#include "crypto/backend/backend.h"
#include "util/utf.h"

WCHAR *ERR_error_string_W(unsigned long errorCode, WCHAR *buffer) {
  char text[256];
  zivozazor::detail::backend::ErrorText(errorCode, text, sizeof(text));
  // UTF-8 never needs more UTF-16 units than it has bytes, so 255 bytes fit the 256 units with the zero.
  size_t len = strnlen(text, sizeof(text) - 1);
  buffer[zivozazor::detail::Utf8ToUtf16(text, len, buffer)] = 0;
  return buffer;
}
