// Templates: the worked example through parseTemplate and QvLoadConfig, conversions and their reports,
// string cutting, string lists, flags, and what stays untouched.
#include <zivozazor/config.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/config_fixture.h"

namespace {

using configtest::RecordingConfig;
using configtest::TempDir;
using Values = std::vector<std::string>;

// Zeroing first leaves every unset field zero. Copying at most sizeof token - 1 keeps the token
// terminated even when a longer one is cut. sizeOrMask serves as the buffer size for strings and
// as the bit mask for flags.
QV_CFG_TEMPLATE Record(const char *token, BYTE type, void *buffer, DWORD sizeOrMask = 0, char separator = 0) {
  QV_CFG_TEMPLATE t;
  std::memset(&t, 0, sizeof t);
  std::strncpy(t.token, token, sizeof t.token - 1);
  t.type = type;
  t.separator = separator;
  t.sizeOrMask = sizeOrMask;
  t.buffer = buffer;
  return t;
}

// Longer than the 256-byte name buffer, so extraction must cut it to 255 characters plus a
// terminator.
const std::string kLongName(300, 'n');

// Port appears twice, first as the invalid "80x". The expectations of 81 with no message show that
// only the last value is converted. Peers appears twice to build a list.
std::string ExampleFile() {
  return "[srv]\nPort = 80x\nPort = 81\nName = " + kLongName + "\nDebug = on\nPeers = a\nPeers = b\n";
}

// The variables of the example, with the values they hold before extraction.
struct ExampleVars {
  // Starts at 1 so that a missing write would show.
  WORD port = 1;
  // Filled with '?' by the constructor, so a missing terminator would show in the comparison.
  char name[256];
  // With mask 4, the expected 0x15 is 0x11 | 0x4: bits outside the mask are kept.
  DWORD flags = 0x11;
  // Allocated by extraction and released with free in the destructor.
  char *peers = nullptr;
  // The file has no Missing key, so -5 must survive extraction.
  LONG missing = -5;
  // Five records plus the end marker.
  QV_CFG_TEMPLATE t[6];

  ExampleVars() {
    std::memset(name, '?', sizeof name);
    t[0] = Record("Port", CFG_TYPE_UINT16, &port);
    t[1] = Record("Name", CFG_TYPE_STRING, name, sizeof name);
    t[2] = Record("Debug", CFG_TYPE_FLAG, &flags, 4);
    t[3] = Record("Peers", CFG_TYPE_STRING_LIST, &peers, 0, ',');
    t[4] = Record("Missing", CFG_TYPE_INT32, &missing);
    t[5] = Record("", CFG_TYPE_END, nullptr);
  }
  ~ExampleVars() { std::free(peers); }

  void ExpectExtracted() const {
    EXPECT_EQ(port, 81);
    EXPECT_EQ(std::string(name), kLongName.substr(0, 255));
    EXPECT_EQ(flags, 0x15u);
    ASSERT_NE(peers, nullptr);
    // Each value is followed by the separator, the last one included.
    EXPECT_STREQ(peers, "a,b,");
    EXPECT_EQ(missing, -5);
  }
};

class Templates : public ::testing::Test {
 protected:
  // Loads INI text into config_ with the default section ".default".
  void Load(const std::string &text) {
    path_ = dir_.Write("t.conf", text);
    ASSERT_TRUE(config_.loadIniConfig(path_.c_str(), ".default"));
  }

