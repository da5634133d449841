// zivo serve, send and demo as real processes on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/zivo_runner.h"

using zivotest::RunZivo;

TEST(ZivoDemo, WalksTheWholeRoad) {
  zivotest::ZivoOutcome outcome = RunZivo({"demo", "--threads", "4", "--requests", "100", "--connections", "16"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  for (const char *line : {"peer speaks protocol 2", "key exchange: AES-256-GCM: sealed envelopes", "all answered", "10000 rows in 20 slices",
                           "identical", "summary:"}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line << "\n" << outcome.out;
  }
  // Not a terminal: no progress bar.
  EXPECT_EQ(outcome.err.find('#'), std::string::npos);
}

// A server process on an ephemeral port; zivo send gets the echo of its message, encrypted or not.
TEST(ZivoServe, AnswersSend) {
  zivotest::ServeProcess server;
  ASSERT_NE(server.port(), 0);
  const unsigned port = server.port();

  zivotest::ScratchDir dir("zivo_serve");
  std::string xml = dir.Write("request.xml",
                              "<vade version=\"2\"><message code=\"3\" id=\"1\">"
                              "<variable id=\"7\" type=\"int32\"><value>4242</value></variable>"
                              "</message></vade>");
  zivotest::ZivoOutcome keygen = RunZivo({"keygen", dir.path() + "/key", "--bits", "1024"});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  for (bool sealed : {false, true}) {
    std::vector<std::string> args = {"send", "--port", std::to_string(port), xml};
    if (sealed) args.insert(args.begin() + 1, {"--key", dir.path() + "/key"});
    zivotest::ZivoOutcome answer = RunZivo(args);
    EXPECT_EQ(answer.status, 0) << answer.err;
    EXPECT_NE(answer.out.find("4242"), std::string::npos) << answer.out;
    EXPECT_NE(answer.out.find("code=\"29\""), std::string::npos) << answer.out;
  }
  EXPECT_EQ(server.Stop(), 0);
}
