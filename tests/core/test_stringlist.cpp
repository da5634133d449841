/*
 * Checks StringList, a list of C strings that is read by index: reads outside the list give null,
 * the list grows past many entries and can be cleared and reused, null and adopted texts are
 * stored, numbers are stored as text, and copies are deep.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zivozazor/core.h>

namespace {

TEST(StringList, EmptyListReadsNull) {
  StringList list;
  EXPECT_EQ(0, list.getSize());
  EXPECT_EQ(nullptr, list.getValue(0));
  // A negative index reads as null, the same as an index past the end.
  EXPECT_EQ(nullptr, list.getValue(-1));
}

TEST(StringList, GrowsPastSixteenAndClears) {
  StringList list;
  // Forty entries are added, so the list must grow well beyond a small start.
  for (int i = 0; i < 40; ++i) list.add(std::to_string(i).c_str());
  ASSERT_EQ(40, list.getSize());
  for (int i = 0; i < 40; ++i) EXPECT_STREQ(std::to_string(i).c_str(), list.getValue(i));
  EXPECT_EQ(nullptr, list.getValue(40));
  list.clear();
  EXPECT_EQ(0, list.getSize());
  EXPECT_EQ(nullptr, list.getValue(0));
  list.add("again");
  EXPECT_STREQ("again", list.getValue(0));
}

TEST(StringList, NullAndAdoptedTexts) {
  StringList list;
  // A null text still counts as an entry and reads back as null.
  list.add(static_cast<const char *>(nullptr));
  char *block = static_cast<char *>(std::malloc(4));
  std::strcpy(block, "own");
  // The pointer read back is the block itself, not a copy, and the test never frees it.
  list.addPreallocated(block);
  ASSERT_EQ(2, list.getSize());
  EXPECT_EQ(nullptr, list.getValue(0));
  EXPECT_EQ(block, list.getValue(1));
}

TEST(StringList, NumbersAsText) {
  StringList list;
  list.add(static_cast<LONG>(-5));
  list.add(static_cast<DWORD>(4294967295u));
  list.add(static_cast<INT64>(-1));
  list.add(static_cast<INT64>(INT64_MIN));
  list.add(static_cast<QWORD>(UINT64_MAX));
  // Doubles are written as printf's %f writes them, with six decimals, so 1.5 becomes "1.500000".
  list.add(1.5);
  // The value rounds to zero at six decimals but keeps its sign: "-0.000000".
  list.add(-0.0000004);
  static const char *const kExpected[] = {"-5", "4294967295", "-1", "-9223372036854775808",
                                          "18446744073709551615", "1.500000", "-0.000000"};
  ASSERT_EQ(7, list.getSize());
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(kExpected[i], list.getValue(i)) << i;
}

TEST(StringList, HugeDoubleKeepsItsWholeText) {
  StringList list;
  // In %f form, 1e300 takes over three hundred characters, and the list must keep all of them so
  // that strtod gives back the same value.
  list.add(1e300);
  list.add(-1.7976931348623157e308);
  char expected[400];
  std::snprintf(expected, sizeof(expected), "%f", 1e300);
  EXPECT_STREQ(expected, list.getValue(0));
  EXPECT_EQ(1e300, std::strtod(list.getValue(0), nullptr));
  EXPECT_EQ(-1.7976931348623157e308, std::strtod(list.getValue(1), nullptr));
}

TEST(StringList, CopiesAreDeepAndIndependent) {
  StringList a;
  for (int i = 0; i < 20; ++i) a.add(static_cast<LONG>(i));
  a.add(static_cast<const char *>(nullptr));
  StringList b(a);
  StringList c;
  c.add("to be replaced");
  c = a;
  // Changing a after the copies are made must leave b and c unchanged.
  a.clear();
  a.add("changed");
  const StringList &same = c;
  // Going through a const reference makes this a true self-assignment.
  c = same;  // self-assignment keeps the list
  for (const StringList *copy : {&b, &c}) {
    ASSERT_EQ(21, copy->getSize());
    EXPECT_STREQ("19", copy->getValue(19));
    EXPECT_EQ(nullptr, copy->getValue(20));
  }
  // The same entry has different addresses in b and c, so each copy owns its own texts.
  EXPECT_NE(b.getValue(0), c.getValue(0));
  b.add("more");
  EXPECT_EQ(21, c.getSize());
}

}  // namespace
