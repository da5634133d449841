// zivo decode --json, decode -x and codes --json, read back by the tools people pipe them into: jq parses
// every line and hexdump -C dumps the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tools/zivo_runner.h"

namespace {

using zivotest::RunBash;
using zivotest::ZivoOutcome;

const std::string kSamplePath = std::string(ZIVOZAZOR_SOURCE_DIR) + "/examples/sample.vade";

// Wire messages built byte by byte from the layout, not by the library whose reading is under test.
std::string BE(uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; i--) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string Padded(std::string record) {
  record.resize((record.size() + 7) / 8 * 8, '\0');
  return record;
}

std::string Record(uint32_t id, int type, const std::string &value, uint16_t int16 = 0) {
  return Padded(BE(id, 4) + static_cast<char>(type) + '\0' + BE(int16, 2) + value);
}

std::string Double(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return BE(bits, 8);
}

std::string Utf16(const std::vector<uint16_t> &units) {
  std::string out = BE(2 * units.size(), 4);
  for (uint16_t unit : units) out += BE(unit, 2);
  return out;
}

std::string Message(uint16_t code, uint16_t flags, uint32_t id, uint32_t count, const std::string &body) {
  return BE(code, 2) + BE(flags, 2) + BE(16 + body.size(), 4) + BE(id, 4) + BE(count, 4) + body;
}

class ZivoJson : public ::testing::Test {
 protected:
  std::string Write(const std::string &name, const std::string &contents) { return scratch_.Write(name, contents); }

