// zivo decode and zivo codes run as real processes: the shipped sample stream, truncated and impossible
// input, both protocol versions, and usage errors with their exit statuses.
#include <gtest/gtest.h>
#include <zivozazor/protocol.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/zivo_runner.h"

namespace {

using zivotest::ZivoOutcome;

// The sample stream ships with the sources, found through the build's source directory macro.
const std::string kSamplePath = std::string(ZIVOZAZOR_SOURCE_DIR) + "/examples/sample.vade";

// The expected text for the three messages in the sample: a 136-byte object, a 24-byte file chunk
// and a 16-byte control message.
const char kSampleOutput[] =
    "CMD_OBJECT flags=MSG_FLAG_END_OF_SEQUENCE size=136 id=1 count=6\n"
    "  1 int32 42\n"
    "  2 string \"Z\xC3\xBCrich \xE2\x9C\x93 \xF0\x9D\x84\x9E\"\n"
    "  3 int64 81985529216486895\n"
    "  4 int16 65535\n"
    "  5 binary 5 deadbeef00\n"
    "  6 float 0.10000000000000001\n"
    "CMD_FILE_DATA flags=MSG_FLAG_BINARY|MSG_FLAG_END_OF_FILE size=24 id=2 count=5\n"
    "  binary payload 5 bytes\n"
    "CMD_VADE_CAPS flags=MSG_FLAG_CONTROL size=16 id=0 count=33554432\n"
    "  control data 0x02000000\n";

class ZivoDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    sample_ = zivotest::ReadWholeFile(kSamplePath);
    // Checking the total length, 176, makes sure the offsets patched below fall in the intended
    // headers: the second message starts at 136 and the third at 160.
    ASSERT_EQ(sample_.size(), 136u + 24u + 16u);
  }

  std::string Write(const std::string &name, const std::string &contents) { return scratch_.Write(name, contents); }

  // Standard input defaults to /dev/null, so a command that reads it unexpectedly gets end of file
  // at once.
  ZivoOutcome Run(const std::vector<std::string> &args, const std::string &stdinPath = "/dev/null") {
    zivotest::ZivoOptions options;
    options.stdinPath = stdinPath;
    return zivotest::RunZivo(args, options);
  }

  zivotest::ScratchDir scratch_{"zivo_decode_"};
  std::string sample_;
};

TEST_F(ZivoDecode, SampleFromFileAndFromStdin) {
  ZivoOutcome run = Run({"decode", kSamplePath});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kSampleOutput);
  EXPECT_EQ(run.err, "");
  // "-" reads the sample from standard input, and an explicit --protocol 2 gives exactly the same
  // text as the default run from a file.
  ZivoOutcome piped = Run({"decode", "--protocol", "2", "-"}, kSamplePath);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, kSampleOutput);
}