  TempDir dir_;
  RecordingConfig config_;
  std::string path_;
};

// Reads the file through loadIniConfig first, then extracts the section "srv" from the tree.
TEST_F(Templates, WorkedExampleThroughParseTemplate) {
  Load(ExampleFile());
  ExampleVars v;
  EXPECT_TRUE(config_.parseTemplate("srv", v.t));
  v.ExpectExtracted();
  EXPECT_TRUE(config_.messages.empty());
}

// Reads the file and extracts the section in one call, with the same results.
TEST_F(Templates, WorkedExampleThroughQvLoadConfig) {
  std::string path = dir_.Write("example.conf", ExampleFile());
  ExampleVars v;
  EXPECT_EQ(QvLoadConfig(path.c_str(), "srv", v.t), CFG_LOAD_OK);
  v.ExpectExtracted();
}

TEST_F(Templates, NumbersAndTheirReports) {
  Load("[s]\nTimeout = 10s\nBig = 70000\nNeg = -1\nEmpty =\nHex = 0x7fffffff\nOver = 99999999999\nW = 1 2\n");
  struct Row {
    const char *token;
    BYTE type;
    LONG expected;  // the LONG, or the WORD widened
    bool reported;
  } rows[] = {
      {"Timeout", CFG_TYPE_INT32, 10, true},   {"Big", CFG_TYPE_UINT16, 123, true},
      {"Neg", CFG_TYPE_UINT16, 123, true},     {"Neg", CFG_TYPE_INT32, -1, false},
      {"Empty", CFG_TYPE_INT32, 0, false},     {"Hex", CFG_TYPE_INT32, 0x7fffffff, false},
      {"Over", CFG_TYPE_INT32, 12345, true},   {"W", CFG_TYPE_UINT16, 1, true},
  };
  for (const Row &r : rows) {
    // Distinct defaults show whether a row wrote anything. Timeout keeps its leading 10 despite
    // the report, while out-of-range WORDs keep 123.
    LONG asLong = 12345;
    WORD asWord = 123;
    QV_CFG_TEMPLATE t[2] = {Record(r.token, r.type, r.type == CFG_TYPE_INT32 ? static_cast<void *>(&asLong) : &asWord),
                            Record("", CFG_TYPE_END, nullptr)};
    size_t before = config_.messages.size();
    // The result is false exactly when the row added a message.
    EXPECT_EQ(config_.parseTemplate("s", t), !r.reported) << r.token;
    EXPECT_EQ(r.type == CFG_TYPE_INT32 ? asLong : static_cast<LONG>(asWord), r.expected) << r.token;
    EXPECT_EQ(config_.messages.size() - before, r.reported ? 1u : 0u) << r.token;
  }
  // Messages from parseTemplate end in a line feed.
  EXPECT_EQ(config_.messages[0], "Invalid number '10s' in configuration file " + path_ + " at line 2\n");
}

// A number outside its variable's range is reported and stored nowhere: cut to the low bits or to a
// limit, it would be a different setting than the one written.
TEST_F(Templates, NumbersOutOfRangeKeepTheDefault) {
  // A row that is out of range must leave these values as they were.
  constexpr LONG kLongDefault = 12345;
  constexpr WORD kWordDefault = 123;
  struct Row {
    BYTE type;
    const char *text;
    LONG stored;  // the LONG, or the WORD widened; the default when out of range
    bool outOfRange;
  } rows[] = {
      {CFG_TYPE_INT32, "2147483647", INT32_MAX, false},
      {CFG_TYPE_INT32, "2147483648", kLongDefault, true},
      {CFG_TYPE_INT32, "-2147483648", INT32_MIN, false},
      {CFG_TYPE_INT32, "-2147483649", kLongDefault, true},
      {CFG_TYPE_INT32, "0x7fffffff", INT32_MAX, false},
      {CFG_TYPE_INT32, "0x80000000", kLongDefault, true},
      {CFG_TYPE_INT32, "9223372036854775807", kLongDefault, true},
      {CFG_TYPE_INT32, "-9223372036854775809", kLongDefault, true},
      {CFG_TYPE_INT32, "99999999999999999999", kLongDefault, true},
      {CFG_TYPE_INT32, "5000000000s", kLongDefault, true},  // out of range outweighs the trailing text
      {CFG_TYPE_UINT16, "0", 0, false},
      {CFG_TYPE_UINT16, "-0", 0, false},
      {CFG_TYPE_UINT16, "-1", kWordDefault, true},
      {CFG_TYPE_UINT16, "65535", 65535, false},
      {CFG_TYPE_UINT16, "65536", kWordDefault, true},
      {CFG_TYPE_UINT16, "70000", kWordDefault, true},
      {CFG_TYPE_UINT16, "0xffff", 65535, false},
      {CFG_TYPE_UINT16, "0x10000", kWordDefault, true},
      {CFG_TYPE_UINT16, "4294967296", kWordDefault, true},
      {CFG_TYPE_UINT16, "18446744073709551615", kWordDefault, true},
  };
  std::string text = "[s]\n";
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    text += "k" + std::to_string(i) + " = " + rows[i].text + "\n";
  Load(text);
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const Row &r = rows[i];
    LONG asLong = kLongDefault;
    WORD asWord = kWordDefault;
    std::string token = "k" + std::to_string(i);
    void *buffer = r.type == CFG_TYPE_INT32 ? static_cast<void *>(&asLong) : &asWord;
    QV_CFG_TEMPLATE t[2] = {Record(token.c_str(), r.type, buffer), Record("", CFG_TYPE_END, nullptr)};
    config_.messages.clear();
    EXPECT_EQ(config_.parseTemplate("s", t), !r.outOfRange) << r.text;
    EXPECT_EQ(r.type == CFG_TYPE_INT32 ? asLong : static_cast<LONG>(asWord), r.stored) << r.text;
    Values expected;
    if (r.outOfRange)
      expected.push_back(std::string("Number out of range '") + r.text + "' in configuration file " + path_ +
                         " at line " + std::to_string(i + 2) + "\n");
    EXPECT_EQ(config_.messages, expected) << r.text;
  }
  // QvLoadConfig counts it as a bad value.
  WORD port = kWordDefault;
  // Row 15 is "70000", which is out of range for a WORD.
  QV_CFG_TEMPLATE t[2] = {Record("k15", CFG_TYPE_UINT16, &port), Record("", CFG_TYPE_END, nullptr)};
  // QvLoadConfig prints its messages to stderr; capturing keeps them out of the test output.
  testing::internal::CaptureStderr();
  EXPECT_EQ(QvLoadConfig(path_.c_str(), "s", t), CFG_LOAD_BAD_VALUE);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(port, kWordDefault);
}

