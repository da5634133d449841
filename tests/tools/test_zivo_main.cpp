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

// The summaries of the command list start in one column, whatever the length of each usage.
TEST(ZivoMain, HelpAlignsTheCommandSummaries) {
  ZivoOutcome help = RunZivo({"--help"});
  std::string list = help.out.substr(help.out.find("commands:\n") + 10);
  std::vector<size_t> columns;
  for (size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
    std::string line = list.substr(at, list.find('\n', at) - at);
    columns.push_back(line.find_first_not_of(' ', line.find("  ", 2)));
  }
  ASSERT_EQ(columns.size(), 12u) << list;
  for (size_t column : columns) EXPECT_EQ(column, columns[0]) << list;
}

// --help anywhere among a command's arguments prints its usage and nothing else; after "--" it is a name.
TEST(ZivoMain, HelpAfterAnyCommand) {
  for (const char *command : {"codes", "decode", "encode", "hash", "uuid", "geo", "keygen", "config", "ping"}) {
    for (const auto &args : {std::vector<std::string>{command, "--help"}, {command, "x", "--help"}}) {
      ZivoOutcome run = RunZivo(args);
      EXPECT_EQ(run.status, 0) << command << " " << args[1];
      EXPECT_EQ(run.out.rfind(std::string("usage: zivo ") + command, 0), 0u) << run.out;
      EXPECT_EQ(run.err, "") << command;
    }
  }
  ZivoOutcome named = RunZivo({"hash", "--", "--help"});
  EXPECT_EQ(named.status, 1);
  EXPECT_NE(named.err.find("--help"), std::string::npos) << named.err;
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
