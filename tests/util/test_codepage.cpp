#include <gtest/gtest.h>

#include <zivozazor/util.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};
template <typename T>
using Malloced = std::unique_ptr<T, FreeDeleter>;

typedef WCHAR *(*ToWide)(const char *);
typedef char *(*FromWide)(const WCHAR *);

// The process code page is UTF-8: both pairs of conversions must give the same results.
const ToWide kToWide[] = {WideStringFromMBString, WideStringFromUTF8String};
const FromWide kFromWide[] = {MBStringFromWideString, UTF8StringFromWideString};

std::u16string Wide(ToWide convert, const char *src) {
  Malloced<WCHAR> out(convert(src));
  return out ? std::u16string(out.get()) : u"<null>";
}

std::string Narrow(FromWide convert, const std::u16string &src) {
  Malloced<char> out(convert(src.c_str()));
  return out ? std::string(out.get()) : "<null>";
}

}  // namespace

// Expected bytes and units come from Python's utf-8 and utf-16-le codecs.
TEST(CodePage, ConvertsWholeTextBothWays) {
  struct Case {
    const char *narrow;
    std::u16string wide;
  };
  const Case cases[] = {
      {"", u""},
      {"\xC3\xA9", {0x00E9}},
      {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", {0x63, 0x61, 0x66, 0xE9, 0x20, 0x20AC, 0xD83D, 0xDE00}},
      {"e\xCC\x81", {0x65, 0x0301}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.narrow);
    for (ToWide toWide : kToWide) EXPECT_EQ(Wide(toWide, c.narrow), c.wide);
    for (FromWide fromWide : kFromWide) EXPECT_EQ(Narrow(fromWide, c.wide), c.narrow);
  }
}

// Three bytes per unit: a block of one byte per unit would be overrun, or the text cut short.
TEST(CodePage, LongMultiByteTextIsNotCut) {
  std::u16string wide(1000, 0x20AC);
  std::string narrow;
  for (int i = 0; i < 1000; ++i) narrow += "\xE2\x82\xAC";
  for (FromWide fromWide : kFromWide) EXPECT_EQ(Narrow(fromWide, wide), narrow);
  for (ToWide toWide : kToWide) EXPECT_EQ(Wide(toWide, narrow.c_str()), wide);
}

TEST(CodePage, IllFormedInputIsReplacedNotDropped) {
  for (ToWide toWide : kToWide) EXPECT_EQ(Wide(toWide, "a\xC0\xAF" "b"), (std::u16string{0x61, 0xFFFD, 0xFFFD, 0x62}));
  for (FromWide fromWide : kFromWide) EXPECT_EQ(Narrow(fromWide, {0x61, 0xD800, 0x62}), "a?b");
}

TEST(CodePage, NullSourceGivesNull) {
  for (ToWide toWide : kToWide) EXPECT_EQ(toWide(nullptr), nullptr);
  for (FromWide fromWide : kFromWide) EXPECT_EQ(fromWide(nullptr), nullptr);
}
