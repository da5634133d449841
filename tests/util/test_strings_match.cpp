#include <zivozazor/util.h>

#include <gtest/gtest.h>

#include <regex.h>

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

// The C library is the reference for how an expression reads: for each of these, which it compiles and
// matches in well under a millisecond, the answer must be the one regcomp and regexec give.
TEST(StringUtilMatch, RegexpReadsExpressionsAsTheCLibraryDoes) {
  const MatchCase kCases[] = {
      // Repetition needs an operand; stacked repetition and the empty lower bound are read.
      {"*a", "*a", TRUE, FALSE}, {"a|*b", "b", TRUE, FALSE}, {"(*a)", "a", TRUE, FALSE},
      {"^*", "*", TRUE, FALSE}, {"$*", "", TRUE, FALSE}, {"{1}", "{1}", TRUE, FALSE},
      {"a**", "aa", TRUE, TRUE}, {"a+?", "", TRUE, TRUE}, {"a{2}{3}", "aaaaa", TRUE, FALSE},
      {"a{2}{3}", "aaaaaa", TRUE, TRUE}, {"^a{,2}$", "aa", TRUE, TRUE}, {"^a{,2}$", "aaa", TRUE, FALSE},
      {"^a{,}$", "aaaa", TRUE, TRUE}, {"^a{0}$", "", TRUE, TRUE}, {"a{01}", "a", TRUE, TRUE},
      {"a{", "a{", TRUE, FALSE}, {"a{x}", "a{x}", TRUE, FALSE}, {"a{1", "a", TRUE, FALSE},
      {"a{ 1}", "a", TRUE, FALSE}, {"a{}", "a", TRUE, FALSE},
      // Stray closers are literals; groups and alternatives may be empty.
      {"a)", "a)", TRUE, TRUE}, {"a|b)", "b", TRUE, FALSE}, {"a}", "a}", TRUE, TRUE}, {"a]", "a]", TRUE, TRUE},
      {"()", "x", TRUE, TRUE}, {"a||b", "x", TRUE, TRUE}, {"(|a)*", "x", TRUE, TRUE}, {"(", "(", TRUE, FALSE},
      {"(?:a)", "a", TRUE, FALSE}, {"\\", "\\", TRUE, FALSE},
      // Escapes: an ordinary character escaped is itself, and the C library's extensions.
      {"\\n", "n", TRUE, TRUE}, {"\\n", "\n", TRUE, FALSE}, {"\\{", "{", TRUE, TRUE}, {"\\_", "_", TRUE, TRUE},
      {"\\%", "%", TRUE, TRUE}, {"\\x41", "x41", TRUE, TRUE}, {"\\w", "_", TRUE, TRUE}, {"\\W", "a", TRUE, FALSE},
      {"\\s", "\v", TRUE, TRUE}, {"\\S", " \t", TRUE, FALSE}, {"\\bfoo\\b", "a foo.", TRUE, TRUE},
      {"\\bfoo\\b", "afoo", TRUE, FALSE}, {"\\Boo", "foo", TRUE, TRUE}, {"\\`a", "ba", TRUE, FALSE},
      {"a\\'", "ba", TRUE, TRUE},
      // Anchors hold at the ends of the text only, and '.' and a negated list take a newline.
      {"^b", "a\nb", TRUE, FALSE}, {"a$", "a\n", TRUE, FALSE}, {"x^", "x^", TRUE, FALSE},
      {"a$b", "a$b", TRUE, FALSE}, {"a.b", "a\nb", TRUE, TRUE}, {"a[^x]b", "a\nb", TRUE, TRUE},
      // Bracket lists: a leading ']', a literal backslash, '-' at either end, classes and one-character
      // collating elements; ranges that run backwards or on from a range do not compile.
      {"[]a]", "]", TRUE, TRUE}, {"[^]a]", "]", TRUE, FALSE}, {"[\\n]", "\\", TRUE, TRUE},
      {"[\\]]", "]", TRUE, FALSE}, {"[\\]]", "\\]", TRUE, TRUE}, {"[%--]", "-", TRUE, TRUE},
      {"[a-]", "-", TRUE, TRUE}, {"[]-a]", "^", TRUE, TRUE}, {"[z-a]", "z", TRUE, FALSE},
      {"[a-c-e]", "d", TRUE, FALSE}, {"[[.a.]-c]", "b", TRUE, TRUE}, {"[[.-.]]", "-", TRUE, TRUE},
      {"[[=a=]]", "a", TRUE, TRUE}, {"[[=a=]-c]", "b", TRUE, FALSE}, {"[[.space.]]", " ", TRUE, FALSE},
      {"[[:alpha:][:digit:]]+$", "x1", TRUE, TRUE}, {"[[:alpha:]-z]", "-", TRUE, FALSE},
      {"[[:Alpha:]]", "a", TRUE, FALSE}, {"[[:word:]]", "a", TRUE, FALSE}, {"[a", "[a", TRUE, FALSE},
      {"[]", "]", TRUE, FALSE}, {"[[:alpha:", "a", TRUE, FALSE}, {"[[.", "[", TRUE, FALSE},
      {"[*+?{]+", "{", TRUE, TRUE},
      // Folding covers lists, ranges and classes.
      {"[A-C]", "b", FALSE, TRUE}, {"[A-C]", "b", TRUE, FALSE}, {"[[:upper:]]", "q", FALSE, TRUE},
      {"^[^a]$", "A", FALSE, FALSE},
  };
  for (const MatchCase &c : kCases) {
    regex_t re;
    int flags = REG_EXTENDED | REG_NOSUB | (c.matchCase ? 0 : REG_ICASE);
    BOOL reference = FALSE;
    if (regcomp(&re, c.pattern, flags) == 0) {
      reference = regexec(&re, c.text, 0, nullptr, 0) == 0 ? TRUE : FALSE;
      regfree(&re);
    }
    EXPECT_EQ(c.expected, reference) << "the table is wrong for '" << c.pattern << "'";
    EXPECT_EQ(reference, RegexpMatch(c.text, c.pattern, c.matchCase)) << "expression '" << c.pattern << "'";
  }
}