// Whole messages are printed, then the fault is reported and the status is 1.
TEST_F(ZivoDecode, TruncatedAndImpossibleInput) {
  // The expected output for the first two messages only, cut just before the third one's line.
  const std::string firstTwo = std::string(kSampleOutput).substr(0, std::string(kSampleOutput).find("CMD_VADE_CAPS"));
  std::string badSize = sample_;
  // 8 is below the 16-byte minimum header size.
  badSize[136 + 24 + 7] = 8;  // control message claiming 8 bytes
  std::string shortBinary = sample_;
  // A 16-byte header plus 9 payload bytes is 25, more than the message's 24, so decoding stops
  // before the second message and only the first is printed.
  shortBinary[136 + 15] = 9;  // binary message claiming 9 payload bytes in 24
  std::string bigControl = sample_;
  // Claiming 24 bytes and appending 8 zero bytes keeps the file consistent with the claimed size,
  // so the rejection can only be because a control message has a body.
  bigControl[136 + 24 + 7] = 24;
  bigControl += std::string(8, '\0');
  struct Case {
    const char *name;
    std::string input;
    std::string out;
    const char *error;
  };
  // Truncated tail: 176 minus 3 leaves 13 bytes at offset 160, too few for a 16-byte header.
  // Truncated body: 100 bytes is less than the first message's 136, so nothing is printed.
  const Case cases[] = {
      {"truncated tail", sample_.substr(0, sample_.size() - 3), firstTwo, "truncated header at offset 160"},
      {"truncated body", sample_.substr(0, 100), "", "truncated message at offset 0: 100 of 136 bytes"},
      {"size below 16", badSize, firstTwo, "impossible header at offset 160: size below 16"},
      {"binary beyond size", shortBinary, std::string(kSampleOutput).substr(0, firstTwo.find("CMD_FILE_DATA")),
       "impossible header at offset 136"},
      {"control with a body", bigControl, firstTwo, "impossible header at offset 160"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes the same file name, replacing the previous case's input.
    ZivoOutcome run = Run({"decode", Write("input.vade", c.input)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  ZivoOutcome missing = Run({"decode", scratch_.path() + "/missing.vade"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("missing.vade"), std::string::npos);
  ZivoOutcome folder = Run({"decode", scratch_.path()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.out, "");
  // The directory's error text comes from the system's own message for reading a directory.
  EXPECT_NE(folder.err.find("Is a directory"), std::string::npos) << folder.err;
}

// Version 1 records are unpadded: decoding with the wrong version shows different records, so the option
// must reach the walker. Short records and unknown types are shown too.
TEST_F(ZivoDecode, ProtocolOneAndOddRecords) {
  // The version 1 message uses code 0x00E6, which has no name, and an id with its top bit set; the
  // id is printed unsigned as 2147483648.
  DAZOMessage msg(1);
  msg.SetCode(0x00E6);
  msg.SetId(0x80000000u);
  msg.SetVariable(7, DWORD{1});
  msg.SetVariable(8, "a\"\\\n");
  DAZO_MESSAGE *raw = msg.CreateMessage();
  // CreateMessage returns a malloc'd buffer, so it is copied and then freed with free. 48 is the
  // size the decoded header reports.
  std::string wire(reinterpret_cast<const char *>(raw), 48);
  std::free(raw);
  wire[3] = static_cast<char>(0xC0);  // unknown flag bits, shown by value
  wire[15] = 5;                       // declares 5 records, 2 present
  std::string path = Write("v1.vade", wire);
  ZivoOutcome run = Run({"decode", "--protocol", "1", path});
  EXPECT_EQ(run.status, 1) << run.err;  // printed as far as it goes, but not read whole
  EXPECT_EQ(run.err, "zivo: decode: message at offset 0: 2 of 5 declared records present\n");
  EXPECT_EQ(run.out,
            "CMD_0x00E6 flags=0x00C0 size=48 id=2147483648 count=5\n"
            "  7 int32 1\n"
            "  8 string \"a\\\"\\\\\\x0A\"\n"
            "  (2 of 5 declared records present)\n");

  const unsigned char unknown[] = {0, 3, 0, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 0, 0, 1,
                                   0, 0, 0, 9, 7, 0xAB, 0xCD, 0xEF};
  ZivoOutcome odd = Run({"decode", Write("unknown.vade", std::string(reinterpret_cast<const char *>(unknown), 24))});
  // An unknown record type does not make the status 1; it is printed with its raw bytes in hex.
  EXPECT_EQ(odd.status, 0) << odd.err;
  EXPECT_EQ(odd.out, "CMD_KEEPALIVE flags=0x0000 size=24 id=0 count=1\n  9 type7 07abcdef\n");
}

TEST_F(ZivoDecode, UsageErrorsExitWithTwoAndOneLine) {
  // Covered here: an option with no value, version 3, an unknown option, two inputs, code
  // arguments that are not a name, are beyond 0xFFFF, are negative or have trailing characters,
  // and pairs of output-form options given together.
  const std::vector<std::vector<std::string>> cases = {
      {"decode", "--protocol"}, {"decode", "--protocol", "3"}, {"decode", "--bogus"}, {"decode", "a", "b"},
      {"codes", "login"},       {"codes", "0x10000"},          {"codes", "-1"},       {"codes", "12x"},
      {"decode", "--xml", "--json"}, {"decode", "-x", "--xml"},
  };
  for (const std::vector<std::string> &args : cases) {
    ZivoOutcome run = Run(args);
    // The last argument identifies which case failed.
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_EQ(run.out, "");
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

TEST_F(ZivoDecode, CodesTableAndNames) {
  // Codes are accepted in decimal or hex, with 0x or 0X and digits in either case. Named and
  // unnamed codes alike print as hex plus a name, and unnamed ones get the CMD_0x form, up to
  // 0xFFFF.
  ZivoOutcome named = Run({"codes", "1", "0x83", "0X004d", "229", "0xFFFF"});
  EXPECT_EQ(named.status, 0);
  // The same two columns as the full table.
  EXPECT_EQ(named.out,
            "0x0001 CMD_LOGIN\n0x0083 CMD_ENCRYPTED_MESSAGE\n0x004D CMD_0x004D\n0x00E5 CMD_0x00E5\n0xFFFF CMD_0xFFFF\n");
  ZivoOutcome table = Run({"codes"});
  EXPECT_EQ(table.status, 0);
  // 31 characters is the first line, "0x0001 CMD_LOGIN\n" (17 characters), plus the first 14 of
  // the second.
  EXPECT_EQ(table.out.substr(0, 31), "0x0001 CMD_LOGIN\n0x0002 CMD_LOG");
  // Placeholder rows are no names: the table leaves them out, as it leaves out every unnamed code.
  EXPECT_EQ(table.out.find("\n0x005F "), std::string::npos);
  // These two lines are adjacent, so the unnamed codes between 0x00E4 and 0x00E8 are skipped with
  // no gap lines.
  EXPECT_NE(table.out.find("\n0x00E4 CMD_CLEAR_DCI_DATA\n0x00E8 CMD_ISC_CONNECT_TO_SERVICE\n"), std::string::npos);
  // One line per named code, so 230 newlines means 230 names.
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 230);
  ZivoOutcome known = Run({"codes", "0xE4", "0x1"});
  // Each line that a lookup prints must appear verbatim in the full table: the first line here,
  // the rest on the next check.
  EXPECT_NE(table.out.find(known.out.substr(0, known.out.find('\n') + 1)), std::string::npos) << known.out;
  EXPECT_NE(table.out.find(known.out.substr(known.out.find('\n') + 1)), std::string::npos) << known.out;
}

}  // namespace
