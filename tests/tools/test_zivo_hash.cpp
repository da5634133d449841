// zivo hash run as a real process on real files: output lines, the default digest, missing files and usage
// errors with their exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string ReadWhole(std::FILE *file) {
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  return text;
}

class ZivoHash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "zivo_hash_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    abc_ = Write("abc", "abc");
    empty_ = Write("empty file", "");
  }

  void TearDown() override {
    for (const std::string &path : files_) std::remove(path.c_str());
    rmdir(dir_.c_str());
  }

  std::string Write(const std::string &name, const std::string &contents) {
    std::string path = dir_ + "/" + name;
    std::FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return path;
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
    files_.push_back(path);
    return path;
  }

  // Runs zivo hash with the arguments, each quoted for the shell.
  Outcome Hash(const std::vector<std::string> &args) {
    std::string errPath = dir_ + "/stderr.txt";
    std::string command = std::string("'") + ZIVO_PATH + "' hash";
    for (const std::string &arg : args) command += " '" + arg + "'";
    command += " 2>'" + errPath + "'";
    Outcome run;
    std::FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {-1, "", ""};
    run.out = ReadWhole(pipe);
    int raw = pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::FILE *err = std::fopen(errPath.c_str(), "rb");
    if (err != nullptr) {
      run.err = ReadWhole(err);
      std::fclose(err);
    }
    std::remove(errPath.c_str());
    return run;
  }

  std::string dir_, abc_, empty_;
  std::vector<std::string> files_;
};

TEST_F(ZivoHash, PrintsOneLinePerFileForEachAlgorithm) {
  struct Row {
    const char *option;
    const char *abc;
    const char *empty;
  } rows[] = {
      {nullptr, "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
      {"--md5", "900150983cd24fb0d6963f7d28e17f72", "d41d8cd98f00b204e9800998ecf8427e"},
      {"--sha1", "a9993e364706816aba3e25717850c26c9cd0d89d", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"--crc32", "352441c2", "00000000"},
  };
  for (const Row &r : rows) {
    std::vector<std::string> args;
    if (r.option != nullptr) args.push_back(r.option);
    args.push_back(abc_);
    args.push_back(empty_);
    Outcome run = Hash(args);
    EXPECT_EQ(run.status, 0) << (r.option ? r.option : "default");
    EXPECT_EQ(run.out, std::string(r.abc) + "  " + abc_ + "\n" + r.empty + "  " + empty_ + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ZivoHash, MissingFileIsReportedAndTheRestStillHashed) {
  std::string missing = dir_ + "/missing";
  Outcome run = Hash({"--crc32", missing, abc_});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "352441c2  " + abc_ + "\n");
  EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
}

TEST_F(ZivoHash, UsageErrorsExitWithTwoAndOneLine) {
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--sha1"}, {"--sha256", "x"}}) {
    Outcome run = Hash(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  Outcome help = Hash({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("default"), std::string::npos) << help.out;
}

}  // namespace
