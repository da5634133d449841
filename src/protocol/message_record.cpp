#include "protocol/message_record.h"

#include <cstring>

#include "util/utf.h"

namespace zivozazor::detail {
namespace {

char32_t DecodeUnitsBE(const BYTE *units, size_t count, size_t &i) {
  char32_t cp = NextUtf16CodePoint([units](size_t k) { return LoadBE16(units + 2 * k); }, count, i);
  return IsSurrogate(cp) ? U'?' : cp;
}

}  // namespace

// Four units per step through a 64-bit word: texts are the bulk of most messages.
void SwapUnits(BYTE *units, size_t count) {
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    QWORD w;
    std::memcpy(&w, units + 2 * i, 8);
    w = ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
    std::memcpy(units + 2 * i, &w, 8);
  }
  for (; i < count; i++) {
    BYTE b = units[2 * i];
    units[2 * i] = units[2 * i + 1];
    units[2 * i + 1] = b;
  }
}

size_t Utf16BEToUtf8Length(const BYTE *units, size_t count) {
  size_t n = 0;
  for (size_t i = 0; i < count;) n += Utf8EncodedLength(DecodeUnitsBE(units, count, i));
  return n;
}

size_t Utf16BEToUtf8(const BYTE *units, size_t count, char *dst, size_t dstSize) {
  size_t i = 0;
  size_t n = 0;
  while (i < count) {
    if (units[2 * i] == 0 && units[2 * i + 1] < 0x80) {
      if (n == dstSize) break;
      dst[n++] = static_cast<char>(units[2 * i + 1]);
      i++;
      continue;
    }
    size_t next = i;
    char32_t cp = DecodeUnitsBE(units, count, next);
    size_t bytes = Utf8EncodedLength(cp);
    if (dstSize - n < bytes) break;
    EncodeUtf8(cp, dst + n);
    n += bytes;
    i = next;
  }
  return n;
}

}  // namespace zivozazor::detail