  zivotest::ScratchDir scratch_{"zivo_json_"};
};

// Each value as jq reads it: strings of the message as their code points, everything else as JSON again.
TEST_F(ZivoJson, EveryVariableTypeAsJqReadsIt) {
  std::vector<std::string> records = {
      Record(1, 0, BE(0xFFFFFFFFu, 4)),
      Record(2, 3, "", 0xFFFF),
      Record(3, 2, BE((uint64_t{1} << 53) - 1, 8)),
      Record(4, 2, BE(uint64_t{1} << 53, 8)),
      Record(5, 2, BE(UINT64_MAX, 8)),
      Record(6, 5, Double(0.1)),
      Record(7, 5, Double(-1.5e300)),
      Record(8, 5, Double(std::numeric_limits<double>::quiet_NaN())),
      Record(9, 5, Double(std::numeric_limits<double>::infinity())),
      Record(10, 5, Double(-std::numeric_limits<double>::infinity())),
      // Quote, backslash, controls, DEL, é, ✓, a pair for U+1D11E, then a lone high and a lone low surrogate.
      Record(11, 1, Utf16({'a', '"', '\\', '\n', '\t', 0x01, 0x1F, 0x7F, 0xE9, 0x2713, 0xD834, 0xDD1E, 0xD800,
                           'b', 0xDC00})),
      Record(12, 1, Utf16({})),
      Record(13, 4, BE(4, 4) + "foob"),  // RFC 4648: "foob" is "Zm9vYg=="
      Record(14, 4, BE(0, 4)),
      Record(15, 7, ""),  // no type of the protocol: its carried bytes
  };
  std::string body;
  for (const std::string &r : records) body += r;
  std::string path = Write("types.vade", Message(0x0001, 0, 7, static_cast<uint32_t>(records.size()), body));

  ZivoOutcome run = RunBash("$ZIVO decode --json '" + path +
                            "' | jq -r '.variables[] | \"\\(.id) \\(.type) \" + (if .type == \"string\" then "
                            "(.value | explode | map(tostring) | join(\",\")) else (.value | tojson) end)'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "1 int32 4294967295\n"
            "2 int16 65535\n"
            "3 int64 9007199254740991\n"
            "4 int64 \"9007199254740992\"\n"
            "5 int64 \"18446744073709551615\"\n"
            "6 float 0.1\n"
            "7 float -1.5e+300\n"
            "8 float \"NaN\"\n"
            "9 float \"Infinity\"\n"
            "10 float \"-Infinity\"\n"
            "11 string 97,34,92,10,9,1,31,127,233,10003,119070,65533,98,65533\n"
            "12 string \n"
            "13 binary \"Zm9vYg==\"\n"
            "14 binary \"\"\n"
            "15 type7 \"BwAAAA==\"\n");

  // The line itself is plain ASCII whatever the text held.
  ZivoOutcome raw = zivotest::RunZivo({"decode", "--json", path});
  EXPECT_EQ(raw.status, 0);
  for (char c : raw.out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  EXPECT_EQ(raw.out.find('\n'), raw.out.size() - 1);
}

// The shipped sample through jq ., and its header fields as jq sees them.
TEST_F(ZivoJson, SampleHeadersThroughJq) {
  ZivoOutcome all = RunBash("$ZIVO decode --json '" + kSamplePath + "' | jq -c . | wc -l");
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, "3\n");
  ZivoOutcome headers = RunBash(
      "$ZIVO decode --json '" + kSamplePath +
      "' | jq -r '\"\\(.offset) \\(.code) \\(.name) \\(.flags) \\(.flag_names | join(\"|\")) \\(.id) \\(.size) "
      "\\(.count) \\(.kind) \\(.records_present // .payload // .control_data)\"'");
  EXPECT_EQ(headers.status, 0) << headers.err;
  EXPECT_EQ(headers.out,
            "0 6 CMD_OBJECT 8 MSG_FLAG_END_OF_SEQUENCE 1 136 6 structured 6\n"
            "136 105 CMD_FILE_DATA 3 MSG_FLAG_BINARY|MSG_FLAG_END_OF_FILE 2 24 5 binary aGVsbG8=\n"
            "160 183 CMD_VADE_CAPS 32 MSG_FLAG_CONTROL 0 16 33554432 control 33554432\n");
}

// An envelope cannot be opened without its key and a message with an impossible header cannot be read, but
// the messages after them can: each gets an object saying why, and only a broken stream ends the output.
TEST_F(ZivoJson, EncryptedAndUnreadableMessagesDoNotEndTheStream) {
  std::string sample = zivotest::ReadWholeFile(kSamplePath);
  ASSERT_EQ(sample.size(), 176u);
  std::string envelope = BE(0x0083, 2) + '\3' + '\0' + BE(40, 4) + std::string(32, '\xA5');
  std::string impossible = Message(0x0069, 0x0001, 9, 99, std::string(8, 'x'));  // 99 payload bytes in 8
  std::string control = sample.substr(160);
  std::string path = Write("faults.vade", envelope + impossible + control + control.substr(0, 5));

  ZivoOutcome run = RunBash("$ZIVO decode --json '" + path +
                            "' | jq -c '[.offset, .kind, (.error // \"\" | split(\":\")[0])]'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "[0,\"encrypted\",\"encrypted message\"]\n"
            "[40,null,\"impossible header at offset 40\"]\n"
            "[64,\"control\",null]\n"
            "[80,null,\"truncated header at offset 80\"]\n");
  EXPECT_NE(run.err.find("binary payload larger than the size"), std::string::npos) << run.err;

  ZivoOutcome text = zivotest::RunZivo({"decode", Write("envelope.vade", envelope)});
  // One diagnosis whatever the output form: the same words, and the same exit status.
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out, "CMD_ENCRYPTED_MESSAGE size=40\n  encrypted message: no session key to open it\n");
  EXPECT_EQ(text.err, "zivo: decode: message at offset 0: encrypted message: no session key to open it\n");
}

// A sealed envelope (byte 3 names its sealer) shows its clear fields, in text and in JSON, and still cannot
// be opened here.
TEST_F(ZivoJson, SealedEnvelopeShowsSealerCounterAndTag) {
  const std::string tag = "0123456789abcdef";
  std::string sealed = BE(0x0083, 2) + '\0' + '\2' + BE(56, 4) + BE(5, 8) + std::string(24, '\xA5') + tag;
  std::string path = Write("sealed.vade", sealed);
  ZivoOutcome text = zivotest::RunZivo({"decode", path});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.out,
            "CMD_ENCRYPTED_MESSAGE size=56\n"
            "  sealed envelope (AES-256-GCM) from the responder, counter 5, 24 bytes of cipher text, tag "
            "30313233343536373839616263646566\n"
            "  encrypted message: no session key to open it\n");
  ZivoOutcome json = RunBash("$ZIVO decode --json '" + path + "' | jq -c '[.kind, .sealed_by, .counter, .tag, .padding]'");
  EXPECT_EQ(json.out, "[\"encrypted\",\"responder\",5,\"30313233343536373839616263646566\",null]\n") << json.err;
}

