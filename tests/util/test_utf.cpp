#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/utf.h"

using zivozazor::detail::Utf16Length;
using zivozazor::detail::Utf16ToUtf8;
using zivozazor::detail::Utf16ToUtf8Length;
using zivozazor::detail::Utf8ToUtf16;
using zivozazor::detail::Utf8ToUtf16Length;

namespace {

std::u16string FromUtf8(const std::string &in) {
  std::u16string out(Utf8ToUtf16Length(in.data(), in.size()), u'\0');
  size_t n = Utf8ToUtf16(in.data(), in.size(), &out[0]);
  EXPECT_EQ(n, out.size()) << "length and conversion disagree for " << ::testing::PrintToString(in);
  return out;
}

std::string ToUtf8(const std::u16string &in) {
  std::string out(Utf16ToUtf8Length(in.data(), in.size()), '\0');
  size_t consumed = 0;
  size_t n = Utf16ToUtf8(in.data(), in.size(), &out[0], out.size(), &consumed);
  EXPECT_EQ(n, out.size());
  EXPECT_EQ(consumed, in.size());
  return out;
}

}  // namespace

// Well-formed text; the expected units and bytes are those of Python's utf-8 and utf-16-le codecs.
TEST(Utf, WellFormedBothWays) {
  struct Case {
    const char *utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"", u""},
      {"plain ASCII", u"plain ASCII"},
      {"\xC3\xA9", {0x00E9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xEF\xBF\xBF", {0xFFFF}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0x7A}},
      // A combining sequence stays decomposed: e + U+0301.
      {"e\xCC\x81", {0x65, 0x0301}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.utf8)));
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
  }
}

// Each ill-formed byte becomes one U+FFFD, and decoding resumes on the next byte.
TEST(Utf, IllFormedUtf8BytesBecomeReplacementEach) {
  const char16_t R = 0xFFFD;
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case cases[] = {
      {"\x80", {R}},                                // stray continuation
      {"\xBF\x80", {R, R}},                         //
      {"\xFF\xFE", {R, R}},                         // never valid
      {"\xC0\xAF", {R, R}},                         // overlong '/'
      {"\xC1\xBF", {R, R}},                         // overlong
      {"\xE0\x80\xAF", {R, R, R}},                  // overlong '/'
      {"\xF0\x80\x80\xAF", {R, R, R, R}},           // overlong '/'
      {"\xED\xA0\x80", {R, R, R}},                  // encoded surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},           // above U+10FFFF
      {"\xF5\x80\x80\x80", {R, R, R, R}},           // lead byte beyond the range
      {"\xE2\x82", {R, R}},                         // truncated at end of text
      {"a\xF0\x9F\x98", {0x61, R, R, R}},           // truncated four-byte form
      {"\xE2\x82" "a", {R, R, 0x61}},               // continuation missing mid-text
      {"\xC3\xA9\x80\xC3\xA9", {0xE9, R, 0xE9}},   // good text on both sides survives
      {std::string("\xC3\0a", 3), {R, 0, 0x61}},    // an embedded zero is never swallowed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.utf8));
    EXPECT_EQ(FromUtf8(c.utf8), c.utf16);
  }
}

TEST(Utf, LoneSurrogatesBecomeQuestionMark) {
  struct Case {
    std::u16string utf16;
    const char *utf8;
  };
  const Case cases[] = {
      {{0xD83D}, "?"},
      {{0xDE00}, "?"},
      {{0x61, 0xD83D, 0x62}, "a?b"},
      {{0xDE00, 0xD83D}, "??"},                        // reversed pair
      {{0xD83D, 0xD83D, 0xDE00}, "?\xF0\x9F\x98\x80"},  // high, then a whole pair
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8);
  }
}

// A buffer too small by one byte holds the whole characters before it, never part of one, and the byte
// beyond dstSize stays untouched.
TEST(Utf, SmallBufferTakesWholeCharactersOnly) {
  const std::u16string text = {0x61, 0xE9, 0x20AC, 0xD83D, 0xDE00};  // 1 + 2 + 3 + 4 bytes
  const std::string full = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // Bytes and units taken for each dstSize from 0 to 10.
  const size_t bytes[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
  const size_t units[] = {0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 5};
  for (size_t dstSize = 0; dstSize <= 10; ++dstSize) {
    SCOPED_TRACE(dstSize);
    char dst[12];
    memset(dst, '#', sizeof(dst));
    size_t consumed = 99;
    size_t n = Utf16ToUtf8(text.data(), text.size(), dst, dstSize, &consumed);
    EXPECT_EQ(n, bytes[dstSize]);
    EXPECT_EQ(consumed, units[dstSize]);
    EXPECT_EQ(std::string(dst, n), full.substr(0, n));
    EXPECT_EQ(dst[dstSize], '#');
  }
}

TEST(Utf, Utf16LengthStopsAtZeroUnit) {
  const char16_t text[] = {0x61, 0xD83D, 0xDE00, 0, 0x62};
  EXPECT_EQ(Utf16Length(text), 3u);
  EXPECT_EQ(Utf16Length(u""), 0u);
}
