/*
 * Exercises the in-place text cleaners, word extraction, splitting, character counting and
 * substring replacement from zivozazor/util.h, mostly through tables. Functions that rewrite their
 * argument run on a writable copy of each input. Every array and field that SplitString returns is
 * released with free, which the tests treat as its ownership rule.
 */
#include <zivozazor/util.h>

#include <gtest/gtest.h>

#include <type_traits>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct InPlaceCase {
  void (*fn)(char *);
  const char *name;
  const char *input;
  const char *expected;
};

// The rows show StrStrip removing only spaces and tabs at both ends, Trim also removing CR, LF, VT
// and FF, and RemoveTrailingCRLF taking at most one final '\n' and then at most one '\r', so
// "abc\n\r" keeps its '\n'.
const InPlaceCase kInPlaceCases[] = {
    {StrStrip, "StrStrip", " \t a b \t ", "a b"},
    {StrStrip, "StrStrip", "\r\ny\r\n", "\r\ny\r\n"},
    {StrStrip, "StrStrip", " \t ", ""},
    {StrStrip, "StrStrip", "", ""},
    {StrStrip, "StrStrip", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a UTF-8 no-break space is text
    {Trim, "Trim", "\r\ny\r\n", "y"},
    {Trim, "Trim", "  a b \t\r\n", "a b"},
    {Trim, "Trim", "\v\f x \v\f", "x"},
    {Trim, "Trim", "   ", ""},
    {Trim, "Trim", "", ""},
    {Trim, "Trim", "\x85z\xA0", "\x85z\xA0"},  // bytes above 127 are never white space
    {RemoveTrailingCRLF, "RemoveTrailingCRLF", "abc\r\n", "abc"},
    {RemoveTrailingCRLF, "RemoveTrailingCRLF", "abc\n\r", "abc\n"},
    {RemoveTrailingCRLF, "RemoveTrailingCRLF", "abc\r", "abc"},
    {RemoveTrailingCRLF, "RemoveTrailingCRLF", "abc\n\n", "abc\n"},
    {RemoveTrailingCRLF, "RemoveTrailingCRLF", "\n", ""},
    {RemoveTrailingCRLF, "RemoveTrailingCRLF", "", ""},
};

TEST(StringUtilText, InPlaceCleanupTable) {
  for (const InPlaceCase &c : kInPlaceCases) {
    // The copy includes the terminator, since the functions write into their argument and string
    // literals are read-only.
    std::vector<char> buf(c.input, c.input + std::char_traits<char>::length(c.input) + 1);
    c.fn(buf.data());
    EXPECT_STREQ(c.expected, buf.data()) << c.name << " on '" << c.input << "'";
  }
  // Null pointers must be accepted; the test passes if these calls return.
  StrStrip(nullptr);
  Trim(nullptr);
  RemoveTrailingCRLF(nullptr);
}

TEST(StringUtilText, ExtractWord) {
  const char *line = "  first second";
  char word[32];
  const char *rest = ExtractWord(line, word);
  EXPECT_STREQ("first", word);
  // The returned pointer stops at the blank after the word ("  first" is seven bytes), and the
  // next call skips that blank itself.
  EXPECT_EQ(line + 7, rest);
  rest = ExtractWord(rest, word);
  EXPECT_STREQ("second", word);
  EXPECT_EQ('\0', *rest);
  rest = ExtractWord(" \t ", word);
  EXPECT_STREQ("", word);
  EXPECT_EQ('\0', *rest);
}

struct SplitCase {
  const char *source;
  char separator;
  std::vector<std::string> fields;
};

// A source with k separators gives k+1 fields and keeps empty ones, so an empty source still
// yields one empty field.
TEST(StringUtilText, SplitStringTable) {
  const SplitCase cases[] = {
      {"a,b", ',', {"a", "b"}},
      {"", ',', {""}},
      {"a,,b", ',', {"a", "", "b"}},
      {"a,", ',', {"a", ""}},
      {",", ',', {"", ""}},
      {"abc", ';', {"abc"}},
      {"x\xE9y\xE9", '\xE9', {"x", "y", ""}},  // a separator above 127 is a signed char
  };
  for (const SplitCase &c : cases) {
    int n = -1;
    char **fields = SplitString(c.source, c.separator, &n);
    ASSERT_EQ(static_cast<int>(c.fields.size()), n) << "source '" << c.source << "'";
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(c.fields[i], fields[i]) << "source '" << c.source << "' field " << i;
      std::free(fields[i]);
    }
    std::free(fields);
  }
  int n = 5;
  // A null source returns null and resets the count to zero.
  EXPECT_EQ(nullptr, SplitString(nullptr, ',', &n));
  EXPECT_EQ(0, n);
}

