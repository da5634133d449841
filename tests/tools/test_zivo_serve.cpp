// zivo serve, send and demo as real processes on loopback.
#include <gtest/gtest.h>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/zivo_runner.h"

using zivotest::RunZivo;

// Each phrase is looked for on its own anywhere in standard output, so the order of the demo's
// steps is not checked here, only that every one of them was printed.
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

// The documented maximum of extra connections: each with its own reading thread on the client side and a
// connection thread in the server, all in one process.
TEST(ZivoDemo, PassesAtItsMostConnections) {
  // The run must pass with 1024 extra connections and print the line that names them, even though
  // each of its threads handles only 50 requests.
  zivotest::ZivoOutcome outcome = RunZivo({"demo", "--threads", "2", "--requests", "50", "--connections", "1024"});
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("6. 1024 more encrypted connections, 200 requests each: all answered"), std::string::npos)
      << outcome.out;
}

// A server process on an ephemeral port; zivo send gets the echo of its message, encrypted or not.
TEST(ZivoServe, AnswersSend) {
  // A port of 0 means the server process did not report a listening port, and the test stops
  // before sending anything.
  zivotest::ServeProcess server;
  ASSERT_NE(server.port(), 0);
  const unsigned port = server.port();

  zivotest::ScratchDir dir("zivo_serve");
  std::string xml = dir.Write("request.xml",
                              "<vade version=\"2\"><message code=\"3\" id=\"1\">"
                              "<variable id=\"7\" type=\"int32\"><value>4242</value></variable>"
                              "</message></vade>");
  // The 1024-bit key written to dir/key is used only in the sealed pass below, but keygen must
  // succeed before either pass runs.
  zivotest::ZivoOutcome keygen = RunZivo({"keygen", dir.path() + "/key", "--bits", "1024"});
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  for (bool sealed : {false, true}) {
    std::vector<std::string> args = {"send", "--port", std::to_string(port), xml};
    // Inserting at begin() + 1 puts "--key PATH" right after "send", giving send --key PATH --port
    // N FILE, so options before --port are accepted too.
    if (sealed) args.insert(args.begin() + 1, {"--key", dir.path() + "/key"});
    zivotest::ZivoOutcome answer = RunZivo(args);
    EXPECT_EQ(answer.status, 0) << answer.err;
    // The 4242 sent in variable 7 must come back in the printed answer, and the answer must carry
    // code 29, not the request's code 3.
    EXPECT_NE(answer.out.find("4242"), std::string::npos) << answer.out;
    EXPECT_NE(answer.out.find("code=\"29\""), std::string::npos) << answer.out;
  }
  // Stop returns the server's exit status, so 0 also shows that the server survived both sends.
  EXPECT_EQ(server.Stop(), 0);
}

namespace {

// message is pasted straight into the tag and must begin with a space; SendDocument(" code=\"3\"
// id=\"4\"", "") gives <vade version="2"><message code="3" id="4"></message></vade> and a newline.
// Two results joined make a file of two documents.
std::string SendDocument(const std::string &message, const std::string &variables) {
  return "<vade version=\"2\"><message" + message + ">" + variables + "</message></vade>\n";
}

// The value is not checked here, so a test can write a non-number such as "abc" and let the tool
// refuse it.
std::string Int32(DWORD id, const std::string &value) {
  return "<variable id=\"" + std::to_string(id) + "\" type=\"int32\"><value>" + value + "</value></variable>";
}

// Replaces every "@NAME" argument with the file NAME of dir, and "@PORT" with port.
std::vector<std::string> Expand(const std::vector<std::string> &args, const zivotest::ScratchDir &dir,
                                unsigned port) {
  std::vector<std::string> out;
  for (const std::string &a : args) {
    if (a == "@PORT") {
      out.push_back(std::to_string(port));
    } else {
      // On an empty argument a[0] reads the string's terminating null character, so the argument
      // passes through unchanged. "@two.xml" becomes dir.path() + "/two.xml".
      out.push_back(a[0] == '@' ? dir.path() + "/" + a.substr(1) : a);
    }
  }
  return out;
}

}  // namespace

// send refuses exactly what encode refuses, with the same words and status, before anything is sent.
TEST(ZivoSend, RefusesWhatEncodeRefuses) {
  zivotest::ServeProcess server;
  ASSERT_NE(server.port(), 0);
  zivotest::ScratchDir dir("zivo_send_");
  // The last input has a valid first document and a bad second one, so send must refuse with
  // encode's words even though the first document alone would be accepted.
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"random.xml", std::string("\x9f\x02\xd7\x11 random bytes\x00\xff", 20)},
      {"abc.xml", SendDocument(" code=\"3\" id=\"4\"", Int32(7, "abc"))},
      {"notvade.xml", "<notvade/>"},
      {"code.xml", SendDocument(" code=\"70000\" id=\"4\"", "")},
      {"second-bad.xml", SendDocument(" code=\"3\" id=\"4\"", "") + SendDocument(" code=\"3\" id=\"5\"", Int32(1, "x"))},
  };
  for (const auto &input : inputs) {
    std::string path = dir.Write(input.first, input.second);
    zivotest::ZivoOutcome encode = RunZivo({"encode", path});
    zivotest::ZivoOutcome send = RunZivo({"send", "--port", std::to_string(server.port()), path});
    EXPECT_EQ(encode.status, 1) << input.first;
    EXPECT_EQ(send.status, encode.status) << input.first << "\n" << send.err;
    std::string expected = encode.err;
    // The search starts again from the beginning each time, and the loop ends because "send:" does
    // not contain "encode:". "encode: bad" becomes "send: bad", so the command name is the only
    // difference allowed between the two error texts.
    for (size_t at; (at = expected.find("encode:")) != std::string::npos;) expected.replace(at, 7, "send:");
    EXPECT_EQ(send.err, expected) << input.first;
  }
  EXPECT_EQ(server.Stop(), 0);
}

