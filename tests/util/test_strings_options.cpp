/*
 * Tests the option-string readers, the object and script name checks and the code-to-text lookups
 * from zivozazor/util.h. Option strings are name=value pairs separated by ';'.
 * ExtractNamedOptionValue finds the first pair whose name equals the option, ignoring ASCII case,
 * copies its blank-trimmed value truncated to fit the buffer and returns whether the name was
 * present. The Bool and Int readers turn such values into flags or numbers and fall back to a
 * default.
 */
#include <zivozazor/util.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct OptionCase {
  const char *optString;
  const char *option;
  int bufSize;
  BOOL found;
  const char *value;  // expected buffer when found
};

// Truncation keeps bufSize-1 characters plus the terminator ("abcdef" into 4 bytes gives "abc"),
// counted after leading blanks are skipped; only the text before the first '=' of a pair is a
// name.
const OptionCase kOptionCases[] = {
    {"a=1; Name = x=y ;b=2", "name", 64, TRUE, "x=y"},
    {"a=1;b", "b", 64, FALSE, nullptr},
    {"k=abcdef", "k", 4, TRUE, "abc"},
    {"", "a", 64, FALSE, nullptr},
    {"a=1;a=2", "a", 64, TRUE, "1"},           // the first occurrence counts
    {"a=1=b=c", "b", 64, FALSE, nullptr},      // '=' inside a value is not a name
    {"x=;y=2", "x", 64, TRUE, ""},
    {"x= \t ;y=2", "x", 64, TRUE, ""},
    {";;a=1;;", "A", 64, TRUE, "1"},
    {"k=   abcdef", "k", 4, TRUE, "abc"},        // leading blanks take no room from the value
    {"k=ab   ;", "k", 4, TRUE, "ab"},
    {"o=\xC3\xA9t\xC3\xA9", "O", 64, TRUE, "\xC3\xA9t\xC3\xA9"},
    {"\xC3\x89=1", "\xC3\xA9", 64, FALSE, nullptr},  // only ASCII letters fold
    {"k=v", "k", 1, TRUE, ""},
};

TEST(StringUtilOptions, ExtractNamedOptionValueTable) {
  for (const OptionCase &c : kOptionCases) {
    char buf[64];
    std::memset(buf, '#', sizeof(buf));
    BOOL found = ExtractNamedOptionValue(c.optString, c.option, buf, c.bufSize);
    EXPECT_EQ(c.found, found) << "'" << c.optString << "' option '" << c.option << "'";
    // Values are compared only when both sides agree the option exists; otherwise the marker in
    // buf[0] proves nothing was written.
    if (c.found && found) {
      EXPECT_STREQ(c.value, buf) << "'" << c.optString << "' option '" << c.option << "'";
    } else {
      EXPECT_EQ('#', buf[0]) << "buffer written although '" << c.option << "' is absent";
    }
  }
}

TEST(StringUtilOptions, NoRoomAndLongNames) {
  char buf[4] = "zz";
  // A size of zero or less still reports the option as found but writes nothing, which is why a
  // null buffer is allowed with it.
  EXPECT_TRUE(ExtractNamedOptionValue("k=v", "k", buf, 0));
  EXPECT_STREQ("zz", buf);
  EXPECT_TRUE(ExtractNamedOptionValue("k=v", "k", nullptr, 0));
  EXPECT_TRUE(ExtractNamedOptionValue("k=v", "k", buf, -5));
  EXPECT_STREQ("zz", buf);

  // Names are compared whole: a long name that merely begins with the option does not match it.
  std::string longName(300, 'n');
  std::string opts = longName + "x=1;" + longName + "=2";
  char value[16];
  EXPECT_TRUE(ExtractNamedOptionValue(opts.c_str(), longName.c_str(), value, sizeof(value)));
  EXPECT_STREQ("2", value);
  // A 255-byte run of 'n' is a prefix of both names yet equals neither.
  EXPECT_FALSE(ExtractNamedOptionValue(opts.c_str(), std::string(255, 'n').c_str(), value, sizeof(value)));

  std::string longValue = "v=" + std::string(100000, 'x');
  EXPECT_TRUE(ExtractNamedOptionValue(longValue.c_str(), "v", value, sizeof(value)));
  EXPECT_EQ(std::string(15, 'x'), value);
}

