#include "protocol/message_record.h"

#include <cstring>

#include "util/utf.h"

namespace zivozazor::detail {
namespace {

// Unit k of a big-endian text read in place.
struct BigEndianUnits {
  const BYTE *units;
  char16_t operator()(size_t k) const { return LoadBE16(units + 2 * k); }
};

}  // namespace

// Four units per step through a 64-bit word: texts are the bulk of most messages.
void HostUnitsToBigEndian(BYTE *units, size_t count) {
  if (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) return;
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
  return Utf16ToUtf8LengthOf(BigEndianUnits{units}, count);
}

size_t Utf16BEToUtf8(const BYTE *units, size_t count, char *dst, size_t dstSize) {
  return Utf16ToUtf8Of(BigEndianUnits{units}, count, dst, dstSize);
}

}  // namespace zivozazor::detail