// status also decides where the fragments are looked for: standard output on success, standard
// error otherwise.
struct SendCase {
  std::vector<std::string> args;  // "@NAME": the file NAME below; "@PORT": the server's port
  std::vector<std::string> fragments;  // in this order in standard output, or in standard error if status != 0
  int status;
};

TEST(ZivoSend, SendsEveryDocumentUnderItsIdAndPrintsEveryAnswer) {
  zivotest::ServeProcess server;
  ASSERT_NE(server.port(), 0);
  zivotest::ScratchDir dir("zivo_send_");
  dir.Write("two.xml", SendDocument(" code=\"3\" id=\"11\"", Int32(7, "1111")) +
                           SendDocument(" code=\"3\" id=\"12\"", Int32(7, "2222")));
  // 1,200 rows: three slices of 500, 500 and 200.
  dir.Write("table.xml", SendDocument(" code=\"134\" id=\"40\"", Int32(0x10000001, "1200")));
  // A million rows is refused: the test expects a single answer with code 29 and the value 2, not
  // slices.
  dir.Write("huge.xml", SendDocument(" code=\"134\" id=\"41\"", Int32(0x10000001, "1000000")));
  ASSERT_EQ(RunZivo({"keygen", dir.path() + "/key", "--bits", "1024"}).status, 0);
  // Usage errors such as a --timeout of -1 or 0 exit with 2, while a key file that is missing or
  // is not a key exits with 1.
  const SendCase kCases[] = {
      {{"send", "--port", "@PORT", "@two.xml"}, {"id=\"11\"", "1111", "id=\"12\"", "2222"}, 0},
      {{"send", "--key", "@key", "--port", "@PORT", "@two.xml"}, {"id=\"11\"", "1111", "id=\"12\"", "2222"}, 0},
      {{"send", "--port", "@PORT", "@table.xml"},
       {"<value>500</value>", "<value>500</value>", "<value>200</value>"}, 0},
      {{"send", "--port", "@PORT", "@huge.xml"}, {"code=\"29\"", "<value>2</value>"}, 0},
      {{"send", "--port", "@PORT", "--timeout", "-1", "@two.xml"}, {"--timeout takes 1 to"}, 2},
      {{"send", "--port", "@PORT", "--timeout", "0", "@two.xml"}, {"--timeout takes 1 to"}, 2},
      {{"send", "--port", "@PORT", "--key", "@no-such-key", "@two.xml"}, {"cannot open", "No such file"}, 1},
      {{"send", "--port", "@PORT", "--key", "@two.xml", "@two.xml"}, {"is not a key file"}, 1},
  };
  for (const SendCase &c : kCases) {
    std::vector<std::string> args = Expand(c.args, dir, server.port());
    zivotest::ZivoOutcome run = RunZivo(args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.err;
    const std::string &where = c.status == 0 ? run.out : run.err;
    // at moves past each match, so the fragments must appear in the listed order without
    // overlapping, and the two "<value>500</value>" fragments need two separate slices.
    size_t at = 0;
    for (const std::string &fragment : c.fragments) {
      at = where.find(fragment, at);
      ASSERT_NE(at, std::string::npos) << fragment << " in\n" << where;
      at += fragment.size();
    }
  }
  EXPECT_EQ(server.Stop(), 0);
}

// An IPv6 literal is connected to as such, not looked up as a name.
TEST(ZivoSend, ConnectsToAnIpv6Literal) {
  int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The address starts zeroed, so its port is 0 and bind lets the kernel choose one, which
  // getsockname reads back into address.
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
    close(listener);
    // A host without an IPv6 loopback skips the test instead of failing it.
    GTEST_SKIP() << "no IPv6 loopback here: " << std::strerror(errno);
  }
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
  // The peer: one message in, its echo out under the reply code.
  std::thread peer([listener] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::vector<BYTE> message(65536), scratch(65536);
    DAZO_RECV_BUFFER buffer;
    // The call with a null message and a size of 0 comes before any real receive on the buffer, as
    // in the hostile tests' Reader.
    RecvVADEMessage(fd, nullptr, &buffer, 0, nullptr, nullptr, 0);
    auto *wire = reinterpret_cast<DAZO_MESSAGE *>(message.data());
    // Only a result of at least 16 gets an answer; on anything less the connection is closed with
    // no reply, and the send's status check then fails.
    if (RecvVADEMessage(fd, wire, &buffer, 65536, nullptr, scratch.data(), 10000) >= 16) {
      // The echo keeps the received variables and changes only the code, so the 66 comes back. The
      // wire size is in network order, and the built message is released with free.
      DAZOMessage echo(wire, 2);
      echo.SetCode(CMD_REQUEST_COMPLETED);
      DAZO_MESSAGE *out = echo.CreateMessage();
      SendEx(fd, out, ntohl(out->size), 0);
      free(out);
    }
    close(fd);
  });
  zivotest::ScratchDir dir("zivo_send6_");
  std::string xml = dir.Write("one.xml", SendDocument(" code=\"3\" id=\"6\"", Int32(7, "66")));
  zivotest::ZivoOutcome run =
      RunZivo({"send", "--host", "::1", "--port", std::to_string(ntohs(address.sin6_port)), xml});
  // The peer handles one connection and then returns, so join comes before the listener is closed.
  peer.join();
  close(listener);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("<value>66</value>"), std::string::npos) << run.out;
}
