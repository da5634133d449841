// The configuration tree on its own: path resolution, typed getters, value lists, sub-entry queries, the
// dump format, error reporting, and the name index of large child lists checked against a plain walk.
#include <zivozazor/config.h>

#include <gtest/gtest.h>

#include <strings.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/config_fixture.h"

namespace {

using configtest::Dump;
using configtest::RecordingConfig;

// A Config whose tree the tests build by hand under the root.
class ConfigTree : public ::testing::Test {
 protected:
  // The root is reached by the path "/", so each test's entries hang under config_'s own tree.
  ConfigEntry *Root() { return config_.getEntry("/"); }
  // The constructor links the new entry into the parent's child list at its head, so the newest
  // child comes first. The test never deletes these entries.
  ConfigEntry *Add(ConfigEntry *parent, const char *name, int id = 0) {
    return new ConfigEntry(name, parent, "test.conf", 1, id);
  }
  // Adds a root-level entry that holds one value, so path getters such as "/e" can read it.
  ConfigEntry *AddValue(const char *name, const char *value) {
    ConfigEntry *e = Add(Root(), name);
    e->addValue(value);
    return e;
  }

  // RecordingConfig keeps each reported error in messages, so the tests can compare the exact
  // texts.
  RecordingConfig config_;
};

TEST_F(ConfigTree, RootAndEntryConstruction) {
  ConfigEntry *root = Root();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->getName(), "[root]");
  EXPECT_STREQ(root->getFile(), "(null)");
  EXPECT_EQ(root->getLine(), 0);
  EXPECT_EQ(root->parent, nullptr);
  // A null name and a null file read back as "(null)". Line and id are stored as given.
  ConfigEntry *unnamed = new ConfigEntry(nullptr, root, nullptr, 3, 9);
  EXPECT_STREQ(unnamed->getName(), "(null)");
  EXPECT_STREQ(unnamed->getFile(), "(null)");
  EXPECT_EQ(unnamed->getLine(), 3);
  EXPECT_EQ(unnamed->getId(), 9);
  EXPECT_EQ(unnamed->parent, root);
  EXPECT_EQ(root->firstChild, unnamed);
}

// Only absolute paths resolve, and a null, empty or relative path gives null. Components match
// without regard to case. A trailing slash selects a child with an empty name.
TEST_F(ConfigTree, PathResolution) {
  ConfigEntry *server = Add(Root(), "server");
  ConfigEntry *port = Add(server, "port");
  ConfigEntry *empty = Add(server, "");
  std::string longName(255, 'n');
  ConfigEntry *longEntry = Add(Root(), longName.c_str());
  ConfigEntry *below = Add(longEntry, "leaf");
  // The middle component of 300 bytes is cut to its first 255, so the 45 'x' bytes drop out and
  // the lookup still reaches longEntry and then "leaf".
  std::string longPath = "/" + longName + std::string(45, 'x') + "/leaf";  // a 300-byte component
  struct Row {
    const char *path;
    ConfigEntry *expected;
  } rows[] = {
      {nullptr, nullptr},          {"server/port", nullptr},  {"/", Root()},
      {"/server", server},         {"/SERVER/Port", port},    {"/server/port", port},
      {"/server/", empty},         {"/server/port/x", nullptr}, {"/nothing/port", nullptr},
      {longPath.c_str(), below},   {"", nullptr},
  };
  // The path is streamed with each failure so that the failing row can be told apart, and null is
  // printed as "(null)".
  for (const Row &r : rows) EXPECT_EQ(config_.getEntry(r.path), r.expected) << (r.path ? r.path : "(null)");
  // The last component is compared whole: 300 bytes do not find the 255-byte name.
  EXPECT_EQ(config_.getEntry(("/" + longName + "xyz").c_str()), nullptr);
}

