// zivo hash run as a real process on real files: output lines, the default digest, missing files and usage
// errors with their exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zivo_runner.h"

namespace {

using zivotest::ZivoOutcome;

// Each test gets a fresh scratch directory holding two files: one with the three bytes "abc" and
// one empty file whose name has a space, so output lines show each path exactly as it was passed.
class ZivoHash : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test before any file is written when the scratch directory could not be made.
    ASSERT_FALSE(scratch_.path().empty());
    abc_ = scratch_.Write("abc", "abc");
    empty_ = scratch_.Write("empty file", "");
  }

  // Takes the arguments by value so that "hash" can be put in front without touching the caller's
  // vector; the outcome carries the exit status, stdout and stderr.
  ZivoOutcome Hash(std::vector<std::string> args) {
    args.insert(args.begin(), "hash");
    return zivotest::RunZivo(args);
  }

  zivotest::ScratchDir scratch_{"zivo_hash_"};
  std::string abc_, empty_;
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
  // A null option stands for a run with no algorithm flag, and its row repeats the --md5 digests,
  // so this row checks that MD5 is the default.
  for (const Row &r : rows) {
    std::vector<std::string> args;
    if (r.option != nullptr) args.push_back(r.option);
    args.push_back(abc_);
    args.push_back(empty_);
    ZivoOutcome run = Hash(args);
    EXPECT_EQ(run.status, 0) << (r.option ? r.option : "default");
    // Each line is the digest, two spaces, then the path as passed, in argument order.
    EXPECT_EQ(run.out, std::string(r.abc) + "  " + abc_ + "\n" + r.empty + "  " + empty_ + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(ZivoHash, MissingFileIsReportedAndTheRestStillHashed) {
  std::string missing = scratch_.path() + "/missing";
  // The missing file comes first, so a passing run shows that the error does not stop the files
  // after it. Status 1 rather than 2 marks a file error, not a usage error.
  ZivoOutcome run = Hash({"--crc32", missing, abc_});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "352441c2  " + abc_ + "\n");
  EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
}

// "-" is standard input, as for decode and encode; a folder is named as one.
TEST_F(ZivoHash, DashReadsStandardInputAndAFolderIsSaidToBeOne) {
  // stdinPath feeds the given file to the child's standard input; "-" is then echoed as the name
  // in the output line.
  zivotest::ZivoOptions fromAbc;
  fromAbc.stdinPath = abc_;
  ZivoOutcome piped = zivotest::RunZivo({"hash", "--sha1", "-"}, fromAbc);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "a9993e364706816aba3e25717850c26c9cd0d89d  -\n");
  // The scratch directory itself is passed as a file; the message checked is the system's text for
  // that error.
  ZivoOutcome folder = Hash({scratch_.path()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_NE(folder.err.find("Is a directory"), std::string::npos) << folder.err;
}

TEST_F(ZivoHash, UsageErrorsExitWithTwoAndOneLine) {
  // Three usage errors: no arguments, an option with no file, and an algorithm the command does
  // not offer. Each must write exactly one line to stderr, so its only newline is the last
  // character.
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--sha1"}, {"--sha256", "x"}}) {
    ZivoOutcome run = Hash(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  ZivoOutcome help = Hash({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("default"), std::string::npos) << help.out;
}

}  // namespace