// -x dumps each message at its offset in the stream exactly as hexdump -C dumps that range of the file,
// runs of equal lines squeezed to "*" included; with --json the bytes are a "hex" field instead.
TEST_F(ZivoJson, HexDumpMatchesHexdumpC) {
  std::string sample = zivotest::ReadWholeFile(kSamplePath);
  std::string zeros = Message(0x0069, 0x0001, 3, 64, std::string(64, '\0'));
  std::string odd = Message(0x0069, 0x0001, 4, 37, "0123456789abcdefghijklmnopqrstuvwxyz\x7f" + std::string(3, '\0'));
  std::string stream = sample + zeros + odd;
  std::string path = Write("dump.vade", stream);
  const size_t starts[] = {0, 136, 160, 176, 176 + zeros.size(), stream.size()};

  std::string expected;
  for (size_t i = 0; i + 1 < sizeof starts / sizeof starts[0]; i++) {
    ZivoOutcome dump = zivotest::RunProgram(
        {"hexdump", "-C", "-s", std::to_string(starts[i]), "-n", std::to_string(starts[i + 1] - starts[i]), path});
    ASSERT_EQ(dump.status, 0) << dump.err;
    expected += dump.out;
  }
  ZivoOutcome plain = zivotest::RunZivo({"decode", path});
  // The dump lines are those that are not the usual output: offsets and "*".
  ZivoOutcome dumped = RunBash("$ZIVO decode -x '" + path + "' | grep -E '^([0-9a-f]{8}|\\*$)'");
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_EQ(dumped.out, expected);
  EXPECT_NE(expected.find("\n*\n"), std::string::npos) << expected;
  ZivoOutcome usual = RunBash("$ZIVO decode -x '" + path + "' | grep -vE '^([0-9a-f]{8}|\\*$)'");
  EXPECT_EQ(usual.out, plain.out);

  ZivoOutcome hex = RunBash("$ZIVO decode -x --json '" + path + "' | jq -r .hex | tr -d '\\n'");
  ZivoOutcome bytes = zivotest::RunProgram({"hexdump", "-v", "-e", "/1 \"%02x\"", path});
  EXPECT_EQ(hex.status, 0) << hex.err;
  EXPECT_EQ(hex.out, bytes.out);
}

// The JSON table and the text table list the same codes under the same names.
TEST_F(ZivoJson, CodesAsJson) {
  ZivoOutcome fromJson = RunBash("$ZIVO codes --json | jq -r '.[] | \"\\(.hex) \\(.name) \\(.code)\"'");
  ZivoOutcome text = zivotest::RunZivo({"codes"});
  EXPECT_EQ(fromJson.status, 0) << fromJson.err;
  std::string withoutCode;
  for (size_t at = 0; at < fromJson.out.size();) {
    size_t end = fromJson.out.find('\n', at);
    std::string line = fromJson.out.substr(at, end - at);
    size_t space = line.rfind(' ');
    EXPECT_EQ(std::stoul(line.substr(space + 1)), std::stoul(line.substr(2, 4), nullptr, 16)) << line;
    withoutCode += line.substr(0, space) + "\n";
    at = end + 1;
  }
  EXPECT_EQ(withoutCode, text.out);
  ZivoOutcome some = RunBash("$ZIVO codes --json 1 0x83 | jq -c 'map(.name)'");
  EXPECT_EQ(some.out, "[\"CMD_LOGIN\",\"CMD_ENCRYPTED_MESSAGE\"]\n");
}

}  // namespace