// Every expression has a bounded cost: shapes that cost the C library seconds to minutes or gigabytes to
// compile or to match are either read in linear time or refused at once, and large but linear ones work.
TEST(StringUtilMatch, RegexpBoundsTheCostOfEveryExpression) {
  const std::string as(1000, 'a');
  const std::string fifty(50, 'a');
  struct Case {
    std::string expression;
    const char *text;
    BOOL expected;
  } const kCases[] = {
      {"a" + std::string(22, '+'), "aaa", TRUE},  // each '+' doubled the C library's program
      {"^a*+++++", "b", TRUE},
      {"^a?++++++", "", TRUE},
      {"^(a*)*(b?){1000}$", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", FALSE},
      {"^a{,1000}$", as.c_str(), TRUE},
      {"a{,32000}", "a", FALSE},                   // counts above 1000 are refused
      {"a{1001}", "a", FALSE},
      {"a{1000}", as.c_str(), TRUE},
      {"(a{10000}){10000}", "a", FALSE},
      {"((a{10}){10}){10}", as.c_str(), TRUE},     // nested counts multiply up to 1000
      {"((((a{16}){16}){16}){16})", "a", FALSE},
      {"((((a{16}){16}){16})", "a", FALSE},        // a group left open does not compile anyway
      {std::string(20000, 'b') + "|a", "a", TRUE},  // long but linear
      {"(.*)(.*)(.*)(.*)(.*)\\5\\4\\3\\2\\1x", fifty.c_str(), FALSE},  // backreferences are refused
      {"(a)\\1", "aa", FALSE},
      {"\\<a", "a", FALSE},                        // so are the word-edge anchors
      {"a\\>", "a", FALSE},
      {"^[0-9]{1,3}(\\.[0-9]{1,3}){3}$", "10.0.0.1", TRUE},
      {"[]{}+]{2}x", "}]x", TRUE},                  // repetition characters inside brackets are literal
      {"[[:digit:]]{3}", "123", TRUE},
      {"\\{5}", "{5}", TRUE},                       // an escaped brace is no bound
      {std::string(50000, '(') + "a" + std::string(50000, ')'), "a", FALSE},
      {std::string(64, '(') + "a" + std::string(64, ')'), "a", TRUE},
      {std::string(65, '(') + "a" + std::string(65, ')'), "a", FALSE},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)(n)(o)(p)(q)(r)(s)(t)(u)(v)(w)(x)(y)(z)",
       "abcdefghijklmnopqrstuvwxyz", TRUE},  // many groups, none deep
      {std::string(2000000, 'a'), "a", FALSE},      // beyond the memory budget
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.expected, RegexpMatch(c.text, c.expression.c_str(), TRUE)) << c.expression.substr(0, 60);
  }
  // A long text costs time in proportion to its length, whatever the expression.
  const std::string longText(1 << 20, 'a');
  EXPECT_FALSE(RegexpMatch(longText.c_str(), "(a|aa)*(a*)*b", TRUE));
  EXPECT_TRUE(RegexpMatch(longText.c_str(), "(a{10}){100}$", TRUE));
}

}  // namespace
