// CRC-32: the check value, and both engines against the plain byte-at-a-time definition at every length,
// alignment and split of a call chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <zivozazor/util.h>

#include "util/crc32.h"

namespace {

// The definition: one bit at a time, no tables.
DWORD ReferenceCrc32(const BYTE *data, size_t size, DWORD crc) {
  DWORD c = ~crc;
  for (size_t i = 0; i < size; i++) {
    c ^= data[i];
    for (int bit = 0; bit < 8; bit++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

std::vector<BYTE> Pattern(size_t size) {
  std::vector<BYTE> data(size);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<BYTE>(i * 31 + 7);
  return data;
}

TEST(Crc32, CheckValuesAndExternalVectors) {
  EXPECT_EQ(CalculateCRC32(reinterpret_cast<const BYTE *>("123456789"), 9, 0), 0xCBF43926u);
  EXPECT_EQ(CalculateCRC32(nullptr, 0, 0), 0u);
  EXPECT_EQ(CalculateCRC32(nullptr, 0, 0x12345678), 0x12345678u);
  std::vector<BYTE> data = Pattern(1000);
  EXPECT_EQ(CalculateCRC32(data.data(), 1000, 0), 0x8902161Eu);  // Python's zlib.crc32 of the same bytes
}

TEST(Crc32, EveryLengthAndAlignmentMatchesTheDefinition) {
  std::vector<BYTE> data = Pattern(300 + 16);
  for (size_t offset = 0; offset < 16; offset++) {
    for (size_t size = 0; size <= 300; size++) {
      const BYTE *p = data.data() + offset;
      DWORD expected = ReferenceCrc32(p, size, 0);
      ASSERT_EQ(CalculateCRC32(p, static_cast<DWORD>(size), 0), expected) << "offset " << offset << " size " << size;
      ASSERT_EQ(~zivozazor::detail::Crc32Tables(p, size, ~0u), expected) << "offset " << offset << " size " << size;
    }
  }
}

TEST(Crc32, FoldingEngineMatchesTheDefinition) {
  if (!zivozazor::detail::Crc32FoldAvailable()) GTEST_SKIP() << "processor lacks carry-less multiplication";
  std::vector<BYTE> data = Pattern(4096 + 16);
  for (size_t offset = 0; offset < 16; offset++) {
    for (size_t size = 64; size <= 4096; size += 16) {
      const BYTE *p = data.data() + offset;
      ASSERT_EQ(~zivozazor::detail::Crc32Fold(p, size, ~0x9E3779B9u), ReferenceCrc32(p, size, 0x9E3779B9u))
          << "offset " << offset << " size " << size;
    }
  }
}

// The copying form: the same value as the definition, an exact copy, and not a byte written outside it,
// over lengths on both sides of the folding engine's minimum and every alignment of source and copy.
TEST(Crc32, CopyingFormCopiesExactlyAndMatchesTheDefinition) {
  std::vector<BYTE> data = Pattern(700 + 16);
  for (size_t offset = 0; offset < 16; offset += 3) {
    for (size_t size = 0; size <= 700; size += (size < 140 ? 1 : 37)) {
      const BYTE *p = data.data() + offset;
      std::vector<BYTE> copy(size + 32, 0xEE);
      const DWORD crc = zivozazor::detail::CopyWithCrc32(copy.data() + 16 - offset % 8, p, size, 0x5A5A5A5A);
      ASSERT_EQ(crc, ReferenceCrc32(p, size, 0x5A5A5A5A)) << "offset " << offset << " size " << size;
      BYTE *at = copy.data() + 16 - offset % 8;
      ASSERT_TRUE(std::equal(p, p + size, at)) << "offset " << offset << " size " << size;
      ASSERT_TRUE(std::all_of(copy.data(), at, [](BYTE b) { return b == 0xEE; }));
      ASSERT_TRUE(std::all_of(at + size, copy.data() + copy.size(), [](BYTE b) { return b == 0xEE; }));
    }
  }
}

TEST(Crc32, ChainedCallsEqualOneCall) {
  std::vector<BYTE> data = Pattern(300);
  DWORD whole = CalculateCRC32(data.data(), 300, 0);
  for (DWORD split = 0; split <= 300; split++) {
    DWORD first = CalculateCRC32(data.data(), split, 0);
    ASSERT_EQ(CalculateCRC32(data.data() + split, 300 - split, first), whole) << "split " << split;
  }
  // Three uneven pieces, each long enough for the folding path.
  DWORD crc = CalculateCRC32(data.data(), 71, 0);
  crc = CalculateCRC32(data.data() + 71, 130, crc);
  EXPECT_EQ(CalculateCRC32(data.data() + 201, 99, crc), whole);
}

}  // namespace
