#include "protocol/message_record.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

namespace {

// Units at the start of units (count of them) that are ASCII: a zero high byte
// and a low byte below 0x80. SSE2 tests 8 units a step, a 64-bit word 4; the caller narrows the run at once.
size_t AsciiUnitRun(const BYTE *units, size_t count) {
  size_t i = 0;
#ifdef __SSE2__
  // In memory order a big-endian unit is high byte, low byte: the mask keeps every bit that makes it non-ASCII.
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0x80FF));
  for (; i + 8 <= count; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 2 * i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, notAscii), _mm_setzero_si128())) != 0xFFFF) break;
  }
#endif
  // The mask is made from bytes in memory order, so that it is right whatever the host's byte order.
  static const BYTE kNotAsciiBytes[8] = {0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80, 0xFF, 0x80};
  QWORD notAsciiWord;
  std::memcpy(&notAsciiWord, kNotAsciiBytes, sizeof(notAsciiWord));
  for (; i + 4 <= count; i += 4) {
    QWORD w;
    std::memcpy(&w, units + 2 * i, 8);
    if ((w & notAsciiWord) != 0) break;
  }
  while (i < count && units[2 * i] == 0 && units[2 * i + 1] < 0x80) i++;
  return i;
}

#ifdef __SSE2__
// Whether the 8 units at units are all ASCII; if so, their low bytes go to dst.
inline bool NarrowEightAscii(const BYTE *units, char *dst) {
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0x80FF));
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, notAscii), _mm_setzero_si128())) != 0xFFFF) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(_mm_srli_epi16(v, 8), _mm_setzero_si128()));
  return true;
}
#endif

// Finds and narrows in one pass the ASCII units at the start of units, at most limit of them, into dst;
// returns how many. Eight units a step; a short end is taken as the last eight units, overlapping the step
// before (rewriting bytes already written), rather than one by one.
size_t NarrowAsciiPrefix(const BYTE *units, size_t limit, char *dst) {
  size_t i = 0;
#ifdef __SSE2__
  for (; i + 8 <= limit; i += 8) {
    if (!NarrowEightAscii(units + 2 * i, dst + i)) break;
  }
  if (i < limit && limit >= 8 && i + 8 > limit && NarrowEightAscii(units + 2 * (limit - 8), dst + limit - 8)) {
    return limit;
  }
#endif
  for (; i < limit && units[2 * i] == 0 && units[2 * i + 1] < 0x80; i++) dst[i] = static_cast<char>(units[2 * i + 1]);
  return i;
}

}  // namespace

size_t Utf16BEToUtf8Length(const BYTE *units, size_t count) {
  size_t n = 0;
  size_t i = 0;
  while (i < count) {
    size_t run = AsciiUnitRun(units + 2 * i, count - i);
    n += run;
    i += run;
    if (i == count) break;
    n += Utf8EncodedLength(NextUtf16CodePointOrQuestionMark(BigEndianUnits{units}, count, i));
  }
  return n;
}

// ASCII runs are found and narrowed many units at a time; other characters go one by one with the rules
// of Utf16ToUtf8 (whole characters only, a lone surrogate as '?').
size_t Utf16BEToUtf8(const BYTE *units, size_t count, char *dst, size_t dstSize) {
  size_t n = 0;
  size_t i = 0;
  while (i < count) {
    const size_t limit = count - i < dstSize - n ? count - i : dstSize - n;
    size_t run = NarrowAsciiPrefix(units + 2 * i, limit, dst + n);
    n += run;
    i += run;
    if (i == count || n == dstSize) break;
    size_t next = i;
    char32_t cp = NextUtf16CodePointOrQuestionMark(BigEndianUnits{units}, count, next);
    size_t bytes = Utf8EncodedLength(cp);
    if (dstSize - n < bytes) break;
    EncodeUtf8(cp, dst + n);
    n += bytes;
    i = next;
  }
  return n;
}

}  // namespace zivozazor::detail