TEST(StringUtilOptions, TypedReaders) {
  struct BoolCase { const char *opts; BOOL defVal; BOOL expected; };
  // Only "yes" or "true", in any case and with blanks trimmed, read as TRUE; any other value
  // present, even "1" or an empty one, is FALSE, and the default applies only when the option is
  // missing.
  const BoolCase bools[] = {
      {"f=YES", FALSE, TRUE}, {"f=true", FALSE, TRUE}, {"f= True ", FALSE, TRUE}, {"f=1", TRUE, FALSE},
      {"f=", TRUE, FALSE},    {"g=yes", TRUE, TRUE},   {"g=yes", FALSE, FALSE},   {"f=yesno", TRUE, FALSE},
  };
  for (const BoolCase &c : bools) {
    EXPECT_EQ(c.expected, ExtractNamedOptionValueAsBool(c.opts, "f", c.defVal)) << c.opts;
  }
  struct IntCase { const char *opts; LONG expected; };
  // Text with trailing junk ("12abc") falls back to the default, an empty value reads 0, the
  // prefixes select base 8 or 16, and overflow clamps to the 32-bit limits.
  const IntCase ints[] = {
      {"n=0x10", 16},   {"n=12abc", -7},       {"n=", 0},           {"n= 42 ", 42},
      {"n=010", 8},     {"n=-5", -5},          {"m=3", -7},         {"n=99999999999", 2147483647},
      {"n=-99999999999", -2147483647 - 1},
  };
  for (const IntCase &c : ints) {
    EXPECT_EQ(c.expected, ExtractNamedOptionValueAsInt(c.opts, "n", -7)) << c.opts;
  }
}

TEST(StringUtilOptions, NameValidation) {
  struct NameCase { const char *name; BOOL plain; BOOL extended; BOOL script; };
  const NameCase cases[] = {
      {"Server (main) 1.0/a_b", TRUE, TRUE, FALSE},
      {"a;b", FALSE, FALSE, FALSE},
      {"", FALSE, FALSE, FALSE},
      {"a\tb", FALSE, FALSE, FALSE},
      {"lib:func_1", FALSE, TRUE, TRUE},
      {"1abc", TRUE, TRUE, FALSE},
      {":abc", FALSE, TRUE, FALSE},
      {"a-b", TRUE, TRUE, FALSE},
      {"caf\xC3\xA9", FALSE, TRUE, FALSE},
      {"a\x7F", FALSE, TRUE, FALSE},
      {"a|b", FALSE, FALSE, FALSE},   {"a\"b", FALSE, FALSE, FALSE}, {"a'b", FALSE, FALSE, FALSE},
      {"a*b", FALSE, FALSE, FALSE},   {"a%b", FALSE, FALSE, FALSE},  {"a#b", FALSE, FALSE, FALSE},
      {"a\\b", FALSE, FALSE, FALSE},  {"a`b", FALSE, FALSE, FALSE},  {"a?b", FALSE, FALSE, FALSE},
      {"a<b", FALSE, FALSE, FALSE},   {"a>b", FALSE, FALSE, FALSE},  {"a=b", FALSE, FALSE, FALSE},
      {"a\x1F", FALSE, FALSE, FALSE}, {"a!b", FALSE, TRUE, FALSE},   {"_x", TRUE, TRUE, TRUE},
  };
  for (const NameCase &c : cases) {
    EXPECT_EQ(c.plain, IsValidObjectName(c.name, FALSE)) << "plain '" << c.name << "'";
    EXPECT_EQ(c.extended, IsValidObjectName(c.name, TRUE)) << "extended '" << c.name << "'";
    EXPECT_EQ(c.script, IsValidScriptName(c.name)) << "script '" << c.name << "'";
  }
}

TEST(StringUtilOptions, CodeTables) {
  // The first row with the code wins, and a row with a null text ends the table and never matches
  // its own code.
  CODE_TEXT_ENTRY table[] = {{1, "one"}, {7, "seven"}, {7, "second seven"}, {9, nullptr}};
  EXPECT_STREQ("seven", CodeToText(7, table, "unknown"));
  EXPECT_STREQ("unknown", CodeToText(9, table, "unknown"));  // the ending row is not a match
  EXPECT_STREQ("unknown", CodeToText(2, table, "unknown"));
  EXPECT_STREQ("unknown", CodeToText(1, nullptr, "unknown"));

  struct TypeCase { const char *text; int code; };
  // Type names match whole and ignoring case, mapping to 0 through 5; unknown names, prefixes and
  // longer words give -1.
  const TypeCase types[] = {{"int", 0}, {"UInt", 1}, {"INT64", 2}, {"uint64", 3}, {"string", 4},
                            {"Float", 5}, {"DOUBLE", -1}, {"", -1}, {"INT6", -1}, {"INT644", -1}};
  for (const TypeCase &c : types) EXPECT_EQ(c.code, QvDCIDataTypeFromText(c.text)) << c.text;
}

}  // namespace
