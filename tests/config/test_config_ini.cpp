// The INI-style loader on real files: the mapping of lines to sections, keys and values, comments and
// quotes, CR LF endings, the byte-order mark, overlong lines, syntax errors and merging of several files.
#include <zivozazor/config.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_fixture.h"

namespace {

using configtest::RecordingConfig;
using configtest::TempDir;
using configtest::ValuesAt;
using Values = std::vector<std::string>;

class IniLoader : public ::testing::Test {
 protected:
  // Loads text from a file of its own into config_ with the default section "dflt".
  bool Load(const std::string &text, const std::string &name = "a.conf") {
    path_ = dir_.Write(name, text);
    return config_.loadIniConfig(path_.c_str(), "dflt");
  }

  TempDir dir_;
  RecordingConfig config_;
  std::string path_;
};

TEST_F(IniLoader, LinesMapToSectionsKeysAndValues) {
  struct Row {
    std::string text;
    const char *path;
    Values values;
  } rows[] = {
      {"port = 80 # comment", "/dflt/port", {"80"}},
      {"name = \"a # b\" # comment", "/dflt/name", {"\"a # b\""}},
      {"a=b=c", "/dflt/a", {"b=c"}},
      {" = x", "/dflt/", {"x"}},
      {"\t key \t=\t v w \t", "/dflt/key", {"v w"}},
      {"k =", "/dflt/k", {""}},
      {"[Server\nk=1", "/Server/k", {"1"}},
      {"*Server\nk=1", "/server/k", {"1"}},
      {"[ Server ]\nk=1", "/ Server /k", {"1"}},
      {"[ Server ]\nk=1", "/Server/k", {"<missing>"}},
      {"[s] trailing\nk=1", "/s/k", {"1"}},
      {"k=1\r\nk=2\r\n", "/dflt/k", {"1", "2"}},
      {"k=1\rx\n", "/dflt/k", {"1\rx"}},  // a carriage return inside a line is text
      {"# only a comment\n\n   \n", "/dflt", {}},
      {"[A]\nk=1\n[a]\nk=2\n", "/A/k", {"1", "2"}},
      {"\xEF\xBB\xBF[srv]\nk=1", "/srv/k", {"1"}},
      {"\xEF\xBB\xBFkey=1", "/dflt/key", {"1"}},
      {std::string("k=a\0b\nk=c", 9), "/dflt/k", {"a", "c"}},  // a zero byte ends the line's text
  };
  for (const Row &r : rows) {
    RecordingConfig fresh;
    std::string path = dir_.Write("row.conf", r.text);
    EXPECT_TRUE(fresh.loadIniConfig(path.c_str(), "dflt")) << r.text;
    EXPECT_EQ(ValuesAt(fresh, r.path), r.values) << r.text;
    EXPECT_EQ(fresh.getErrorCount(), 0) << r.text;
  }
}

TEST_F(IniLoader, EntriesCarryFileAndLine) {
  ASSERT_TRUE(Load("top=1\n\n[srv]\nport=80\nport=81\n"));
  ConfigEntry *dflt = config_.getEntry("/dflt");
  ASSERT_NE(dflt, nullptr);
  EXPECT_EQ(dflt->getLine(), 0);
  EXPECT_EQ(config_.getEntry("/dflt/top")->getLine(), 1);
  EXPECT_EQ(config_.getEntry("/srv")->getLine(), 3);
  ConfigEntry *port = config_.getEntry("/srv/port");
  EXPECT_EQ(port->getLine(), 4);  // the first occurrence
  EXPECT_STREQ(port->getFile(), path_.c_str());
  EXPECT_EQ(port->getId(), 0);
  EXPECT_STREQ(config_.getValue("/srv/port", nullptr), "80");
}

TEST_F(IniLoader, SyntaxErrorsAreReportedAndSkipped) {
  std::string text = "a=1\n\n\n\n\n\nnonsense\nb=2\n";
  ASSERT_TRUE(Load(text));
  ASSERT_EQ(config_.messages.size(), 1u);
  EXPECT_EQ(config_.messages[0], "Syntax error in configuration file " + path_ + " at line 7");
  EXPECT_EQ(config_.getErrorCount(), 1);
  EXPECT_STREQ(config_.getValue("/dflt/b", nullptr), "2");
}

TEST_F(IniLoader, EmptyFileLeavesAnEmptyDefaultSection) {
  ASSERT_TRUE(Load(""));
  ConfigEntry *dflt = config_.getEntry("/dflt");
  ASSERT_NE(dflt, nullptr);
  EXPECT_EQ(dflt->firstChild, nullptr);
  EXPECT_EQ(dflt->getValueCount(), 0);
}

TEST_F(IniLoader, MissingFileOrDirectoryCannotBeOpened) {
  std::string missing = dir_.path() + "/missing.conf";
  EXPECT_FALSE(config_.loadIniConfig(missing.c_str(), "dflt"));
  EXPECT_FALSE(config_.loadIniConfig(dir_.path().c_str(), "dflt"));
  ASSERT_EQ(config_.messages.size(), 2u);
  EXPECT_EQ(config_.messages[0], "Cannot open file " + missing);
  EXPECT_EQ(config_.messages[1], "Cannot open file " + dir_.path());
  EXPECT_EQ(config_.getEntry("/dflt"), nullptr);
}

// A physical line is read in portions of 4094 characters, each handled and counted as a line; a CR LF
// counts as one character, as it does when a file is read as text.
TEST_F(IniLoader, LongLinesAreReadInPortions) {
  struct Row {
    std::string text;
    const char *key;
    size_t valueLength;  // of key's value
    int errorLine;       // the line after the long one, written as "nonsense"
  } rows[] = {
      {"k=" + std::string(4998, 'v') + "\nnonsense\n", "/dflt/k", 4092, 3},
      {"k=" + std::string(4092, 'v') + "\nnonsense\n", "/dflt/k", 4092, 3},  // the line feed is a line
      {"k=" + std::string(4092, 'v') + "\r\nnonsense\n", "/dflt/k", 4092, 3},
      {"k=" + std::string(4091, 'v') + "\nnonsense\n", "/dflt/k", 4091, 2},
      {"k=" + std::string(4091, 'v') + "\r\nnonsense\n", "/dflt/k", 4091, 2},  // CR LF fits as one
  };
  for (const Row &r : rows) {
    RecordingConfig fresh;
    std::string path = dir_.Write("long.conf", r.text);
    ASSERT_TRUE(fresh.loadIniConfig(path.c_str(), "dflt"));
    const char *v = fresh.getValue(r.key, "");
    EXPECT_EQ(std::string(v).size(), r.valueLength) << r.text.size();
    ASSERT_FALSE(fresh.messages.empty()) << r.text.size();
    EXPECT_EQ(fresh.messages.back(), "Syntax error in configuration file " + path + " at line " +
                                         std::to_string(r.errorLine))
        << r.text.size();
  }
}

// Only the first portion of a physical line is configuration: the tail of an overlong value must not be
// read as lines of its own. Each further portion is counted and reported; the load still succeeds, as it
// does after a syntax error.
TEST_F(IniLoader, OverlongLineTailIsReportedNotLoaded) {
  struct Row {
    std::string text;
    Values messages;  // "@N" stands for "Line too long in configuration file PATH at line N"
  } rows[] = {
      // "key = " and 4088 bytes fill the first portion exactly; the tail would be an assignment.
      {"[s]\nkey = " + std::string(4088, 'x') + "injected = 1\nafter = 2\n", {"@3"}},
      {"[s]\nkey = " + std::string(4088, 'x') + "[injected]\nafter = 2\n", {"@3"}},
      // Three portions: two reports, and the numbering goes on after them.
      {"[s]\nkey = " + std::string(4088 + 4094, 'x') + "injected = 1\nafter = 2\nnonsense\n",
       {"@3", "@4", "Syntax error in configuration file PATH at line 6"}},
      // A line feed right after a full portion cuts nothing off: counted, not reported.
      {"[s]\nkey = " + std::string(4088, 'x') + "\nafter = 2\n", {}},
  };
  for (const Row &r : rows) {
    RecordingConfig fresh;
    std::string path = dir_.Write("tail.conf", r.text);
    ASSERT_TRUE(fresh.loadIniConfig(path.c_str(), "dflt"));
    EXPECT_EQ(fresh.getEntry("/s/injected"), nullptr);
    EXPECT_EQ(fresh.getEntry("/injected"), nullptr);
    EXPECT_EQ(std::string(fresh.getValue("/s/key", "")), std::string(4088, 'x'));
    EXPECT_EQ(ValuesAt(fresh, "/s/after"), Values{"2"});
    Values expected;
    for (const std::string &m : r.messages) {
      std::string e = m[0] == '@' ? "Line too long in configuration file PATH at line " + m.substr(1) : m;
      expected.push_back(e.replace(e.find("PATH"), 4, path));
    }
    EXPECT_EQ(fresh.messages, expected) << r.text.size();
  }
}

TEST_F(IniLoader, LaterFilesAppendToEarlierOnes) {
  ASSERT_TRUE(Load("[srv]\nport=80\n", "one.conf"));
  ASSERT_TRUE(Load("[SRV]\nPORT=81\nname=x\n", "two.conf"));
  EXPECT_EQ(ValuesAt(config_, "/srv/port"), (Values{"80", "81"}));
  EXPECT_EQ(ValuesAt(config_, "/srv/name"), (Values{"x"}));
  EXPECT_STREQ(config_.getEntry("/srv/name")->getFile(), path_.c_str());
}

}  // namespace