TEST(StringUtilText, NumCharsComparesSignedCharValues) {
  EXPECT_EQ(2, NumChars("a,b,c", ','));
  EXPECT_EQ(0, NumChars("", ','));
  EXPECT_EQ(2, NumChars("\xE9x\xE9", static_cast<char>(0xE9)));
  // 0xE9 as an int is a char value only where char is unsigned (arm64, s390x).
  EXPECT_EQ(std::is_signed_v<char> ? 0 : 2, NumChars("\xE9x\xE9", 0xE9));
}

struct TranslateCase {
  const char *input;
  const char *subStr;
  const char *replace;
  const char *expected;
};

// Replacement runs left to right over non-overlapping occurrences, so "aaa" with "aa" becomes
// "ba", not "bb".
const TranslateCase kTranslateCases[] = {
    {"a--b--c", "--", "+", "a+b+c"},
    {"aaa", "aa", "b", "ba"},
    {"xabyab", "ab", "", "xy"},
    {"abab", "ab", "ab", "abab"},
    {"abc", "abcd", "", "abc"},
    {"", "a", "", ""},
    {"--", "--", "+", "+"},
    {"\xC3\xA9t\xC3\xA9", "\xC3\xA9", "e", "ete"},
    // The buffer cannot grow, and an empty searched text has no occurrences: nothing changes.
    {"axb", "x", "xyz", "axb"},
    {"abc", "", "z", "abc"},
    {"abc", "", "", "abc"},
};

TEST(StringUtilText, TranslateStrTable) {
  for (const TranslateCase &c : kTranslateCases) {
    std::string buf(c.input);
    TranslateStr(&buf[0], c.subStr, c.replace);
    EXPECT_STREQ(c.expected, buf.c_str())
        << "'" << c.input << "' with '" << c.subStr << "' -> '" << c.replace << "'";
  }
}

// The pattern and the replacement may point into the very buffer being rewritten; the result must
// be as if both had been read before any change.
TEST(StringUtilText, TranslateStrPatternInsideItsOwnBuffer) {
  char text[] = "abcabc";
  TranslateStr(text, text + 3, "x");  // subStr is "abc", read while the buffer is rewritten
  EXPECT_STREQ("xx", text);
  char text2[] = "ab-ab";
  TranslateStr(text2, "ab", text2 + 3);  // replace is the tail "ab": same length
  EXPECT_STREQ("ab-ab", text2);
}

TEST(StringUtilText, LongTexts) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "ab,";
  std::string expected;
  for (int i = 0; i < 100000; ++i) expected += "b,";
  std::string work = big;
  TranslateStr(&work[0], "ab", "b");
  EXPECT_STREQ(expected.c_str(), work.c_str());

  int n = 0;
  char **fields = SplitString(big.c_str(), ',', &n);
  // 100000 commas give 100001 fields, the last one empty because the text ends with a separator.
  ASSERT_EQ(100001, n);
  EXPECT_STREQ("ab", fields[0]);
  EXPECT_STREQ("", fields[100000]);
  for (int i = 0; i < n; ++i) std::free(fields[i]);
  std::free(fields);

  std::string padded = std::string(50000, ' ') + big + std::string(50000, '\t');
  Trim(&padded[0]);
  EXPECT_STREQ(big.c_str(), padded.c_str());
}

}  // namespace
