/*
 * Byte-swaps a double via its 64-bit pattern and, in place, each unit of a zero-terminated wide
 * text; a null text is left alone.
 */
#include <zivozazor/protocol.h>

#include <cstring>

double __bswap_double(double value) {
  QWORD bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits = __bswap_64(bits);
  std::memcpy(&value, &bits, sizeof bits);
  return value;
}

void __bswap_wstr(WCHAR *text) {
  if (!text) return;
  for (; *text != 0; text++) *text = static_cast<WCHAR>((*text << 8) | (*text >> 8));
}