// These rows show how digits are read. "0x" means hex and a leading 0 means octal, and only the
// leading digits count ("12abc" gives 12). 32-bit readings saturate, so 5000000000 gives
// INT32_MAX. Yet "-1" read unsigned gives 4294967295, and "-5000000000" gives UINT32_MAX. Words
// such as yes, on and true read as true but as 0 for numbers.
TEST_F(ConfigTree, NumericAndBooleanReadings) {
  struct Row {
    const char *text;
    LONG asInt;
    DWORD asUInt;
    INT64 asInt64;
    QWORD asUInt64;
    bool asBool;
  } rows[] = {
      {"12abc", 12, 12, 12, 12, true},
      {"0x1F", 31, 31, 31, 31, true},
      {"010", 8, 8, 8, 8, true},
      {"abc", 0, 0, 0, 0, false},
      {"-1", -1, 4294967295u, -1, UINT64_MAX, true},
      {"5000000000", INT32_MAX, UINT32_MAX, 5000000000LL, 5000000000ULL, true},
      {"-5000000000", INT32_MIN, UINT32_MAX, -5000000000LL, 0 - 5000000000ULL, true},
      {"ON", 0, 0, 0, 0, true},
      {"Yes", 0, 0, 0, 0, true},
      {"true", 0, 0, 0, 0, true},
      {"2", 2, 2, 2, 2, true},
      {"0x10", 16, 16, 16, 16, true},
      {"no", 0, 0, 0, 0, false},
      {"off", 0, 0, 0, 0, false},
      {"false", 0, 0, 0, 0, false},
      {"0", 0, 0, 0, 0, false},
      {"", 0, 0, 0, 0, false},
  };
  ConfigEntry *section = Add(Root(), "s");
  for (const Row &r : rows) {
    // Each round adds a fresh "k" in front of the earlier ones. An empty value still counts as
    // present and yields 0 rather than the default 77.
    ConfigEntry *e = Add(section, "k");
    e->addValue(r.text);
    EXPECT_EQ(e->getValueInt(0, 77), r.asInt) << r.text;
    EXPECT_EQ(e->getValueUInt(0, 77), r.asUInt) << r.text;
    EXPECT_EQ(e->getValueInt64(0, 77), r.asInt64) << r.text;
    EXPECT_EQ(e->getValueUInt64(0, 77), r.asUInt64) << r.text;
    EXPECT_EQ(e->getValueBoolean(0, false), r.asBool) << r.text;
    // The same readings through the section and through a path find the newest "k", which is e.
    EXPECT_EQ(section->getSubEntryValueInt("K", 0, 77), r.asInt) << r.text;
    EXPECT_EQ(section->getSubEntryValueUInt("k", 0, 77), r.asUInt) << r.text;
    EXPECT_EQ(section->getSubEntryValueInt64("k", 0, 77), r.asInt64) << r.text;
    EXPECT_EQ(section->getSubEntryValueUInt64("k", 0, 77), r.asUInt64) << r.text;
    // The default is the opposite of the expected reading, so a returned default would fail the
    // check.
    EXPECT_EQ(section->getSubEntryValueBoolean("k", 0, !r.asBool), r.asBool) << r.text;
    EXPECT_EQ(config_.getValueInt("/s/k", 77), r.asInt) << r.text;
    EXPECT_EQ(config_.getValueUInt("/s/k", 77), r.asUInt) << r.text;
    EXPECT_EQ(config_.getValueInt64("/s/k", 77), r.asInt64) << r.text;
    EXPECT_EQ(config_.getValueUInt64("/s/k", 77), r.asUInt64) << r.text;
    EXPECT_EQ(config_.getValueBoolean("/s/k", !r.asBool), r.asBool) << r.text;
  }
}

