// Loading when memory runs out: in a child process whose address space is capped just above what the file
// needs, the loaders must report the shortage and fail, never crash or claim success.
#include <zivozazor/config.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/config_fixture.h"
#include "support/address_space.h"

namespace {

using zztest::kUnderSanitizer;
using zztest::MappedBytes;

// Keeps the first message in a fixed buffer: nothing may allocate once memory is short.
class FixedConfig final : public Config {
 public:
  char first[512] = "";

 protected:
  void onError(const char *message) override {
    if (!first[0]) std::snprintf(first, sizeof first, "%s", message);
  }
};

// Runs load in a child with the address space capped at what is mapped now plus headroom; the child's
// exit status is 0 when load failed with a message starting with expected.
int LoadWithCappedMemory(bool xml, const std::string &path, size_t headroom, const char *expected) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    FixedConfig *config = new FixedConfig;
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(MappedBytes() + headroom);
    setrlimit(RLIMIT_AS, &limit);
    bool ok = xml ? config->loadXmlConfig(path.c_str(), nullptr) : config->loadIniConfig(path.c_str(), "d");
    bool reported = std::strncmp(config->first, expected, std::strlen(expected)) == 0;
    delete config;
    _exit(!ok && reported ? 0 : 3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ConfigMemory, LoadersReportAShortageAndFail) {
  if (kUnderSanitizer) GTEST_SKIP() << "sanitizers reserve address space beyond any small limit";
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
  EXPECT_EQ(LoadWithCappedMemory(false, iniPath, ini.size() + (6 << 20),
                                 ("Not enough memory to load configuration file " + iniPath).c_str()),
            0);
  EXPECT_EQ(LoadWithCappedMemory(true, xmlPath, xml.size() + (6 << 20), "out of memory at line"), 0);
}

}  // namespace