TEST_F(Templates, QvLoadConfigResults) {
  std::string bad = dir_.Write("bad.conf", "[s]\nTimeout = 10s\n");
  LONG timeout = 0;
  QV_CFG_TEMPLATE t[2] = {Record("Timeout", CFG_TYPE_INT32, &timeout), Record("", CFG_TYPE_END, nullptr)};
  testing::internal::CaptureStderr();
  // An invalid number makes the result CFG_LOAD_BAD_VALUE, yet the leading 10 is still stored.
  EXPECT_EQ(QvLoadConfig(bad.c_str(), "s", t), CFG_LOAD_BAD_VALUE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid number '10s' in configuration file " + bad + " at line 2\n\n");
  EXPECT_EQ(timeout, 10);

  // Resetting to 42 shows that a file that cannot be opened writes nothing.
  timeout = 42;
  testing::internal::CaptureStderr();
  EXPECT_EQ(QvLoadConfig((dir_.path() + "/missing.conf").c_str(), "s", t), CFG_LOAD_NO_FILE);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(timeout, 42);

  // Syntax errors are printed, valid numbers still make the load succeed; a null or empty section reads
  // the keys before the first header.
  std::string mixed = dir_.Write("mixed.conf", "Timeout = 7\nnonsense\n[s]\nTimeout = 9\n");
  // Both sections yield 7, the value above the first header, not 9 from [s].
  for (const char *section : {static_cast<const char *>(nullptr), ""}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(QvLoadConfig(mixed.c_str(), section, t), CFG_LOAD_OK);
    // The syntax error is printed, but the result stays CFG_LOAD_OK.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Syntax error in configuration file " + mixed + " at line 2\n");
    EXPECT_EQ(timeout, 7);
  }
  // Always INI, whatever the first character.
  std::string xmlish = dir_.Write("x.conf", "<config>\nTimeout = 3\n");
  testing::internal::CaptureStderr();
  // "<config>" is taken as an INI line, so the Timeout below it is still read.
  EXPECT_EQ(QvLoadConfig(xmlish.c_str(), nullptr, t), CFG_LOAD_OK);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(timeout, 3);
}

TEST_F(Templates, FlagsStringsAndLists) {
  // Utf holds three two-byte characters, six bytes in all. L has two values for the list records.
  Load("[s]\nOn=YES\nTwo=2\nHexOne=0x1\nOne=1\nOff=off\nEmpty=\nUtf=\xC3\xA9\xC3\xA9\xC3\xA9\nL=x\nL=yz\n[e]\nv=1\n");
  struct FlagRow {
    const char *token;
    bool set;
  } flagRows[] = {{"On", true}, {"One", true}, {"Two", false}, {"HexOne", false}, {"Off", false}};
  for (const FlagRow &r : flagRows) {
    // With mask 0x0F, a set flag must turn 0x100 into 0x10F and a cleared one 0x10F into 0x100.
    // Bit 0x100 always survives. "YES" and "1" count as set; "2", "0x1" and "off" do not.
    DWORD flags = r.set ? 0x100 : 0x10F;
    QV_CFG_TEMPLATE t[2] = {Record(r.token, CFG_TYPE_FLAG, &flags, 0x0F), Record("", CFG_TYPE_END, nullptr)};
    EXPECT_TRUE(config_.parseTemplate("s", t));
    EXPECT_EQ(flags, 0x10Fu & (r.set ? 0x10Fu : 0x100u)) << r.token;
  }

  // Filled with 'x' so the empty value must leave a lone terminator.
  char small[4] = {'x', 'x', 'x', 'x'};
  // Six bytes hold five characters and a terminator: two two-byte characters fit, and the third
  // would be split, so only four bytes are kept.
  char cut[6];
  // A size of zero must leave the buffer untouched.
  char untouched[1] = {'u'};
  char *list = nullptr;
  char *zeroSeparated = nullptr;
  // Several records share a token, so one entry feeds each of them. Records after the end marker
  // are never reached.
  QV_CFG_TEMPLATE t[] = {
      Record("Empty", CFG_TYPE_STRING, small, sizeof small),
      Record("Utf", CFG_TYPE_STRING, cut, sizeof cut),  // 5 bytes of room would split the third character
      Record("Utf", CFG_TYPE_STRING, untouched, 0),
      Record("L", CFG_TYPE_STRING_LIST, &list, 0, ';'),
      Record("L", CFG_TYPE_STRING_LIST, &zeroSeparated, 0, '\0'),
      Record("L", 77, nullptr),  // an unknown type is passed over
      Record("", CFG_TYPE_END, nullptr),
      Record("Utf", CFG_TYPE_STRING, small, sizeof small),  // after the end: never read
  };
  EXPECT_TRUE(config_.parseTemplate("s", t));
  EXPECT_STREQ(small, "");
  EXPECT_STREQ(cut, "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(untouched[0], 'u');
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "x;yz;");
  ASSERT_NE(zeroSeparated, nullptr);
  // The six bytes compared include the literal's own terminator, so the list must end in two zero
  // bytes.
  EXPECT_EQ(std::memcmp(zeroSeparated, "x\0yz\0", 6), 0);
  std::free(list);
  std::free(zeroSeparated);

  // An entry without values reads as "(null)"; a section path may go deeper; the end record alone does nothing.
  new ConfigEntry("bare", config_.getEntry("/s"), "t.conf", 0, 0);
  // The entry created above has no value, and a string record reads it as "(null)".
  char bare[16] = "";
  LONG deep = 0;
  QV_CFG_TEMPLATE more[] = {Record("bare", CFG_TYPE_STRING, bare, sizeof bare), Record("", CFG_TYPE_END, nullptr)};
  EXPECT_TRUE(config_.parseTemplate("s", more));
  EXPECT_STREQ(bare, "(null)");
  // Adds a child below /e/v to show that a section path may name a deeper entry with a slash.
  new ConfigEntry("inner", config_.getEntry("/e/v"), "t.conf", 0, 0);
  config_.getEntry("/e/v/inner")->addValue("5");
  QV_CFG_TEMPLATE nested[] = {Record("inner", CFG_TYPE_INT32, &deep), Record("", CFG_TYPE_END, nullptr)};
  EXPECT_TRUE(config_.parseTemplate("e/v", nested));
  EXPECT_EQ(deep, 5);
  // A template holding only the end marker succeeds and writes nothing. The whole test must
  // produce no message.
  QV_CFG_TEMPLATE endOnly[] = {Record("", CFG_TYPE_END, nullptr)};
  EXPECT_TRUE(config_.parseTemplate("s", endOnly));
  EXPECT_TRUE(config_.messages.empty());
}

}  // namespace
