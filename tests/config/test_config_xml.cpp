// The XML loader: elements to entries, ids, trimming, mixed text, the top-level name, deep nesting and
// malformed documents; then the choice of format by loadConfig and the loading of whole directories.
#include <zivozazor/config.h>

#include <gtest/gtest.h>

#include <expat.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "config/config_fixture.h"
#include "config/config_internal.h"

namespace {

using configtest::RecordingConfig;
using configtest::TempDir;
using configtest::ValuesAt;
using Values = std::vector<std::string>;

bool LoadXml(Config &config, const std::string &xml, const char *rootTag = nullptr) {
  return config.loadXmlConfigFromMemory(xml.data(), static_cast<int>(xml.size()), nullptr, rootTag);
}

TEST(XmlLoader, ElementsMapToEntriesAndValues) {
  struct Row {
    const char *xml;
    const char *path;
    Values values;
  } rows[] = {
      {"<config><name>  v  </name></config>", "/name", {"v"}},
      {"<config><name trim=\"false\">  v  </name></config>", "/name", {"  v  "}},
      {"<config><name trim='no'>  v  </name></config>", "/name", {"  v  "}},
      {"<config><name trim='yes'> v </name></config>", "/name", {"v"}},
      {"<config><a>x<b>y</b>z</a></config>", "/a", {"xz"}},
      {"<config><a>x<b>y</b>z</a></config>", "/a/b", {"y"}},
      {"<config><s>1</s><s>2</s></config>", "/s", {"1", "2"}},
      {"<config><s/></config>", "/s", {""}},
      {"<config><a id='0'>x</a></config>", "/a", {"x"}},
      {"<config><a id='010'>x</a></config>", "/a#8", {"x"}},
      {"<config><a ID='0x10'>x</a></config>", "/a#16", {"x"}},
      {"<CONFIG><Key>v</Key></CONFIG>", "/key", {"v"}},
      {"<config><k>&lt;&amp;&#x20AC;</k></config>", "/k", {"<&\xE2\x82\xAC"}},
      {"<config><k><![CDATA[ <raw> ]]></k></config>", "/k", {"<raw>"}},
      {"<config>\n  top  <k>v</k>\n</config>", "/", {"top"}},
      {"<settings><k>v</k></settings>", "/k", {"<missing>"}},
      {"<config><a><b><c>deep</c></b></a></config>", "/A/B/C", {"deep"}},
  };
  for (const Row &r : rows) {
    RecordingConfig config;
    EXPECT_TRUE(LoadXml(config, r.xml)) << r.xml;
    EXPECT_EQ(ValuesAt(config, r.path), r.values) << r.xml;
    EXPECT_EQ(config.getErrorCount(), 0) << r.xml;
  }
}

TEST(XmlLoader, IdsNameAndOrderEntries) {
  RecordingConfig config;
  ASSERT_TRUE(LoadXml(config, "<config>\n<a id='2'>x</a>\n<a id='1'>y</a>\n</config>"));
  ConfigEntry *a2 = config.getEntry("/a#2");
  ConfigEntry *a1 = config.getEntry("/a#1");
  ASSERT_NE(a2, nullptr);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(a2->getId(), 2);
  EXPECT_EQ(a1->getId(), 1);
  EXPECT_EQ(a2->getLine(), 2);
  EXPECT_EQ(a1->getLine(), 3);
  EXPECT_STREQ(a1->getFile(), "<mem>");
  ConfigEntryList *ordered = config.getOrderedSubEntries("/", "a#*");
  ASSERT_NE(ordered, nullptr);
  ASSERT_EQ(ordered->getSize(), 2);
  EXPECT_EQ(ordered->getEntry(0), a1);
  EXPECT_EQ(ordered->getEntry(1), a2);
  delete ordered;
}

TEST(XmlLoader, TopLevelNameCanBeChosen) {
  RecordingConfig config;
  ASSERT_TRUE(config.loadXmlConfigFromMemory("<settings><k>v</k></settings>", 29, "src.xml", "settings"));
  EXPECT_STREQ(config.getValue("/k", nullptr), "v");
  EXPECT_STREQ(config.getEntry("/k")->getFile(), "src.xml");
  EXPECT_TRUE(config.loadXmlConfigFromMemory("<config><k>w</k></config>", 25, nullptr, "settings"));
  EXPECT_EQ(ValuesAt(config, "/k"), Values{"v"});
}

TEST(XmlLoader, ElementNamesAreCutTo259Bytes) {
  std::string name(300, 'e');
  RecordingConfig config;
  ASSERT_TRUE(LoadXml(config, "<config><" + name + " id='7'>v</" + name + "></config>"));
  ConfigEntry *e = config.getEntry("/");
  ASSERT_NE(e->firstChild, nullptr);
  EXPECT_EQ(std::string(e->firstChild->getName()), std::string(259, 'e'));
  EXPECT_EQ(e->firstChild->getId(), 7);
}

// Elements are stored 255 levels below the top-level one; deeper ones go with their text, and the
// element holding them still gets its own text.
TEST(XmlLoader, DeepNestingStopsStoringAt255Levels) {
  const int depth = 300;
  std::string xml = "<config>";
  for (int i = 1; i <= depth; ++i) xml += "<e" + std::to_string(i) + ">t" + std::to_string(i);
  for (int i = depth; i >= 1; --i) xml += "</e" + std::to_string(i) + ">";
  xml += "</config>";
  RecordingConfig config;
  ASSERT_TRUE(LoadXml(config, xml));
  std::string path;
  for (int i = 1; i <= 255; ++i) path += "/e" + std::to_string(i);
  ConfigEntry *deepest = config.getEntry(path.c_str());
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->firstChild, nullptr);
  EXPECT_EQ(ValuesAt(config, path.c_str()), Values{"t255"});
  EXPECT_EQ(config.getErrorCount(), 0);
}