TEST_F(ConfigTree, DefaultsOnlyWhenTheValueIsMissing) {
  ConfigEntry *e = AddValue("e", "a");
  e->addValue("b");
  Add(Root(), "novalues");
  // With two values, index 2 and index -1 are both out of range and give null.
  EXPECT_EQ(e->getValue(2), nullptr);
  EXPECT_EQ(e->getValue(-1), nullptr);
  EXPECT_EQ(e->getValueInt(5, 7), 7);
  EXPECT_EQ(e->getValueBoolean(5, true), true);
  EXPECT_STREQ(e->getSubEntryValue("none", 0, "dflt"), "dflt");
  // A path getter reads value 0, here "a". The default is used only when the entry or its values
  // are missing.
  EXPECT_STREQ(config_.getValue("/e", "dflt"), "a");
  EXPECT_STREQ(config_.getValue("/novalues", "dflt"), "dflt");
  EXPECT_STREQ(config_.getValue("/missing", "dflt"), "dflt");
  EXPECT_EQ(config_.getValueInt("/missing", -3), -3);
  EXPECT_EQ(config_.getValueUInt64("/novalues", 9), 9u);
}

TEST_F(ConfigTree, ValueListOperations) {
  ConfigEntry *e = AddValue("e", "a");
  e->addValue("b");
  // Each value counts its length plus one byte, so "a" and "b" give 4, and adding "ccc" gives 8.
  EXPECT_EQ(e->getConcatenatedValuesLength(), 4);
  EXPECT_TRUE(e->addValue("ccc"));
  EXPECT_EQ(e->getValueCount(), 3);
  EXPECT_EQ(e->getConcatenatedValuesLength(), 8);
  // setValue replaces the whole list with a single value.
  EXPECT_TRUE(e->setValue("x"));
  ASSERT_EQ(e->getValueCount(), 1);
  EXPECT_STREQ(e->getValue(0), "x");
  EXPECT_EQ(Add(Root(), "empty")->getConcatenatedValuesLength(), 0);
  // A value may be set from the entry's own text.
  EXPECT_TRUE(e->setValue(e->getValue(0)));
  EXPECT_STREQ(e->getValue(0), "x");
}

TEST_F(ConfigTree, SubEntryQueries) {
  ConfigEntry *section = Add(Root(), "s");
  Add(section, "a", 3);
  Add(section, "b", 1);
  Add(section, "c", 2);
  Add(section, "xa", 0);
  // "?" matches one-character names only, so "xa" is left out. The list keeps child order, newest
  // first: c, b, a.
  ConfigEntryList *all = section->getSubEntries("?");
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->getSize(), 3);
  EXPECT_STREQ(all->getEntry(0)->getName(), "c");
  EXPECT_STREQ(all->getEntry(1)->getName(), "b");
  EXPECT_STREQ(all->getEntry(2)->getName(), "a");
  // Indexes outside 0..size-1 give null instead of failing.
  EXPECT_EQ(all->getEntry(3), nullptr);
  EXPECT_EQ(all->getEntry(-1), nullptr);
  delete all;
  // The ordered query sorts by id, so b (1), c (2), a (3) come back with ids 1, 2, 3.
  ConfigEntryList *ordered = config_.getOrderedSubEntries("/s", "?");
  ASSERT_NE(ordered, nullptr);
  ASSERT_EQ(ordered->getSize(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ordered->getEntry(i)->getId(), i + 1);
  delete ordered;
  // No match gives an empty list, while a missing parent path gives null.
  ConfigEntryList *none = section->getSubEntries("y*");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->getSize(), 0);
  delete none;
  // Patterns fold case, so "X*" matches "xa".
  ConfigEntryList *folded = section->getSubEntries("X*");
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(folded->getSize(), 1);
  delete folded;
  EXPECT_EQ(config_.getSubEntries("/missing", "*"), nullptr);
  // More matches than one growth step of the array holds.
  for (int i = 0; i < 25; ++i) Add(section, ("m" + std::to_string(i)).c_str());
  ConfigEntryList *many = section->getSubEntries("m*");
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->getSize(), 25);
  // The newest match, "m24", comes first.
  EXPECT_STREQ(many->getEntry(0)->getName(), "m24");
  delete many;
}

