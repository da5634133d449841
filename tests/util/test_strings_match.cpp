#include <zivozazor/util.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// One row for both matchers: pattern is the wildcard pattern or the regular expression.
struct MatchCase {
  const char *pattern;
  const char *text;
  BOOL matchCase;
  BOOL expected;
};

const MatchCase kMatchCases[] = {
    {"*", "", TRUE, TRUE},
    {"", "", TRUE, TRUE},
    {"", "a", TRUE, FALSE},
    {"a", "", TRUE, FALSE},
    {"abc", "abc", TRUE, TRUE},
    {"abc", "abcd", TRUE, FALSE},
    {"a?c", "abc", TRUE, TRUE},
    {"a?c", "ac", TRUE, FALSE},
    {"?", "", TRUE, FALSE},
    {"*.log", "x.log.log", TRUE, TRUE},
    {"*.log", "x.log.txt", TRUE, FALSE},
    {"*a?*", "axa", TRUE, FALSE},  // no backtracking: the star takes up to the last "a"
    {"*aa", "aaa", TRUE, FALSE},   // occurrences do not overlap
    {"*aa", "aaaa", TRUE, TRUE},
    {"ABC*", "abcdef", FALSE, TRUE},
    {"ABC*", "abcdef", TRUE, FALSE},
    {"**b", "ab", TRUE, TRUE},
    {"a*b*c", "a-b-b-c", TRUE, TRUE},
    {"a*b?d", "abbcd", TRUE, TRUE},
    {"*b", "abc", TRUE, FALSE},
    // A star followed by '?' and no literal: "*?" is one byte or more, "*??" two or more.
    {"*?", "", TRUE, FALSE},
    {"*?", "a", TRUE, TRUE},
    {"*?", "abc", TRUE, TRUE},
    {"*??", "a", TRUE, FALSE},
    {"*??", "ab", TRUE, TRUE},
    {"*??", "abcd", TRUE, TRUE},
    {"*?*", "", TRUE, FALSE},
    {"*?*", "a", TRUE, TRUE},
    {"*?*", "abc", TRUE, TRUE},
    {"a*?", "a", TRUE, FALSE},
    {"a*?", "ab", TRUE, TRUE},
    {"*?*b", "ab", TRUE, TRUE},
    {"*?*b", "b", TRUE, FALSE},
    {"*??c", "abc", TRUE, TRUE},
    {"*??c", "bc", TRUE, FALSE},
    // Case folding covers ASCII letters only; UTF-8 bytes compare exactly.
    {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", FALSE, TRUE},
    {"\xC3\x89*", "\xC3\xA9t\xC3\xA9", FALSE, FALSE},
    {"*\xE2\x82\xAC?", "10 \xE2\x82\xAC!", TRUE, TRUE},
};

TEST(StringUtilMatch, WildcardTable) {
  for (const MatchCase &c : kMatchCases) {
    EXPECT_EQ(c.expected, MatchString(c.pattern, c.text, c.matchCase))
        << "pattern '" << c.pattern << "' text '" << c.text << "' matchCase " << c.matchCase;
  }
}

TEST(StringUtilMatch, WildcardLeavesArgumentsAndHandlesHostileInput) {
  char pattern[] = "abc*";
  char text[] = "ABCdef";
  EXPECT_TRUE(MatchString(pattern, text, FALSE));
  EXPECT_STREQ("abc*", pattern);  // the case-insensitive match works on copies
  EXPECT_STREQ("ABCdef", text);

  EXPECT_FALSE(MatchString(nullptr, "a", TRUE));
  EXPECT_FALSE(MatchString("a", nullptr, TRUE));

  std::string longText(1 << 20, 'a');
  EXPECT_TRUE(MatchString("*a", longText.c_str(), TRUE));
  EXPECT_TRUE(MatchString("a*?*??*", longText.c_str(), TRUE));
  EXPECT_FALSE(MatchString("*b", longText.c_str(), TRUE));
  std::string stars(100000, '*');
  EXPECT_TRUE(MatchString(stars.c_str(), longText.c_str(), TRUE));
  std::string questions(longText.size() + 1, '?');
  EXPECT_FALSE(MatchString(("*" + questions).c_str(), longText.c_str(), TRUE));
}

const MatchCase kRegexpCases[] = {
    {"o w", "hello world", TRUE, TRUE},
    {"^hello$", "Hello", FALSE, TRUE},
    {"^hello$", "Hello", TRUE, FALSE},
    {"(", "anything", TRUE, FALSE},       // does not compile
    {"a{2,1}", "anything", TRUE, FALSE},  // does not compile
    {"[0-9]+$", "abc123", TRUE, TRUE},
    {"a|x+", "a+b", TRUE, TRUE},          // extended syntax: '|' and '+' are operators
    {"^$", "", TRUE, TRUE},
    {"", "", TRUE, TRUE},
};

TEST(StringUtilMatch, RegexpTable) {
  for (const MatchCase &c : kRegexpCases) {
    EXPECT_EQ(c.expected, RegexpMatch(c.text, c.pattern, c.matchCase))
        << "expression '" << c.pattern << "' text '" << c.text << "' matchCase " << c.matchCase;
  }
  EXPECT_FALSE(RegexpMatch(nullptr, ".*", TRUE));
  EXPECT_FALSE(RegexpMatch("a", nullptr, TRUE));
}

// A short expression can ask the compiler for gigabytes (repetitions multiply what they repeat), and deep
// nesting drives its recursive parser off the stack. Such expressions are refused at once; large but
// linear ones still work.
TEST(StringUtilMatch, RegexpRefusesExpressionsThatExplode) {
  const std::string as(32767, 'a');
  struct Case {
    std::string expression;
    const char *text;
    BOOL expected;
  } const kCases[] = {
      {"a" + std::string(22, '+'), "aaa", FALSE},     // each '+' doubles the program
      {"(a{10000}){10000}", "a", FALSE},              // bounds multiply
      {"((((a{16}){16}){16}){16})", "a", FALSE},      // through nested groups
      {"((((a{16}){16}){16})", "a", FALSE},           // a group left open counts too
      {"a{32767}", as.c_str(), TRUE},                 // the C library's largest bound, alone
      {std::string(20000, 'b') + "|a", "a", TRUE},    // long but linear
      {"a" + std::string(12, '+'), "aaa", TRUE},
      {"^[0-9]{1,3}(\\.[0-9]{1,3}){3}$", "10.0.0.1", TRUE},
      {"[]{}+]{2}x", "}]x", TRUE},                     // repetition characters inside brackets are literal
      {"[[:digit:]]{3}", "123", TRUE},
      {"\\{5}", "{5}", TRUE},                           // an escaped brace is no bound
      {std::string(50000, '(') + "a" + std::string(50000, ')'), "a", FALSE},  // would overflow the stack
      {std::string(64, '(') + "a" + std::string(64, ')'), "a", TRUE},
      {std::string(65, '(') + "a" + std::string(65, ')'), "a", FALSE},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)(o)(p)(q)(r)(s)(t)(u)(v)(w)(x)(y)(z)",
       "abcdefghijklmnopqrstuvwxyz", TRUE},  // many groups, none deep
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.expected, RegexpMatch(c.text, c.expression.c_str(), TRUE)) << c.expression.substr(0, 60);
  }
}

}  // namespace