TEST(XmlLoader, MalformedDocumentsReportExpatsMessageAndKeepWhatWasRead) {
  struct Row {
    const char *xml;
    const char *message;
    const char *kept;  // a path that must have been loaded before the fault, or null
  } rows[] = {
      {"<config>\n<a>1</a>\n<b>2", "no element found at line 3", "/a"},
      {"<config>\n<a>1</b>\n</config>", "mismatched tag at line 2", nullptr},
      {"", "no element found at line 1", nullptr},
      {"<config><a>1</a></config><extra/>", "junk after document element at line 1", "/a"},
      {"<config>&undefined;</config>", "undefined entity at line 1", nullptr},
  };
  for (const Row &r : rows) {
    RecordingConfig config;
    EXPECT_FALSE(LoadXml(config, r.xml)) << r.xml;
    ASSERT_EQ(config.messages.size(), 1u) << r.xml;
    EXPECT_EQ(config.messages[0], r.message);
    if (r.kept) {
      EXPECT_NE(config.getEntry(r.kept), nullptr) << r.xml;
    }
  }
  RecordingConfig config;
  EXPECT_FALSE(config.loadXmlConfigFromMemory(nullptr, 10, nullptr, nullptr));
  EXPECT_FALSE(config.loadXmlConfigFromMemory("<config/>", -1, nullptr, nullptr));
}

// The line of an entry is the line at which its element first starts, counted as the parser counts: a line
// feed, a carriage return and the pair of both each end one line, wherever they stand (text, CDATA,
// comments, attribute values), while character references and other line separators do not.
TEST(XmlLoader, EntriesCarryTheLineTheirElementStartsOn) {
  struct Row {
    std::string xml;
    std::vector<std::pair<const char *, int>> lines;  // path, line
  } rows[] = {
      {"<config>\r\n<a>1</a>\r\n\r\n<b>2</b></config>", {{"/a", 2}, {"/b", 4}}},
      {"<config>\r<a/>\r\r<b/>\n\r\n\r<c/></config>", {{"/a", 2}, {"/b", 4}, {"/c", 7}}},
      {"<config><![CDATA[\n\r\n]]><!--\n--><?pi \r?><a x='\n\n'/><b>&#10;&#13;</b>\n<c/></config>",
       {{"/a", 5}, {"/b", 7}, {"/c", 8}}},
      {"<config>\xC2\x85<a/>\xE2\x80\xA8\n<b/>caf\xC3\xA9\r\n<c/></config>", {{"/a", 1}, {"/b", 2}, {"/c", 3}}},
      {"<?xml version='1.0' encoding='ISO-8859-1'?>\n<config>\x85\xE9<a/>\n<b/></config>", {{"/a", 2}, {"/b", 3}}},
      {"<!DOCTYPE config [\n<!ENTITY e '<x/>\n<y/>'>\n]>\n<config>\n&e;<z/></config>",
       {{"/x", 6}, {"/y", 6}, {"/z", 6}}},
      {"<config>\n<s>1</s>\n<s><t/>2</s>\n\n<s><t/></s></config>", {{"/s", 2}, {"/s/t", 3}}},
      {"\xEF\xBB\xBF<config>\n<a>\n<b/></a></config>", {{"/a", 2}, {"/a/b", 3}}},
  };
  for (const Row &r : rows) {
    RecordingConfig config;
    ASSERT_TRUE(LoadXml(config, r.xml)) << r.xml;
    for (const auto &[path, line] : r.lines) {
      ConfigEntry *e = config.getEntry(path);
      ASSERT_NE(e, nullptr) << r.xml << " " << path;
      EXPECT_EQ(e->getLine(), line) << r.xml << " " << path;
    }
  }
}