TEST_F(ConfigTree, PrintWritesTheDumpFormat) {
  ConfigEntry *server = Add(Root(), "server");
  Add(server, "port")->addValue("80");
  Add(server, "name")->addValue("a");
  server->addValue("s1");
  server->addValue("s2");
  // Children print before their own values, newest first (name before port). Each level indents by
  // four spaces, and values sit two spaces deeper than their entry's name.
  EXPECT_EQ(Dump(config_),
            "[root]\n"
            "    server\n"
            "        name\n"
            "          value: a\n"
            "        port\n"
            "          value: 80\n"
            "      value: s1\n"
            "      value: s2\n");
}

// Reaches the protected reporting path the loaders use.
class ReportingConfig : public RecordingConfig {
 public:
  // The text goes through "%s" so that a '%' in it is not taken as a format.
  void Report(const char *text) { error("%s", text); }
};

// A plain Config writes each error to stderr with a line feed and still counts it.
class StderrConfig : public Config {
 public:
  void Report(const char *text) { error("%s", text); }
};

TEST(ConfigErrors, CountedCutAndWrittenToStderrByDefault) {
  ReportingConfig recording;
  std::string longText(5000, 'z');
  recording.Report("first");
  recording.Report(longText.c_str());
  EXPECT_EQ(recording.getErrorCount(), 2);
  ASSERT_EQ(recording.messages.size(), 2u);
  EXPECT_EQ(recording.messages[0], "first");
  // A 5000-byte message is cut to 4095 bytes.
  EXPECT_EQ(recording.messages[1], std::string(4095, 'z'));

  StderrConfig plain;
  testing::internal::CaptureStderr();
  plain.Report("one problem");
  plain.Report("another");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "one problem\nanother\n");
  EXPECT_EQ(plain.getErrorCount(), 2);
}

// Lookups in a list long enough to be indexed must give what a walk of the list gives: the newest entry
// of a name, whatever its case, and the list order itself must stay newest first.
TEST_F(ConfigTree, LargeChildListsFindWhatAWalkFinds) {
  ConfigEntry *section = Add(Root(), "big");
  std::vector<ConfigEntry *> created;
  for (int i = 0; i < 5000; ++i) {
    // i runs over 5000 entries with i % 3000, so Key0..Key1999 occur twice, the second time from
    // i+3000.
    std::string name = "Key" + std::to_string(i % 3000);  // names 0..1999 come twice
    // Every seventh name starts with 'k', so the lookups must fold case.
    if (i % 7 == 0) name[0] = 'k';
    created.push_back(Add(section, name.c_str()));
  }
  // The walk takes the first match from the head of the list, which is the newest entry with that
  // name.
  auto walk = [section](const std::string &name) -> ConfigEntry * {
    for (ConfigEntry *e = section->firstChild; e; e = e->next) {
      if (strcasecmp(e->getName(), name.c_str()) == 0) return e;
    }
    return nullptr;
  };
  // Names from 3000 up are absent, so both sides must give null.
  for (int i = 0; i < 3100; i += 7) {
    std::string name = "KEY" + std::to_string(i);
    EXPECT_EQ(section->findEntry(name.c_str()), walk(name)) << name;
  }
  // "Key5" is made at i=5 and again at i=3005; the later one wins even though the query is in
  // lower case.
  EXPECT_EQ(section->findEntry("key5"), created[3005]);
  EXPECT_EQ(section->findEntry(nullptr), nullptr);
  int position = 0;
  // The list must still run from the last entry created to the first, whatever index the lookups
  // built.
  for (ConfigEntry *e = section->firstChild; e; e = e->next, ++position) {
    ASSERT_EQ(e, created[created.size() - 1 - position]);
  }
  EXPECT_EQ(position, 5000);
}

}  // namespace
