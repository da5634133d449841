// 32-bit readings of numbers kept as text, as the 32-bit strtol/strtoul give them.
#include <gtest/gtest.h>

#include "util/numconv.h"

namespace {

using zivozazor::detail::StrToLong32;
using zivozazor::detail::StrToULong32;

// The base follows the prefix as in strtol ("0x1F" is 31, "017" is 15); a value outside the 32-bit
// range clamps to INT32_MAX or INT32_MIN while every digit is still consumed, and text with no
// digits yields 0 with end left at the start.
TEST(NumConv, SignedClampsToThe32BitLimits) {
  struct Row {
    const char *text;
    LONG expected;
    size_t consumed;
  } rows[] = {
      {"42", 42, 2},           {"-42", -42, 3},         {"0x1F", 31, 4},
      {"017", 15, 3},          {"  12abc", 12, 4},      {"2147483647", 2147483647, 10},
      {"2147483648", INT32_MAX, 10}, {"-2147483649", INT32_MIN, 11},
      {"99999999999999999999", INT32_MAX, 20}, {"abc", 0, 0}, {"", 0, 0},
  };
  for (const Row &r : rows) {
    char *end = nullptr;
    EXPECT_EQ(StrToLong32(r.text, &end), r.expected) << r.text;
    EXPECT_EQ(static_cast<size_t>(end - r.text), r.consumed) << r.text;
  }
}

// A minus sign negates modulo 2 to the 32nd ("-0x10" is 4294967280), but a magnitude above
// 4294967295 clamps to it first; a sign not followed directly by digits consumes nothing.
TEST(NumConv, UnsignedNegatesIn32BitsAndClampsTheMagnitude) {
  struct Row {
    const char *text;
    DWORD expected;
    size_t consumed;
  } rows[] = {
      {"-1", 4294967295u, 2},      {"4294967295", 4294967295u, 10}, {"4294967296", 4294967295u, 10},
      {"-4294967296", 4294967295u, 11}, {"0xFFFFFFFF", 4294967295u, 10}, {"-0x10", 4294967280u, 5},
      {" +7", 7, 3},               {"- 7", 0, 0},                   {"--7", 0, 0},
      {"-", 0, 0},                 {"x", 0, 0},                     {"123456789012345678901234", 4294967295u, 24},
  };
  for (const Row &r : rows) {
    char *end = nullptr;
    EXPECT_EQ(StrToULong32(r.text, &end), r.expected) << r.text;
    EXPECT_EQ(static_cast<size_t>(end - r.text), r.consumed) << r.text;
  }
  EXPECT_EQ(StrToULong32("-1"), 4294967295u);  // end is optional
}

}  // namespace