// The same in a UTF-16 document, where a line feed takes two bytes.
TEST(XmlLoader, LinesOfAUtf16Document) {
  const std::string ascii = "<config>\r\n<a>\n\n</a><b/>\r<c>\xE9</c></config>";
  for (bool bigEndian : {false, true}) {
    std::string xml = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      char pair[2] = {c, 0};
      if (bigEndian) std::swap(pair[0], pair[1]);
      xml.append(pair, 2);
    }
    RecordingConfig config;
    ASSERT_TRUE(LoadXml(config, xml)) << bigEndian;
    EXPECT_EQ(config.getEntry("/a")->getLine(), 2);
    EXPECT_EQ(config.getEntry("/b")->getLine(), 4);
    EXPECT_EQ(config.getEntry("/c")->getLine(), 5);
    EXPECT_EQ(ValuesAt(config, "/c"), Values{"\xC3\xA9"});
  }
}

// Random documents of markup and line ends: every entry's line is the one a separate parser reports when
// the element first starts.
TEST(XmlLoader, LinesAgreeWithTheParserOnRandomDocuments) {
  static const char *const kPieces[] = {"\n", "\r", "\r\n", "x", "&#10;", "<![CDATA[\r\n]]>", "<!--\r\r-->",
                                        "<?p \n?>", " "};
  struct Oracle {
    XML_Parser parser;
    std::vector<std::string> path;
    std::vector<std::pair<std::string, int>> firstLines;
  };
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    std::string doc = "<config>";
    std::vector<std::string> open;
    for (int step = 0; step < 60; ++step) {
      std::string name = "e" + std::to_string(random() % 3);
      switch (random() % 4) {
        case 0: doc += kPieces[random() % (sizeof kPieces / sizeof *kPieces)]; break;
        case 1: doc += "<" + name + (random() % 2 ? " a='\r\n'>" : ">"); open.push_back(name); break;
        case 2:
          if (!open.empty()) {
            doc += "</" + open.back() + ">";
            open.pop_back();
          }
          break;
        default: doc += "<" + name + "/>"; break;
      }
    }
    for (; !open.empty(); open.pop_back()) doc += "</" + open.back() + ">";
    doc += "</config>";

    Oracle oracle{XML_ParserCreate(nullptr), {}, {}};
    XML_SetUserData(oracle.parser, &oracle);
    XML_SetElementHandler(
        oracle.parser,
        [](void *data, const XML_Char *name, const XML_Char **) {
          auto *o = static_cast<Oracle *>(data);
          o->path.push_back(name);
          std::string path;
          for (size_t i = 1; i < o->path.size(); ++i) path += "/" + o->path[i];
          if (o->path.size() > 1)
            o->firstLines.emplace_back(path, static_cast<int>(XML_GetCurrentLineNumber(o->parser)));
        },
        [](void *data, const XML_Char *) { static_cast<Oracle *>(data)->path.pop_back(); });
    ASSERT_EQ(XML_Parse(oracle.parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE), XML_STATUS_OK) << doc;
    XML_ParserFree(oracle.parser);

    RecordingConfig config;
    ASSERT_TRUE(LoadXml(config, doc)) << doc;
    std::vector<std::string> seen;
    for (const auto &[path, line] : oracle.firstLines) {
      if (std::find(seen.begin(), seen.end(), path) != seen.end()) continue;
      seen.push_back(path);
      ConfigEntry *e = config.getEntry(path.c_str());
      ASSERT_NE(e, nullptr) << doc << " " << path;
      EXPECT_EQ(e->getLine(), line) << doc << " " << path;
    }
  }
}

