// zivo's edges as real processes: every command's output going nowhere, and a table of arguments and
// inputs with the fragment of output and the exit status each must give.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/zivo_runner.h"

namespace {

using zivotest::RunZivo;
using zivotest::ZivoOutcome;

const std::string kSample = std::string(ZIVOZAZOR_SOURCE_DIR) + "/examples/sample.vade";

// An envelope as it travels: code 0x0083, no padding, 24 bytes of which 16 are cipher text.
std::string Envelope() {
  std::string e("\x00\x83\x00\x00\x00\x00\x00\x18", 8);
  return e + std::string(16, '\x5A');
}

std::string Document(const std::string &root, const std::string &message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vade" + root + ">\n<message" + message +
         "><variable id=\"1\" type=\"int32\"><value>1</value></variable></message>\n</vade>\n";
}

// With standard output on /dev/full each command's writes fail; none may report success.
TEST(ZivoOutput, EveryCommandFailsWhenItsOutputCannotBeWritten) {
  zivotest::ScratchDir dir("zivo_full_");
  ASSERT_FALSE(dir.path().empty());
  std::string xml = dir.Write("one.xml", Document(" version=\"2\"", " code=\"3\" id=\"9\""));
  std::string ini = dir.Write("one.ini", "[s]\nkey = value\n");
  zivotest::ServeProcess server;
  ASSERT_NE(server.port(), 0);
  const std::vector<std::vector<std::string>> commands = {
      {"--help"},
      {"--version"},
      {"decode", "--help"},
      {"codes"},
      {"codes", "--json"},
      {"codes", "--lua"},
      {"decode", kSample},
      {"decode", "--json", kSample},
      {"decode", "--xml", kSample},
      {"encode", xml},
      {"hash", kSample},
      {"hash", "--md5", kSample},
      {"uuid", "3"},
      {"geo", "1", "2"},
      {"config", ini},
      {"send", "--port", std::to_string(server.port()), xml},
  };
  for (const auto &args : commands) {
    zivotest::ZivoOptions options;
    options.stdoutFd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(options.stdoutFd, 0);
    ZivoOutcome run = RunZivo(args, options);
    close(options.stdoutFd);
    EXPECT_EQ(run.status, 1) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_NE(run.err.find("cannot write"), std::string::npos) << args[0] << ": " << run.err;
  }
}

struct Case {
  std::vector<std::string> args;  // "@NAME" stands for the file NAME of the inputs below
  std::string fragment;           // in standard output, or in standard error when the status is not 0
  int status;
};

TEST(ZivoCommandLine, ArgumentsAndInputsGiveTheirOutputAndStatus) {
  zivotest::ScratchDir dir("zivo_edges_");
  ASSERT_FALSE(dir.path().empty());
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"notvade.xml", "<notvade/>"},
      {"wrapped.xml", "<notvade><vade><message code=\"1\"/></vade></notvade>"},
      {"v3.xml", Document(" version=\"3\"", " code=\"1\" id=\"1\"")},
      {"code.xml", Document(" version=\"2\"", " code=\"70000\" id=\"1\"")},
      {"negcode.xml", Document("", " code=\"-1\"")},
      {"id.xml", Document(" version=\"1\"", " code=\"1\" id=\"-2147483649\"")},
      {"selfid.xml", Document(" version=\"1\"", " code=\"1\" id=\"-5\"")},
      {"bigid.xml", Document("", " code=\"1\" id=\"4294967296\"")},
      {"edges.xml", Document(" version=\"1\"", " code=\"65535\" id=\"4294967295\"")},
      {"envelopes.vade", Envelope() + Envelope()},
  };
  for (const auto &input : inputs) dir.Write(input.first, input.second);
  const Case kCases[] = {
      // Unnamed codes, placeholder rows among them, print in the one form protocol.h gives.
      {{"codes", "0x4D", "0x5F", "0x60", "0x91", "0xE5"},
       "0x004D CMD_0x004D\n0x005F CMD_0x005F\n0x0060 CMD_0x0060\n0x0091 CMD_0x0091\n0x00E5 CMD_0x00E5\n", 0},
      {{"codes", "CMD_SESSION_KEY", "cmd_login", "CMD_0x00E5"},
       "0x0084 CMD_SESSION_KEY\n0x0001 CMD_LOGIN\n0x00E5 CMD_0x00E5\n", 0},
      {{"codes", "0x82", "--lua"}, "    [0x0082] = \"CMD_REQUEST_SESSION_KEY\",\n  },", 0},
      {{"codes", "0x4D", "--json"}, "{\"code\":77,\"hex\":\"0x004D\",\"name\":\"CMD_0x004D\"}", 0},
      {{"codes", "--lua", "--json"}, "exclude each other", 2},
      {{"codes", "CMD_NO_SUCH_THING"}, "'CMD_NO_SUCH_THING' is not a message code", 2},
      {{"codes", "--bogus"}, "unknown option '--bogus'", 2},
      // encode: only message documents, and header fields the reader would not change.
      {{"encode", "@notvade.xml"}, "no root element 'vade'", 1},
      {{"encode", "@wrapped.xml"}, "no root element 'vade'", 1},
      {{"encode", "@v3.xml"}, "line 2: protocol version '3' is not 1 or 2", 1},
      {{"encode", "@code.xml"}, "line 3: message code '70000' is not a whole number from 0 to 65535", 1},
      {{"encode", "@negcode.xml"}, "message code '-1' is not a whole number", 1},
      {{"encode", "@id.xml"}, "line 3: message id '-2147483649' is not a whole number from -2147483648 to", 1},
      {{"encode", "@bigid.xml"}, "message id '4294967296'", 1},
      // The library's own XML writes id 4294967291 as -5.
      {{"encode", "@selfid.xml"}, std::string("\xFF\xFF\xFF\xFB", 4), 0},
      {{"encode", "@edges.xml"}, std::string("\xFF\xFF\x00\x00", 4), 0},
      // decode: one diagnosis whatever the form, and status 1 when anything was not read whole.
      {{"decode", "@envelopes.vade"}, "message at offset 24: encrypted message: no session key to open it", 1},
      {{"decode", "--json", "@envelopes.vade"}, "message at offset 24: encrypted message: no session key", 1},
      {{"decode", "--xml", "@envelopes.vade"}, "message at offset 0: encrypted message: no session key", 1},
      {{"serve", "--files", "@missing-folder"}, "cannot serve", 1},
      {{"serve", "--files", "@edges.xml"}, "Not a directory", 1},
      {{"demo", "--threads", "1", "--requests", "1"}, "3. 1 encrypted request from 1 thread through", 0},
  };
  for (const Case &c : kCases) {
    std::vector<std::string> args;
    std::string shown;
    for (const std::string &a : c.args) {
      args.push_back(a[0] == '@' ? dir.path() + "/" + a.substr(1) : a);
      shown += a + " ";
    }
    ZivoOutcome run = RunZivo(args);
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
    const std::string &where = c.status == 0 ? run.out : run.err;
    EXPECT_NE(where.find(c.fragment), std::string::npos) << shown << "\n" << where;
  }
}

}  // namespace
