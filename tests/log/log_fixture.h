// Shared by the log tests: a scratch folder per test, the catalogue module, and reading files back.
#ifndef ZIVOZAZOR_TESTS_LOG_LOG_FIXTURE_H
#define ZIVOZAZOR_TESTS_LOG_LOG_FIXTURE_H

#include <gtest/gtest.h>
#include <zivozazor/log.h>
#include <zivozazor/platform.h>

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zivozazor::testing {

inline std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> ReadLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// "[dd-Mon-yyyy hh:mm:ss] " followed by the rest.
inline const std::regex &StampPattern() {
  static const std::regex pattern(
      R"(^\[\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} \d\d:\d\d:\d\d\] (.*)$)");
  return pattern;
}

// The text of a record line after its stamp; "<no stamp>" when the line has none.
inline std::string RecordText(const std::string &line) {
  std::smatch m;
  return std::regex_match(line, m, StampPattern()) ? m[2].str() : "<no stamp>";
}

// A fresh folder per test; the log is closed and the policy back to its defaults afterwards.
class LogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char error[256];
    catalogue_ = DLOpen(ZIVOZAZOR_TEST_CATALOGUE, error);
    ASSERT_NE(catalogue_, nullptr) << error;
  }
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "zivolog-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    dir_ = buffer.data();
    file_ = dir_ + "/test.log";
  }
  void TearDown() override {
    qvlog_close();
    qvlog_set_message_catalogue(nullptr);
    qvlog_set_rotation_policy(4194304, 4);
    // Depth first, so that folders a test nested inside are empty when their turn comes.
    nftw(dir_.c_str(), [](const char *path, const struct stat *, int, FTW *) { return remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
  }
  bool Open(DWORD flags = 0) { return qvlog_open(file_.c_str(), flags, ZIVOZAZOR_TEST_CATALOGUE) == TRUE; }
  // The record lines of the file: everything but the opening marker's empty line and its line.
  std::vector<std::string> Records(const std::string &path) {
    std::vector<std::string> out;
    for (const std::string &line : ReadLines(path)) {
      std::string text = RecordText(line);
      if (!line.empty() && text != "Log file opened" && text != "Log file truncated.") out.push_back(text);
    }
    return out;
  }

  static void *catalogue_;
  std::string dir_;
  std::string file_;
};

inline void *LogTest::catalogue_ = nullptr;

}  // namespace zivozazor::testing

#endif
