// zivo config run as a real process: files and directories merged in the order given, the dump on stdout,
// the loaders' messages on stderr with exit status 1, --section, and usage errors.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tools/zivo_runner.h"

namespace {

using zivotest::ZivoOutcome;

// Each test gets its own scratch directory, and SetUp stops the test if that directory could not
// be made.
class ZivoConfig : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  // args is taken by value, so the config subcommand can be put in front without touching the
  // caller's vector.
  ZivoOutcome Config(std::vector<std::string> args) {
    args.insert(args.begin(), "config");
    return zivotest::RunZivo(args);
  }

  zivotest::ScratchDir scratch_{"zivo_config_"};
};

// The INI file sets port 80 and the XML file sets 81 in the same section. The tree lists both
// values in the order the paths were given, and the key from outside any section is placed under
// .default.
TEST_F(ZivoConfig, MergesPathsInOrderAndPrintsTheTree) {
  std::string ini = scratch_.Write("a.conf", "top=1\n[srv]\nport=80\n");
  std::string xml = scratch_.Write("b.xml", "<config><srv><port>81</port></srv></config>");
  ZivoOutcome run = Config({ini, xml});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "[root]\n"
            "    srv\n"
            "        port\n"
            "          value: 80\n"
            "          value: 81\n"
            "      value: \n"
            "    .default\n"
            "        top\n"
            "          value: 1\n"
            "  value: \n");
  // The lookup path SRV/port finds the section written as srv, and only that key's subtree is
  // printed.
  ZivoOutcome section = Config({"--section", "SRV/port", ini, xml});
  EXPECT_EQ(section.status, 0) << section.err;
  EXPECT_EQ(section.out, "port\n  value: 80\n  value: 81\n");
}

// 2.conf is written before 1.conf, but the values come out as one then two, so files in a
// directory are read in name order, not creation order.
TEST_F(ZivoConfig, DirectoryLoadsInNameOrderAndReportsProblems) {
  std::string dir = scratch_.path() + "/conf.d";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  scratch_.Write("conf.d/2.conf", "[s]\nk=two\nnonsense\n");
  scratch_.Write("conf.d/1.conf", "[s]\nk=one\n");
  // --section can come after the paths it applies to.
  ZivoOutcome run = Config({dir, "--section", "/s/k"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "k\n  value: one\n  value: two\n");
  EXPECT_EQ(run.err, "Syntax error in configuration file " + dir + "/2.conf at line 3\n" +
                         "Cannot open file " + dir + "/sub\n");
}

TEST_F(ZivoConfig, FailuresExitWithOne) {
  std::string bad = scratch_.Write("bad.xml", "<config>\n<a>");
  ZivoOutcome run = Config({bad});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "no element found at line 2\n");
  // A malformed XML file still prints the tree, so a failure sets the status without stopping the
  // dump.
  EXPECT_NE(run.out.find("[root]"), std::string::npos);

  std::string missing = scratch_.path() + "/missing";
  ZivoOutcome gone = Config({missing});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "Cannot open file " + missing + "\n");

  std::string good = scratch_.Write("good.conf", "k=v\n");
  ZivoOutcome noSection = Config({good, "--section", "nothing"});
  EXPECT_EQ(noSection.status, 1);
  EXPECT_EQ(noSection.out, "");
  // The missing section is reported with a leading slash even though the argument had none.
  EXPECT_NE(noSection.err.find("/nothing"), std::string::npos) << noSection.err;
}

TEST_F(ZivoConfig, UsageErrorsExitWithTwoAndOneLine) {
  // The three cases are no arguments, --section with no value, and an unknown option.
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--section"}, {"--bogus", "x"}}) {
    ZivoOutcome run = Config(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    // The first newline is the last character, so each usage error is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  ZivoOutcome help = Config({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--section"), std::string::npos) << help.out;
}

}  // namespace
