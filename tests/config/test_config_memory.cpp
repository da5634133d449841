// Loading when memory runs out: in a child process whose address space is capped just above what the file
// needs, the loaders must report the shortage and fail, never crash or claim success.
#include <zivozazor/config.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_fixture.h"
#include "support/memory_limit.h"

namespace {

using zivozazor::testing::kUnderSanitizer;
using zivozazor::testing::UnderMemoryLimit;

// Keeps the first message in a fixed buffer: nothing may allocate once memory is short.
class FixedConfig final : public Config {
 public:
  char first[512] = "";

 protected:
  void onError(const char *message) override {
    if (!first[0]) std::snprintf(first, sizeof first, "%s", message);
  }
};

// Loads in a child whose address space may grow by headroom; true when load failed with a message starting
// with expected.
::testing::AssertionResult LoadWithCappedMemory(bool xml, const std::string &path, size_t headroom,
                                                const std::string &expected) {
  return UnderMemoryLimit(headroom, [&] {
    FixedConfig *config = new FixedConfig;
    bool ok = xml ? config->loadXmlConfig(path.c_str(), nullptr) : config->loadIniConfig(path.c_str(), "d");
    bool reported = std::strncmp(config->first, expected.c_str(), expected.size()) == 0;
    delete config;
    return !ok && reported;
  });
}

TEST(ConfigMemory, LoadersReportAShortageAndFail) {
  if (kUnderSanitizer)
    GTEST_SKIP() << "the sanitizer's own bookkeeping aborts once many small blocks exhaust the address space";
  if (!zivozazor::testing::MemoryCapHolds()) GTEST_SKIP() << zivozazor::testing::kMemoryCapMissing;
  configtest::TempDir dir;
  std::string ini = "[s]\n", xml = "<config><s>";
  for (int i = 0; i < 200000; ++i) {
    std::string key = "k" + std::to_string(i);
    ini += key + "=v\n";
    xml += "<" + key + ">v</" + key + ">";
  }
  xml += "</s></config>";
  std::string iniPath = dir.Write("big.conf", ini);
  std::string xmlPath = dir.Write("big.xml", xml);
  // Room for the file and the parser, far less than the tens of MiB the tree of 200,000 keys takes.
  EXPECT_TRUE(LoadWithCappedMemory(false, iniPath, ini.size() + (6 << 20),
                                   "Not enough memory to load configuration file " + iniPath));
  EXPECT_TRUE(LoadWithCappedMemory(true, xmlPath, xml.size() + (6 << 20), "out of memory at line"));
}

}  // namespace