// Entries under an entry of another source carry their own source, and a tree of several sources is
// destroyed whole.
TEST(XmlLoader, EntriesKeepTheSourceThatCreatedThem) {
  RecordingConfig config;
  ASSERT_TRUE(config.loadXmlConfigFromMemory("<config><s><k>1</k></s></config>", 32, "one.xml", nullptr));
  ASSERT_TRUE(config.loadXmlConfigFromMemory("<config><s><k>2</k><j><i/></j></s></config>", 43, "two.xml", nullptr));
  ASSERT_TRUE(config.loadXmlConfigFromMemory("<config><s><j><h/></j></s></config>", 35, nullptr, nullptr));
  EXPECT_STREQ(config.getEntry("/s")->getFile(), "one.xml");
  EXPECT_STREQ(config.getEntry("/s/k")->getFile(), "one.xml");
  EXPECT_STREQ(config.getEntry("/s/j")->getFile(), "two.xml");
  EXPECT_STREQ(config.getEntry("/s/j/i")->getFile(), "two.xml");
  EXPECT_STREQ(config.getEntry("/s/j/h")->getFile(), "<mem>");
  EXPECT_EQ(ValuesAt(config, "/s/k"), (Values{"1", "2"}));
}

// A caller may put a malloc'd name of its own on an entry the loader made: the tree frees that name, and
// the entry's first one goes with the entry (the leak check of the sanitizer build sees both).
TEST(XmlLoader, ANameACallerPutsOnALoadedEntryIsFreedWithTheTree) {
  auto *config = new RecordingConfig;
  ASSERT_TRUE(LoadXml(*config, "<config><a><b/></a></config>"));
  ConfigEntry *b = config->getEntry("/a/b");
  ASSERT_NE(b, nullptr);
  b->name = strdup("renamed");
  EXPECT_EQ(config->getEntry("/a/renamed"), b);
  delete config;
}

class ConfigFiles : public ::testing::Test {
 protected:
  TempDir dir_;
  RecordingConfig config_;
};

TEST_F(ConfigFiles, XmlFileReadOrSilentlyRefused) {
  std::string path = dir_.Write("c.xml", "<config><k>v</k></config>");
  ASSERT_TRUE(config_.loadXmlConfig(path.c_str(), nullptr));
  EXPECT_STREQ(config_.getEntry("/k")->getFile(), path.c_str());
  std::string bom = dir_.Write("bom.xml", "\xEF\xBB\xBF<config><b>v</b></config>");
  ASSERT_TRUE(config_.loadXmlConfig(bom.c_str(), nullptr));
  EXPECT_EQ(ValuesAt(config_, "/b"), Values{"v"});
  EXPECT_FALSE(config_.loadXmlConfig((dir_.path() + "/missing.xml").c_str(), nullptr));
  EXPECT_EQ(config_.getErrorCount(), 0);
}

TEST_F(ConfigFiles, LoadConfigChoosesTheFormatByTheFirstNonBlankCharacter) {
  struct Row {
    std::string text;
    const char *path;
    Values values;
  } rows[] = {
      {"\n \t\r\n  <config><k>xml</k></config>", "/k", {"xml"}},
      {"<config><k>xml</k></config>", "/k", {"xml"}},
      {"k=ini", "/dflt/k", {"ini"}},
      // A byte-order mark is not the first character: editors put it before XML and INI alike.
      {"\xEF\xBB\xBF<config><k>xml</k></config>", "/k", {"xml"}},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><k>xml</k></config>", "/k", {"xml"}},
      {"\xEF\xBB\xBF\r\n <config><k>xml</k></config>", "/k", {"xml"}},
      {"\xEF\xBB\xBFk=ini", "/dflt/k", {"ini"}},
      {"", "/dflt", {}},
  };
  for (const Row &r : rows) {
    RecordingConfig config;
    std::string path = dir_.Write("sniff", r.text);
    EXPECT_TRUE(config.loadConfig(path.c_str(), "dflt")) << r.text;
    EXPECT_EQ(ValuesAt(config, r.path), r.values) << r.text;
    EXPECT_EQ(config.messages, Values{}) << r.text;
  }
  EXPECT_FALSE(config_.loadConfig((dir_.path() + "/missing").c_str(), "dflt"));
  ASSERT_EQ(config_.messages.size(), 1u);
  EXPECT_EQ(config_.messages[0], "Cannot open file " + dir_.path() + "/missing");
}

