/*
 * Checks the textual UUID helpers against libuuid: uuid_to_string must produce the same lowercase
 * text as uuid_unparse_lower, and uuid_parse must accept that text in either case and give back
 * the same bytes. Malformed text must be rejected without writing to the output. uuid_compare must
 * order bytes as unsigned values.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include <zivozazor/util.h>

namespace {

std::string ToUpper(std::string s) {
  // toupper takes an unsigned char value; a char with the top bit set would otherwise be negative.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Uuid, TextMatchesLibuuidUnparse) {
  uuid_t fixed = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // 36 characters of text plus the terminator.
  char ours[37], theirs[37];
  // uuid_to_string returns the buffer it was given, which lets the calls below use it inline.
  EXPECT_EQ(uuid_to_string(fixed, ours), ours);
  EXPECT_STREQ("00112233-4455-6677-8899-aabbccddeeff", ours);
  for (int i = 0; i < 100; ++i) {
    uuid_t u;
    uuid_generate(u);
    uuid_unparse_lower(u, theirs);
    EXPECT_STREQ(theirs, uuid_to_string(u, ours));
  }
}

TEST(Uuid, NullUuidText) {
  uuid_t u;
  uuid_clear(u);
  char text[37];
  EXPECT_STREQ("00000000-0000-0000-0000-000000000000", uuid_to_string(u, text));
  EXPECT_EQ(1, uuid_is_null(u));
  uuid_generate(u);
  EXPECT_EQ(0, uuid_is_null(u));
}

TEST(Uuid, ParseRoundTripInBothCases) {
  for (int i = 0; i < 20; ++i) {
    uuid_t u, back;
    uuid_generate(u);
    char text[37];
    uuid_to_string(u, text);
    ASSERT_EQ(0, uuid_parse(text, back)) << text;
    EXPECT_EQ(0, std::memcmp(u, back, sizeof(uuid_t))) << text;
    uuid_clear(back);
    ASSERT_EQ(0, uuid_parse(ToUpper(text).c_str(), back)) << text;
    EXPECT_EQ(0, std::memcmp(u, back, sizeof(uuid_t))) << text;
  }
}

TEST(Uuid, ParseRejectsMalformedTextAndLeavesOutputAlone) {
  static const char *const kBad[] = {
      "0011223-4455-6677-8899-aabbccddeeff",     // 35 characters
      "000112233-4455-6677-8899-aabbccddeeff",   // 37 characters
      "001122330445506677-8899-aabbccddeeff",    // digit for the first hyphen
      "00112233-44550667708899-aabbccddeeff",    // digits for the second and third
      "00112233-4455-6677-88990aabbccddeeff",    // digit for the fourth
      "0011223-34455-6677-8899-aabbccddeeff",    // hyphen out of place
      "{0112233-4455-6677-8899-aabbccddeef}",    // braces
      "{00112233-4455-6677-8899-aabbccddeeff}",  // braces around a valid text
      "0011g233-4455-6677-8899-aabbccddeeff",    // not a hex digit
      "",
  };
  for (const char *text : kBad) {
    uuid_t out;
    // 0x5a is a sentinel: any byte that differs afterwards shows that a rejected parse wrote to
    // the output.
    std::memset(out, 0x5a, sizeof(out));
    EXPECT_EQ(-1, uuid_parse(text, out)) << text;
    for (unsigned char b : out) ASSERT_EQ(0x5a, b) << text;
  }
}

TEST(Uuid, CompareOrdersBytesAsUnsigned) {
  uuid_t low, high;
  std::memset(low, 0xff, sizeof(low));
  std::memset(high, 0x00, sizeof(high));
  // 0x7f and 0x80 straddle the sign bit. Compared as signed char, 0x80 would sort below 0x7f, so
  // low < high holds only for an unsigned comparison. The 0xff and 0x00 fills show that the first
  // byte decides.
  low[0] = 0x7f;
  high[0] = 0x80;
  EXPECT_LT(uuid_compare(low, high), 0);
  EXPECT_GT(uuid_compare(high, low), 0);
  EXPECT_EQ(0, uuid_compare(low, low));
  // The last node byte still decides when all else is equal.
  uuid_t a, b;
  uuid_clear(a);
  uuid_clear(b);
  b[15] = 1;
  EXPECT_LT(uuid_compare(a, b), 0);
}

}  // namespace
