// zivo ping as a real process: replies on loopback, a host-unreachable report inside network namespaces
// of the test's own, and usage errors. Nothing is sent beyond the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/test_network.h"
#include "tools/zivo_runner.h"

namespace {

using zivotest::RunZivo;
using zivotest::ZivoOutcome;

// regex_match must cover the whole text, so a stray or missing line fails instead of matching only
// part of the output.
bool Matches(const std::string &text, const char *pattern) { return std::regex_match(text, std::regex(pattern)); }

TEST(ZivoPing, LoopbackReplies) {
  // Skipped unless the test runs as root, because the command needs a raw socket.
  if (geteuid() != 0) GTEST_SKIP() << "raw sockets need root";
  // The header echoes -s as the packet size and -W as the time-out in milliseconds; -c 2 gives two
  // reply lines, numbered from 1, then the summary and the round-trip line.
  ZivoOutcome run = RunZivo({"ping", "127.0.0.1", "-c", "2", "-W", "2000", "-s", "100"});
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_TRUE(Matches(run.out,
                      "PING 127\\.0\\.0\\.1 \\(127\\.0\\.0\\.1\\): packet size 100, time-out 2000 ms\n"
                      "reply from 127\\.0\\.0\\.1: seq=1 time=\\d+ ms\n"
                      "reply from 127\\.0\\.0\\.1: seq=2 time=\\d+ ms\n"
                      "--- 127\\.0\\.0\\.1: 2 sent, 2 replies, 0% lost\n"
                      "round trip min/avg/max = \\d+/\\d+/\\d+ ms\n"))
      << run.out;
  // A name resolves through the hosts file; options may come first.
  ZivoOutcome named = RunZivo({"ping", "-c", "1", "localhost"});
  EXPECT_EQ(0, named.status) << named.err;
  EXPECT_NE(std::string::npos, named.out.find("PING localhost (127.0.0.1)")) << named.out;
}

TEST(ZivoPing, NoReplyExitsWithOne) {
  if (geteuid() != 0) GTEST_SKIP() << "raw sockets need root";
  // A time-out of 0 sends without waiting for the answer.
  ZivoOutcome run = RunZivo({"ping", "127.0.0.1", "-c", "1", "-W", "0"});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_TRUE(Matches(run.out,
                      "PING .*\nseq=1: no reply within 0 ms\n--- 127\\.0\\.0\\.1: 1 sent, 0 replies, 100% lost\n"))
      << run.out;
}

TEST(ZivoPing, UnreachableHostExitsWithOne) {
  // unavailable() holds the reason when the namespaces cannot be set up, and is empty otherwise.
  zivozazor::testing::TestNetwork network;
  if (!network.unavailable().empty()) GTEST_SKIP() << network.unavailable();
  ZivoOutcome unreachable, router;
  // Both runs happen inside the pinger's namespace. The router answering shows that the namespace
  // works, so the second target's failure is not a broken setup.
  ASSERT_TRUE(network.RunInPinger([&] {
    router = RunZivo({"ping", network.kRouter, "-c", "1"});
    unreachable = RunZivo({"ping", network.kUnreachableTarget, "-c", "2", "-W", "3000"});
  }));
  EXPECT_EQ(0, router.status) << router.out << router.err;
  EXPECT_EQ(1, unreachable.status) << unreachable.err;
  EXPECT_TRUE(Matches(unreachable.out,
                      "PING .*\nseq=1: 10\\.200\\.9\\.9 is unreachable\nseq=2: 10\\.200\\.9\\.9 is unreachable\n"
                      "--- 10\\.200\\.9\\.9: 2 sent, 0 replies, 100% lost\n"))
      << unreachable.out;
}

TEST(ZivoPing, UsageErrors) {
  // Each case breaks one rule: a missing host or option value, a count, size or time-out just past
  // a limit or not a number, an unknown option, a second host, or an address with too few parts or
  // a part above 255.
  const std::vector<std::vector<std::string>> kCases = {
      {"ping"},
      {"ping", "-c"},
      {"ping", "127.0.0.1", "-c", "0"},
      {"ping", "127.0.0.1", "-c", "1000001"},
      {"ping", "127.0.0.1", "-c", "-1"},
      {"ping", "127.0.0.1", "-s", "31"},
      {"ping", "127.0.0.1", "-s", "8193"},
      {"ping", "127.0.0.1", "-W", "x"},
      {"ping", "127.0.0.1", "-W", "3600001"},
      {"ping", "127.0.0.1", "-x", "1"},
      {"ping", "127.0.0.1", "127.0.0.2"},
      {"ping", "1.2.3"},
      {"ping", "256.0.0.1"},
  };
  for (const std::vector<std::string> &args : kCases) {
    std::string shown;
    for (const std::string &a : args) shown += a + " ";
    ZivoOutcome run = RunZivo(args);
    EXPECT_EQ(2, run.status) << shown;
    EXPECT_EQ("", run.out) << shown;
    // find returning 0 means stderr begins with the command's own prefix.
    EXPECT_EQ(0u, run.err.find("zivo: ping")) << shown << run.err;
  }
}

}  // namespace
