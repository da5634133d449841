// Once loaded, a Config is read by several threads at once: lookups in an indexed section, getters and
// sub-entry queries must not change anything behind the readers (run under ThreadSanitizer too).
#include <zivozazor/config.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/config_fixture.h"

namespace {

TEST(ConfigThreads, ConcurrentReadersSeeTheSameTree) {
  configtest::TempDir dir;
  std::string text = "[big]\n";
  for (int i = 0; i < 2000; ++i) text += "key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  std::string path = dir.Write("big.conf", text);
  configtest::RecordingConfig config;
  ASSERT_TRUE(config.loadIniConfig(path.c_str(), "d"));

  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&config, &mismatches, t] {
      for (int round = 0; round < 3; ++round) {
        for (int i = t; i < 2000; i += 3) {
          std::string keyPath = "/BIG/Key" + std::to_string(i);
          if (config.getValueInt(keyPath.c_str(), -1) != i) mismatches++;
        }
        ConfigEntryList *all = config.getOrderedSubEntries("/big", "key1*");
        if (!all || all->getSize() != 1111) mismatches++;
        delete all;
      }
    });
  }
  for (std::thread &r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
