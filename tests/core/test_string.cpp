/*
 * Tests for String, a growable text whose length field counts the text plus a terminator (1 when
 * empty) and whose buffer stays null until something allocates it, plus one test for Queue. The
 * tests cover construction, copying, appending, arguments that point into the string's own buffer,
 * wide-to-UTF-8 conversion, formatting, searching and cutting, replacement, escaping and trimming.
 * The last two tests run under a memory cap and check that a failed allocation leaves the object
 * as it was.
 */
#include <zivozazor/core.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "support/memory_limit.h"

namespace {

// The text with its embedded zero bytes, as getSize counts it.
std::string Bytes(const String &s) { return std::string(static_cast<const char *>(s), s.getSize()); }

TEST(DynamicString, NewAndCopiedStrings) {
  String empty;
  EXPECT_EQ(0u, empty.getSize());
  EXPECT_EQ(1, empty.isEmpty());
  EXPECT_STREQ("", empty);
  EXPECT_EQ(nullptr, empty.buffer);
  // On an empty string even the empty needle gives npos, while on text it is found at the start
  // position.
  EXPECT_EQ(String::npos, empty.find("", 0));
  // A length of -1 means up to the end; even here a fresh "" block comes back, which the caller
  // frees with free.
  char *sub = empty.subStr(0, -1);
  EXPECT_STREQ("", sub);
  std::free(sub);

  String fromNull(static_cast<const char *>(nullptr));
  EXPECT_EQ(nullptr, fromNull.buffer);
  EXPECT_EQ(1u, fromNull.length);

  String copyOfEmpty(empty);
  EXPECT_EQ(nullptr, copyOfEmpty.buffer);
  EXPECT_EQ(1u, copyOfEmpty.length);

  String abc("abc");
  String copy(abc);
  EXPECT_NE(abc.buffer, copy.buffer);
  EXPECT_EQ(4u, copy.length);
  copy.buffer[0] = 'X';
  EXPECT_STREQ("abc", abc);

  String withZero;
  // An explicit count keeps embedded zero bytes: the copy carries all 3, while C-string views stop
  // at "a".
  withZero.addString("a\0b", 3);
  String zeroCopy(withZero);
  EXPECT_EQ(3u, zeroCopy.getSize());
  EXPECT_EQ(std::string("a\0b", 3), Bytes(zeroCopy));
  EXPECT_STREQ("a", zeroCopy);
  EXPECT_EQ(2, zeroCopy.find("b", 0));  // the search covers embedded zero bytes
}

TEST(DynamicString, AssignAndAppend) {
  String s;
  // Assigning a null pointer, unlike constructing from one, allocates a buffer holding "".
  s = static_cast<const char *>(nullptr);
  ASSERT_NE(nullptr, s.buffer);
  EXPECT_EQ(1u, s.length);
  EXPECT_STREQ("", s);

  // Appending null changes nothing, so length stays 1.
  s += nullptr;
  s.addDynamicString(nullptr);
  EXPECT_EQ(1u, s.length);

  String t;
  t += "";
  EXPECT_NE(nullptr, t.buffer);  // the first append allocates, even for ""
  t += "ab";
  t.addString("cd", 2);
  // Code page 65001 is UTF-8, so these ASCII bytes arrive unchanged.
  t.addMultiByteString("ef", 2, 65001);
  t.addDynamicString(strdup("gh"));
  EXPECT_STREQ("abcdefgh", t);
  // Eight characters plus the terminator give 9.
  EXPECT_EQ(9u, t.length);

  String u("zz");
  t = u;
  EXPECT_STREQ("zz", t);
  EXPECT_NE(u.buffer, t.buffer);
  String none;
  t = none;
  EXPECT_EQ(nullptr, t.buffer);
  EXPECT_EQ(1u, t.length);

  // setBuffer takes a malloc'd block and derives length from its text ("adopted" is 7 + 1 = 8); a
  // null block returns the string to its unallocated state.
  t.setBuffer(strdup("adopted"));
  EXPECT_EQ(8u, t.length);
  EXPECT_STREQ("adopted", t);
  t.setBuffer(nullptr);
  EXPECT_EQ(nullptr, t.buffer);
  EXPECT_EQ(1u, t.length);
}

// Every call here reads text that lives in the buffer it is about to replace or grow, and each
// result shows that the source was read before being overwritten.
TEST(DynamicString, OwnTextAsArgument) {
  String s("hello");
  const String &alias = s;
  s = alias;
  EXPECT_STREQ("hello", s);
  s = s.buffer;
  EXPECT_STREQ("hello", s);
  s = s.buffer + 3;
  EXPECT_STREQ("lo", s);

  s = "abc";
  s += s.buffer;
  EXPECT_STREQ("abcabc", s);
  // This copies "bca" out of "abcabc" while appending to that same buffer.
  s.addString(s.buffer + 1, 3);
  EXPECT_STREQ("abcabcbca", s);
  s.addDynamicString(s.buffer);  // appended, and not freed from under the string
  EXPECT_STREQ("abcabcbcaabcabcbca", s);
  s.setBuffer(s.buffer);
  EXPECT_STREQ("abcabcbcaabcabcbca", s);

  s = "a-b-";
  // Each '-' becomes the whole old text "a-b-", giving "a" + "a-b-" + "b" + "a-b-".
  s.translate(s.buffer + 3, s.buffer);  // "-" -> "a-b-", both inside the buffer being rewritten
  EXPECT_STREQ("aa-b-ba-b-", s);
  s = "xyxy";
  s.translate(s.buffer + 2, "");  // "xy" -> ""
  EXPECT_STREQ("", s);
  s = "%s!";
  // The format and its argument are both "%s!", so the appended text is "%s!!".
  s.addFormattedString(s.buffer, static_cast<const char *>(s));
  EXPECT_STREQ("%s!%s!!", s);
}

// Each character converts whole: 1 + 2 + 3 + 4 bytes, then the lone 0xD800 becomes '?', so with
// "<" and "y" the total is 13.
TEST(DynamicString, WideTextConvertsWholeCharacters) {
  // e-acute (2 bytes), euro sign (3), a surrogate pair (4), then a lone high surrogate.
  const WCHAR wide[] = {u'x', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, u'y'};
  String s("<");
  s.addWideCharString(wide, 7);
  EXPECT_EQ(std::string("<x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80?y"), Bytes(s));
  EXPECT_EQ(s.getSize() + 1, s.length);
  s.addWideCharString(wide, 0);
  EXPECT_EQ(13u, s.getSize());
}

// A 1500-character argument and a 2 MiB result check that formatted output is never cut short, and
// the result is compared with snprintf.
TEST(DynamicString, FormattedAppendKeepsEverything) {
  std::string longText(1500, 'q');
  String s("[");
  s.addFormattedString("%s", longText.c_str());
  EXPECT_EQ("[" + longText, Bytes(s));

  String t;
  t.addFormattedString("%d%%-%s-%05.1f", -42, "x", 3.14159);
  char expected[64];
  std::snprintf(expected, sizeof(expected), "%d%%-%s-%05.1f", -42, "x", 3.14159);
  EXPECT_STREQ(expected, t);
  EXPECT_EQ(std::strlen(expected) + 1, t.length);

  String big;
  std::string huge(1 << 20, 'h');
  big.addFormattedString("%s|%s", huge.c_str(), huge.c_str());
  EXPECT_EQ(2u * huge.size() + 1, big.getSize());
}

TEST(DynamicString, FindSubStrShrink) {
  String s("hello");
  struct FindCase { const char *sub; int start; int expected; };
  // The result is -1 when the start is negative or the needle cannot fit; the empty needle is
  // found at the start itself.
  const FindCase finds[] = {{"lo", 0, 3}, {"lo", 4, -1}, {"h", 5, -1}, {"h", -1, -1},
                            {"", 2, 2},   {"l", 3, 3},   {"hello!", 0, -1}, {"o", 4, 4}};
  for (const FindCase &c : finds) {
    EXPECT_EQ(c.expected, s.find(c.sub, c.start)) << "find('" << c.sub << "', " << c.start << ")";
  }

  struct SubCase { int start; int len; const char *expected; };
  // Ranges are clamped: (3, 10) gives "lo", and a start at the end or below 0 gives "". The
  // three-argument form writes into the caller's array and returns it.
  const SubCase subs[] = {{1, 3, "ell"}, {3, 10, "lo"}, {5, 1, ""}, {-1, 2, ""}, {0, -1, "hello"}, {2, 0, ""}};
  for (const SubCase &c : subs) {
    char *fresh = s.subStr(c.start, c.len);
    EXPECT_STREQ(c.expected, fresh) << "subStr(" << c.start << ", " << c.len << ")";
    std::free(fresh);
    char out[16];
    EXPECT_EQ(out, s.subStr(c.start, c.len, out));
    EXPECT_STREQ(c.expected, out) << "subStr(" << c.start << ", " << c.len << ", out)";
  }

  struct ShrinkCase { int count; const char *expected; };
  // shrink drops count characters from the end in place; a count reaching the length, or a
  // negative one, leaves "". For example, shrink(2) on "hello" gives "hel" with length 4.
  const ShrinkCase shrinks[] = {{2, "hel"}, {0, "hello"}, {5, ""}, {10, ""}, {-1, ""}};
  for (const ShrinkCase &c : shrinks) {
    String t("hello");
    char *block = t.buffer;
    t.shrink(c.count);
    EXPECT_STREQ(c.expected, t) << "shrink(" << c.count << ")";
    EXPECT_EQ(std::strlen(c.expected) + 1, t.length);
    EXPECT_EQ(block, t.buffer);
  }
  String empty;
  empty.shrink(3);
  EXPECT_EQ(1u, empty.length);
  EXPECT_EQ(nullptr, empty.buffer);
}

// Matches start only on character boundaries: the lone continuation byte 0xA9 is never found, and
// a start inside the first é moves on to 3.
TEST(DynamicString, FindSkipsUtf8ContinuationBytes) {
  String s("a\xC3\xA9" "a\xC3\xA9");  // "aéaé"
  EXPECT_EQ(String::npos, s.find("\xA9", 0));
  EXPECT_EQ(1, s.find("\xC3\xA9", 0));
  EXPECT_EQ(4, s.find("\xC3\xA9", 2));
  EXPECT_EQ(3, s.find("a", 1));
  EXPECT_EQ(3, s.find("", 2));  // an empty text is found at the next character boundary
}

struct EditCase {
  const char *input;
  const char *from;
  const char *to;
  const char *expected;
};

TEST(DynamicString, TranslateTable) {
  // Occurrences are replaced left to right without rescanning inserted text: "aaa" gives "ba", "a"
  // to "aa" doubles once, and an empty from leaves the text alone.
  const EditCase cases[] = {
      {"xabyab", "ab", "", "xy"},  {"axb", "x", "xyz", "axyzb"}, {"aaa", "aa", "b", "ba"},
      {"aa", "a", "aa", "aaaa"},   {"ab", "abc", "z", "ab"},     {"abc", "", "z", "abc"},
      {"abc", "abc", "", ""},      {"a.b.c", ".", "::", "a::b::c"},
  };
  for (const EditCase &c : cases) {
    String s(c.input);
    s.translate(c.from, c.to);
    EXPECT_STREQ(c.expected, s) << "'" << c.input << "' '" << c.from << "' -> '" << c.to << "'";
    EXPECT_EQ(std::strlen(c.expected) + 1, s.length);
  }
  String none;
  none.translate("a", "b");
  EXPECT_EQ(nullptr, none.buffer);
}

TEST(DynamicString, EscapeAndTrim) {
  String s("a,b,c");
  s.escapeCharacter(',', '#');
  EXPECT_STREQ("a#,b#,c", s);
  EXPECT_EQ(7u, s.getSize());
  String plain("abc");
  plain.escapeCharacter(',', '#');
  EXPECT_STREQ("abc", plain);
  String edges(",,");
  // An escape equal to the escaped character still doubles each occurrence.
  edges.escapeCharacter(',', ',');
  EXPECT_STREQ(",,,,", edges);
  String high("\xE9x");
  high.escapeCharacter(static_cast<char>(0xE9), '\\');
  EXPECT_STREQ("\\\xE9x", high);
  // 0xE9 as an int is a char value only where char is unsigned (arm64, s390x).
  String asInt("\xE9x");
  asInt.escapeCharacter(0xE9, '\\');
  EXPECT_STREQ(std::is_signed_v<char> ? "\xE9x" : "\\\xE9x", asInt);

  // Leading and trailing spaces, tabs, CR and LF go; the inner space stays.
  String t("  a b \t\r\n");
  t.trim();
  EXPECT_STREQ("a b", t);
  EXPECT_EQ(3u, t.getSize());
  String blanks("   ");
  blanks.trim();
  EXPECT_STREQ("", blanks);
  EXPECT_EQ(1, blanks.isEmpty());
  String none;
  none.trim();
  none.escapeCharacter(',', '#');
  EXPECT_EQ(nullptr, none.buffer);
}

// After 20000 appends of "a,", translate and escape double each character, giving 80000 bytes.
// find from size - 2 lands on the final "\\,", hence the + 2.
TEST(DynamicString, LongTexts) {
  String s;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    s += "a,";
    expected += "\\a\\,";
  }
  s.translate("a", "\\a");
  s.escapeCharacter(',', '\\');
  EXPECT_EQ(expected, Bytes(s));
  EXPECT_EQ(expected.size(), static_cast<size_t>(s.find("\\,", static_cast<int>(expected.size()) - 2)) + 2);
  char *tail = s.subStr(static_cast<int>(expected.size()) - 4, -1);
  EXPECT_STREQ("\\a\\,", tail);
  std::free(tail);
}

}  // namespace

