// zivo's own options and dispatch: help and version answer on stdout, any usage error is one line and 2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/zivo_runner.h"

namespace {

using zivotest::RunZivo;
using zivotest::ZivoOutcome;

TEST(ZivoMain, HelpListsEveryCommandAndVersionNamesIt) {
  ZivoOutcome help = RunZivo({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  for (const char *command : {"codes", "decode", "encode", "hash", "uuid", "geo", "keygen", "config"})
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
  ZivoOutcome version = RunZivo({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("zivo ", 0), 0u) << version.out;
  EXPECT_EQ(version.err, "");
}

TEST(ZivoMain, UsageErrorsAreOneLineAndExitTwo) {
  for (const auto &args : {std::vector<std::string>{}, {"frobnicate"}, {"--verbose"}, {""}}) {
    ZivoOutcome run = RunZivo(args);
    std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    ASSERT_FALSE(run.err.empty()) << shown;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << shown << ": " << run.err;
  }
}

}  // namespace