TEST_F(ConfigFiles, DirectoryLoadsEveryFileInByteOrderOfNames) {
  // Written in an order unlike the byte order; 'B' sorts before 'a'.
  dir_.Write("b.conf", "[s]\nk=b\n");
  dir_.Write("a.conf", "[s]\nk=a\n");
  dir_.Write("B.xml", "<config><s><k>B</k></s></config>");
  ASSERT_EQ(mkdir((dir_.path() + "/sub").c_str(), 0700), 0);
  dir_.Write("sub/inner.conf", "[s]\nk=inner\n");
  ASSERT_EQ(symlink("/nonexistent/zivo_config_target", (dir_.path() + "/dangling").c_str()), 0);
  EXPECT_FALSE(config_.loadConfigDirectory(dir_.path().c_str(), "dflt"));
  EXPECT_EQ(ValuesAt(config_, "/s/k"), (Values{"B", "a", "b"}));
  Values expected = {"Cannot open file " + dir_.path() + "/dangling", "Cannot open file " + dir_.path() + "/sub"};
  EXPECT_EQ(config_.messages, expected);
}

TEST_F(ConfigFiles, DirectoryWithOnlyGoodFilesOrNoListing) {
  std::string one = dir_.Write("one.conf", "k=1\n");
  EXPECT_TRUE(config_.loadConfigDirectory((dir_.path() + "/").c_str(), "dflt"));
  EXPECT_STREQ(config_.getValue("/dflt/k", nullptr), "1");
  EXPECT_STREQ(config_.getEntry("/dflt/k")->getFile(), one.c_str());
  EXPECT_FALSE(config_.loadConfigDirectory((dir_.path() + "/missing").c_str(), "dflt"));
  EXPECT_FALSE(config_.loadConfigDirectory(nullptr, "dflt"));
  EXPECT_EQ(config_.getErrorCount(), 0);
}

// A FIFO without a writer would hold a blocking open or read for ever; it is refused like a directory, and
// the files around it still load.
TEST_F(ConfigFiles, FifoIsRefusedWithoutWaiting) {
  dir_.Write("a.conf", "[s]\nk=a\n");
  std::string fifo = dir_.path() + "/b.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dir_.Write("c.xml", "<config><s><k>c</k></s></config>");
  auto load = std::async(std::launch::async, [&] {
    bool directory = config_.loadConfigDirectory(dir_.path().c_str(), "dflt");
    bool ini = config_.loadIniConfig(fifo.c_str(), "dflt");
    bool xml = config_.loadXmlConfig(fifo.c_str(), nullptr);
    return !directory && !ini && !xml;
  });
  // A guard against a hung suite, not a speed goal: a blocked reader is freed by opening the writing end.
  while (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "loading blocked on " << fifo;
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  EXPECT_TRUE(load.get());
  EXPECT_EQ(ValuesAt(config_, "/s/k"), (Values{"a", "c"}));
  // loadXmlConfig refuses silently, as it does any file it cannot read.
  EXPECT_EQ(config_.messages, (Values{"Cannot open file " + fifo, "Cannot open file " + fifo}));
}

// A file beyond the size limit is refused before it is read, by every loader; a sparse file keeps this cheap.
TEST_F(ConfigFiles, OversizedFileIsRefused) {
  dir_.Write("a.conf", "k=a\n");
  std::string big = dir_.Write("big.conf", "k=big\n");
  ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(zivozazor::detail::kMaxConfigFileSize) + 1), 0);
  std::string message = "Configuration file " + big + " is larger than " +
                        std::to_string(zivozazor::detail::kMaxConfigFileSize) + " bytes";
  EXPECT_FALSE(config_.loadConfigDirectory(dir_.path().c_str(), "dflt"));
  EXPECT_EQ(ValuesAt(config_, "/dflt/k"), Values{"a"});
  EXPECT_FALSE(config_.loadXmlConfig(big.c_str(), nullptr));
  EXPECT_EQ(config_.messages, (Values{message, message}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(QvLoadConfig(big.c_str(), nullptr, nullptr), CFG_LOAD_NO_FILE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), message + "\n");
}

// Permissions do not stop the superuser, so this case needs an ordinary user.
TEST_F(ConfigFiles, UnreadableFileInADirectory) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions do not deny reading";
  dir_.Write("a.conf", "k=1\n");
  std::string locked = dir_.Write("locked.conf", "k=2\n");
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_FALSE(config_.loadConfigDirectory(dir_.path().c_str(), "dflt"));
  EXPECT_EQ(ValuesAt(config_, "/dflt/k"), Values{"1"});
  EXPECT_EQ(config_.messages, Values{"Cannot open file " + locked});
}

}  // namespace