// Growth that cannot get memory leaves the string as it was.
TEST(StringMemory, GrowthThatCannotAllocateLeavesTheText) {
  // The 40 MiB text is built before the cap, so each later step needs roughly as much again and
  // cannot get it under 16 MiB.
  std::string big(40u << 20, 'x');
  String s(big.c_str());
  ASSERT_EQ(big.size() + 1, s.length);
  // Without an enforceable cap the large allocations would succeed and the checks would not hold.
  if (!zivozazor::testing::MemoryCapHolds()) GTEST_SKIP() << zivozazor::testing::kMemoryCapMissing;
  EXPECT_TRUE(zivozazor::testing::UnderMemoryLimit(16u << 20, [&] {
    s += s;                                  // appending itself
    s.addString(big.data(), 8);              // fits only where realloc could grow in place
    s.addFormattedString("%s", big.c_str()); // a formatted text as large as the string
    s.escapeCharacter('x', '\\');
    String copy(s);
    char *sub = s.subStr(0, -1);
    bool unchanged = std::strncmp(s.buffer, big.data(), big.size()) == 0 && copy.isEmpty() && sub == nullptr;
    std::free(sub);
    // Only addString may have grown in place, by 8 bytes.
    return unchanged && (s.length == big.size() + 1 || s.length == big.size() + 9);
  }));
}

TEST(QueueMemory, RingThatCannotBeAllocatedGrowsOnTheFirstPut) {
  EXPECT_TRUE(zivozazor::testing::UnderMemoryLimit(16u << 20, [] {
    // The ring cannot be allocated under the cap, yet Put and Insert still store, and Insert's
    // element comes out first.
    Queue q(0x10000000, 4);  // 2 GiB of slots
    int a = 1, b = 2;
    bool stored = q.Put(&a) && q.Insert(&b);
    return stored && q.Get() == &b && q.Get() == &a && q.Get() == nullptr;
  }));
}
