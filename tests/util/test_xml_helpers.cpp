/*
 * Checks the XML helpers. EscapeStringForXML turns markup characters into entity references and
 * every byte below space into a hexadecimal character reference, copies all other bytes unchanged,
 * and stops after length bytes or at the terminator, whichever comes first. The XMLGetAttr family
 * looks names up without regard to case in a null-terminated list of name and value pairs. It
 * converts the value to a number or a truth value, and gives the default when the name is absent.
 */
#include <gtest/gtest.h>

#include <zivozazor/core.h>
#include <zivozazor/util.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Escaped(const char *str, int length) {
  // The block is allocated with malloc, so it is released with free once copied.
  char *block = EscapeStringForXML(str, length);
  std::string result(block);
  std::free(block);
  return result;
}

TEST(XmlEscape, Table) {
  struct Case {
    const char *input;
    int length;
    const char *expected;
  };
  // A length of -1 escapes up to the terminator, and 0 or any other negative length gives an empty
  // result. A positive length counts input bytes, not output bytes: "a&b" with 2 gives "a&amp;".
  static const Case kCases[] = {
      {"a<b & \"c\"", -1, "a&lt;b &amp; &quot;c&quot;"},
      {"it's", -1, "it&apos;s"},
      {"x>y", -1, "x&gt;y"},
      {"\t", -1, "&#x09;"},
      {"\n\r", -1, "&#x0A;&#x0D;"},
      {"\x1F", -1, "&#x1F;"},
      {"\x01z", -1, "&#x01;z"},
      {"\xC3\xA9", -1, "\xC3\xA9"},
      {"\x7F\x80\xFF", -1, "\x7F\x80\xFF"},
      {"abcdef", 3, "abc"},
      {"ab", 10, "ab"},  // ends at the terminator although length reaches past it
      {"abc", 0, ""},
      {"abc", -2, ""},
      {"", -1, ""},
      {"a&b", 2, "a&amp;"},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(Escaped(c.input, c.length), c.expected) << "input '" << c.input << "' length " << c.length;
  }
}

TEST(XmlEscape, LengthPastTheTerminatorReadsNoFurther) {
  // A heap block of exactly three bytes, so that AddressSanitizer sees any read beyond the terminator.
  char *block = static_cast<char *>(std::malloc(3));
  // Copies "ab" and its terminator, filling the block exactly.
  std::memcpy(block, "ab", 3);
  EXPECT_EQ(Escaped(block, 1000), "ab");
  std::free(block);
}

TEST(XmlEscape, AsStringOwnsTheSameText) {
  String s = EscapeStringForXML2("a<b", -1);
  EXPECT_STREQ(static_cast<const char *>(s), "a&lt;b");
  // Six bytes: "a", the four of "&lt;", and "b".
  EXPECT_EQ(s.getSize(), 6u);
  String empty = EscapeStringForXML2("abc", 0);
  EXPECT_STREQ(static_cast<const char *>(empty), "");
  EXPECT_EQ(empty.getSize(), 0u);
}

TEST(XmlEscape, EveryByteBelowSpaceIsAReference) {
  for (int c = 1; c < 0x20; ++c) {
    char input[2] = {static_cast<char>(c), 0};
    char expected[8];
    // Two uppercase hex digits: byte 10 gives "&#x0A;".
    std::snprintf(expected, sizeof expected, "&#x%02X;", c);
    EXPECT_EQ(Escaped(input, -1), expected) << "byte " << c;
  }
}

TEST(XmlEscape, WorstCaseInputFitsItsBlock) {
  // Under AddressSanitizer this shows the block holds six bytes for each input byte plus the terminator.
  std::string input(1000, '\x01');
  std::string expected;
  // "&#x01;" is six bytes, the widest expansion of a single input byte.
  for (int i = 0; i < 1000; ++i) expected += "&#x01;";
  EXPECT_EQ(Escaped(input.c_str(), -1), expected);
}

// Name, value, name, value, ending with nullptr. The values cover hexadecimal, leading-zero octal,
// a negative number and one beyond 32 bits.
const char *kAttributes[] = {"ID", "5", "trim", "no", "size", "0x20", "octal", "010", "minus", "-1",
                             "big", "99999999999", nullptr};

TEST(XmlAttributes, LookupAndNumbers) {
  EXPECT_STREQ(XMLGetAttr(kAttributes, "id"), "5");
  EXPECT_STREQ(XMLGetAttr(kAttributes, "TRIM"), "no");
  EXPECT_EQ(XMLGetAttr(kAttributes, "missing"), nullptr);
  EXPECT_EQ(XMLGetAttr(nullptr, "id"), nullptr);
  EXPECT_EQ(XMLGetAttr(kAttributes, nullptr), nullptr);

  EXPECT_EQ(XMLGetAttrDWORD(kAttributes, "id", 0), 5u);
  // "0x20" is read as hexadecimal 32 and "010" as octal 8.
  EXPECT_EQ(XMLGetAttrInt(kAttributes, "size", -1), 32);
  EXPECT_EQ(XMLGetAttrInt(kAttributes, "octal", -1), 8);
  EXPECT_EQ(XMLGetAttrInt(kAttributes, "missing", -1), -1);
  EXPECT_EQ(XMLGetAttrInt(kAttributes, "trim", 7), 0);  // not a number: what the conversion makes of it
  // "-1" read as a DWORD wraps to 4294967295.
  EXPECT_EQ(XMLGetAttrDWORD(kAttributes, "minus", 0), 4294967295u);
  EXPECT_EQ(XMLGetAttrDWORD(kAttributes, "missing", 77), 77u);
  // 32-bit conversions give their limit, not a value cut to 32 bits.
  EXPECT_EQ(XMLGetAttrInt(kAttributes, "big", 0), 2147483647);
  EXPECT_EQ(XMLGetAttrDWORD(kAttributes, "big", 0), 4294967295u);
}

TEST(XmlAttributes, BooleanTable) {
  struct Case {
    const char *value;
    bool expected;
  };
  // Expected true: "true" and "yes" in any case, and any number that is nonzero as a whole.
  // Expected false: any other word, a trailing space, or a number equal to zero.
  static const Case kCases[] = {
      {"TRUE", true}, {"Yes", true}, {"true", true}, {"1", true},  {"2", true},    {"0x10", true},
      {" 7", true},   {"-1", true},  {"on", false},  {"off", false}, {"0", false}, {"no", false},
      {"", false},    {"1 ", false}, {"yes ", false}, {"y", false},  {"0x0", false},
  };
  for (const Case &c : kCases) {
    const char *attributes[] = {"flag", c.value, nullptr};
    EXPECT_EQ(XMLGetAttrBoolean(attributes, "FLAG", !c.expected), c.expected) << "value '" << c.value << "'";
  }
  EXPECT_TRUE(XMLGetAttrBoolean(kAttributes, "missing", true));
  EXPECT_FALSE(XMLGetAttrBoolean(kAttributes, "missing", false));
  // "no" gives false even with a default of true, because the default applies only when the name
  // is absent.
  EXPECT_FALSE(XMLGetAttrBoolean(kAttributes, "trim", true));
}

}  // namespace
