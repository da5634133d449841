// The Wireshark dissector run by tshark over captures of VADE streams: what it shows of each message must be
// what zivo decode, and so the library's own reader, reads from the same bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_network.h"
#include "tools/zivo_runner.h"

extern char **environ;

namespace {

const char kDissector[] = ZIVOZAZOR_BINARY_DIR "/tools/wireshark/vade.lua";
const unsigned kServerPort = 7466;
const char kAggregator = '\x1e';  // between occurrences of a field: no test text contains it

using Outcome = zivotest::ZivoOutcome;

using zivotest::RunProgram;

// Whether a program is on PATH, asked without starting it, so that its absence is a reason to skip.
bool OnPath(const std::string &program) {
  return zivotest::RunBash("command -v " + program + " > /dev/null").status == 0;
}

bool HaveTshark() { return OnPath("tshark"); }

// What tshark prints when the script fails to load or a dissection throws. With -T fields, an error inside
// the dissector shows only in _ws.expert.message, so every run that prints fields asks for it.
void ExpectNoDissectorError(const Outcome &run) {
  for (const char *sign : {"Lua Error", "Lua: Error", "Dissector bug", "Malformed Packet", "lua_script"}) {
    EXPECT_EQ(run.out.find(sign), std::string::npos) << sign << " in:\n" << run.out.substr(0, 4000);
    EXPECT_EQ(run.err.find(sign), std::string::npos) << sign << " in:\n" << run.err;
  }
}

// ---- Wire messages, built here byte by byte from the published layout, not by the library.

void Put16(std::string *s, unsigned v) {
  s->push_back(static_cast<char>(v >> 8));
  s->push_back(static_cast<char>(v));
}
void Put32(std::string *s, uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}
void Put64(std::string *s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v >> 32));
  Put32(s, static_cast<uint32_t>(v));
}

std::string Record(uint32_t id, unsigned type, const std::string &value = "", unsigned int16 = 0) {
  std::string r;
  Put32(&r, id);
  r.push_back(static_cast<char>(type));
  r.push_back(0);
  Put16(&r, int16);
  return r + value;
}
std::string Int32(uint32_t id, uint32_t v) {
  std::string value;
  Put32(&value, v);
  return Record(id, 0, value);
}
std::string Int64(uint32_t id, uint64_t v) {
  std::string value;
  Put64(&value, v);
  return Record(id, 2, value);
}
std::string Float(uint32_t id, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  std::string value;
  Put64(&value, bits);
  return Record(id, 5, value);
}
std::string Text(uint32_t id, const std::u16string &text) {
  std::string value;
  Put32(&value, static_cast<uint32_t>(text.size() * 2));
  for (char16_t unit : text) Put16(&value, unit);
  return Record(id, 1, value);
}
std::string Bytes(uint32_t id, const std::string &bytes) {
  std::string value;
  Put32(&value, static_cast<uint32_t>(bytes.size()));
  return Record(id, 4, value + bytes);
}

std::string Header(unsigned code, unsigned flags, uint32_t size, uint32_t id, uint32_t count) {
  std::string h;
  Put16(&h, code);
  Put16(&h, flags);
  Put32(&h, size);
  Put32(&h, id);
  Put32(&h, count);
  return h;
}

// A version-2 structured message: every record padded to 8. count defaults to the records given.
std::string Structured(unsigned code, unsigned flags, uint32_t id, const std::vector<std::string> &records,
                       long count = -1) {
  std::string body;
  for (const std::string &r : records) body += r + std::string((8 - r.size() % 8) % 8, '\0');
  return Header(code, flags, static_cast<uint32_t>(16 + body.size()), id,
                count < 0 ? static_cast<uint32_t>(records.size()) : static_cast<uint32_t>(count)) +
         body;
}

// The same in version 1: records back to back, the padding to 8 at the end.
std::string StructuredV1(unsigned code, uint32_t id, const std::vector<std::string> &records) {
  std::string body;
  for (const std::string &r : records) body += r;
  body += std::string((8 - body.size() % 8) % 8, '\0');
  return Header(code, 0, static_cast<uint32_t>(16 + body.size()), id, static_cast<uint32_t>(records.size())) + body;
}

std::string Binary(unsigned code, unsigned flags, uint32_t id, const std::string &data) {
  size_t padding = (8 - data.size() % 8) % 8;
  return Header(code, flags | 0x0001, static_cast<uint32_t>(16 + data.size() + padding), id,
                static_cast<uint32_t>(data.size())) +
         data + std::string(padding, '\0');
}

// An envelope as the encryption makes it: 8-byte clear header, cipher text, padding to 8.
std::string Envelope(size_t cipherLength) {
  size_t padding = (8 - (8 + cipherLength) % 8) % 8;
  std::string e;
  Put16(&e, 0x0083);
  e.push_back(static_cast<char>(padding));
  e.push_back(0);
  Put32(&e, static_cast<uint32_t>(8 + cipherLength + padding));
  for (size_t i = 0; i < cipherLength; i++) e.push_back(static_cast<char>(i * 7 + 3));
  return e + std::string(padding, '\0');
}

// ---- A classic pcap of raw IPv4 packets (LINKTYPE_RAW) carrying TCP segments of loopback flows.

class Capture {
 public:
  Capture() {
    Put32LE(0xA1B2C3D4);
    Put16LE(2);
    Put16LE(4);
    Put32LE(0);
    Put32LE(0);
    Put32LE(262144);
    Put32LE(101);
  }

  // One segment of the flow between clientPort and serverPort, in the direction given.
  void Add(unsigned clientPort, unsigned serverPort, bool toServer, const std::string &payload) {
    Flow &flow = flows_[{clientPort, serverPort}];
    if (!flow.open) {
      flow.open = true;
      Segment(clientPort, serverPort, flow.seq[0]++, 0, 0x02, "");            // SYN
      Segment(serverPort, clientPort, flow.seq[1]++, flow.seq[0], 0x12, "");  // SYN, ACK
    }
    uint32_t &seq = flow.seq[toServer ? 0 : 1];
    uint32_t ack = flow.seq[toServer ? 1 : 0];
    if (toServer) {
      Segment(clientPort, serverPort, seq, ack, 0x18, payload);
    } else {
      Segment(serverPort, clientPort, seq, ack, 0x18, payload);
    }
    seq += static_cast<uint32_t>(payload.size());
  }

  const std::string &bytes() const { return bytes_; }

 private:
  struct Flow {
    bool open = false;
    uint32_t seq[2] = {1000, 50000};
  };

  void Put16LE(unsigned v) {
    bytes_.push_back(static_cast<char>(v));
    bytes_.push_back(static_cast<char>(v >> 8));
  }
  void Put32LE(uint32_t v) {
    Put16LE(v & 0xFFFF);
    Put16LE(v >> 16);
  }

  void Segment(unsigned from, unsigned to, uint32_t seq, uint32_t ack, unsigned flags, const std::string &payload) {
    std::string packet;
    packet += "\x45";
    packet.push_back(0);
    Put16(&packet, static_cast<unsigned>(40 + payload.size()));
    Put32(&packet, 0x00004000);  // id 0, don't fragment
    packet += "\x40\x06";        // TTL 64, TCP
    Put16(&packet, 0);
    packet += std::string("\x7f\x00\x00\x01\x7f\x00\x00\x01", 8);
    Put16(&packet, from);
    Put16(&packet, to);
    Put32(&packet, seq);
    Put32(&packet, ack);
    packet.push_back(0x50);
    packet.push_back(static_cast<char>(flags));
    Put16(&packet, 65535);
    Put32(&packet, 0);  // checksum and urgent pointer: tshark does not check them by default
    packet += payload;
    ++packets_;
    Put32LE(packets_);  // a second apart, so the order is plain
    Put32LE(0);
    Put32LE(static_cast<uint32_t>(packet.size()));
    Put32LE(static_cast<uint32_t>(packet.size()));
    bytes_ += packet;
  }

  std::string bytes_;
  std::map<std::pair<unsigned, unsigned>, Flow> flows_;
  uint32_t packets_ = 0;
};

// ---- Both readings brought to one line form per message and per variable, so that they compare as lists.

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Hex4(unsigned long v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04lX", v);
  return text;
}

// Doubles as text with the 15 digits that tshark prints, whichever side they come from.
std::string FloatText(const std::string &text) {
  char out[64];
  std::snprintf(out, sizeof out, "%.14e", std::strtod(text.c_str(), nullptr));
  return out;
}

// The UTF-8 text that zivo decode prints in quotes, its escapes undone; a lone surrogate is U+FFFD, as the
// dissector shows it.
std::string Unquote(const std::string &quoted) {
  std::string text;
  for (size_t i = 1; i + 1 < quoted.size(); i++) {
    if (quoted[i] != '\\') {
      text += quoted[i];
    } else if (quoted[i + 1] == 'u') {
      text += "\xEF\xBF\xBD";
      i += 5;
    } else if (quoted[i + 1] == 'x') {
      text += static_cast<char>(std::strtoul(quoted.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      text += quoted[++i];
    }
  }
  return text;
}

unsigned FlagsValue(const std::string &names) {
  static const std::map<std::string, unsigned> kBits = {
      {"MSG_FLAG_BINARY", 0x01},          {"MSG_FLAG_END_OF_FILE", 0x02},   {"MSG_FLAG_DONT_ENCRYPT", 0x04},
      {"MSG_FLAG_END_OF_SEQUENCE", 0x08}, {"MSG_FLAG_REVERSE_ORDER", 0x10}, {"MSG_FLAG_CONTROL", 0x20}};
  unsigned flags = 0;
  for (const std::string &name : Split(names, '|')) {
    auto bit = kBits.find(name);
    flags |= bit != kBits.end() ? bit->second : static_cast<unsigned>(std::strtoul(name.c_str(), nullptr, 16));
  }
  return flags;
}

// zivo decode's reading of a stream of messages, as lines.
std::vector<std::string> ZivoReading(const std::string &stream, zivotest::ScratchDir &dir, const std::string &name,
                                     const char *version = "2") {
  std::string path = dir.Write(name, stream);
  zivotest::ZivoOutcome decoded = zivotest::RunZivo({"decode", "--protocol", version, path});
  // Envelopes and short record lists are printed as far as they go and make the status 1; nothing else may.
  EXPECT_TRUE(decoded.status == 0 || decoded.status == 1) << decoded.err;
  for (const std::string &fault : Split(decoded.err, '\n')) {
    EXPECT_TRUE(fault.empty() || fault.find("no session key to open it") != std::string::npos ||
                fault.find("declared records present") != std::string::npos)
        << fault;
  }
  std::vector<std::string> lines;
  bool envelope = false;
  for (const std::string &line : Split(decoded.out, '\n')) {
    if (line.empty()) continue;
    char code[64], flags[256];
    unsigned long size, id, count;
    // An envelope: its name and size, then a line saying it stays sealed.
    if (line[0] != ' ' && std::sscanf(line.c_str(), "CMD_ENCRYPTED_MESSAGE size=%lu", &size) == 1) {
      envelope = true;
      lines.push_back("CMD_ENCRYPTED_MESSAGE size=" + std::to_string(size));
      continue;
    }
    if (line[0] != ' ' &&
        std::sscanf(line.c_str(), "%63s flags=%255s size=%lu id=%lu count=%lu", code, flags, &size, &id, &count) == 5) {
      envelope = std::strcmp(code, "CMD_ENCRYPTED_MESSAGE") == 0;
      if (envelope) {
        lines.push_back(std::string(code) + " size=" + std::to_string(size));
        continue;
      }
      unsigned value = FlagsValue(flags);
      std::string head = std::string(code) + " flags=" + Hex4(value) + " size=" + std::to_string(size) +
                         " id=" + std::to_string(id);
      if (value & 0x01) {
        head += " payload=" + std::to_string(count);
      } else if (value & 0x20) {
        char control[16];
        std::snprintf(control, sizeof control, "0x%08lX", count);
        head += " control=" + std::string(control);
      } else {
        head += " count=" + std::to_string(count);
      }
      lines.push_back(head);
      continue;
    }
    if (envelope || line.compare(0, 2, "  ") != 0) continue;
    std::string rest = line.substr(2);
    if (rest.compare(0, 7, "binary ") == 0 && rest.find("payload") != std::string::npos) continue;
    if (rest.compare(0, 8, "control ") == 0) continue;
    unsigned read, declared;
    if (std::sscanf(rest.c_str(), "(%u of %u declared records present)", &read, &declared) == 2) {
      lines.push_back("  records " + std::to_string(read) + " of " + std::to_string(declared));
      continue;
    }
    size_t space1 = rest.find(' '), space2 = rest.find(' ', space1 + 1);
    std::string varId = rest.substr(0, space1), type = rest.substr(space1 + 1, space2 - space1 - 1);
    std::string value = space2 == std::string::npos ? "" : rest.substr(space2 + 1);
    if (type == "float") value = FloatText(value);
    if (type == "string") value = Unquote(value);
    if (type == "binary") {
      size_t gap = value.find(' ');
      value = value.substr(0, gap) + " " + (gap == std::string::npos ? "" : value.substr(gap + 1));
    }
    lines.push_back("  " + varId + " " + type + " " + value);
  }
  return lines;
}

const std::vector<std::string> kFields = {
    "tcp.srcport",  "vade.code.name",      "vade.size",      "vade.flags",     "vade.id",
    "vade.count",   "vade.records",        "vade.payload.length", "vade.control", "vade.var.id",
    "vade.var.type", "vade.var.int16",     "vade.var.int32", "vade.var.int64", "vade.var.float",
    "vade.var.length", "vade.var.string",  "vade.var.binary", "vade.var.raw",
    "_ws.expert.message"};  // the last only for ExpectNoDissectorError: a Lua error shows there

std::vector<std::string> TsharkArgs(const std::string &pcap, const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = {"tshark", "-n", "-X", std::string("lua_script:") + kDissector, "-r", pcap};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The dissector's reading of a capture, as lines per server or client port (the direction of the stream).
std::map<unsigned, std::vector<std::string>> DissectorReading(const std::string &pcap,
                                                              const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = TsharkArgs(pcap, extra);
  for (const char *option : {"-T", "fields", "-E", "occurrence=a", "-E", "separator=/t"}) args.push_back(option);
  args.push_back("-E");
  args.push_back(std::string("aggregator=") + kAggregator);
  for (const std::string &field : kFields) args.insert(args.end(), {"-e", field});
  Outcome run = RunProgram(args);
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectNoDissectorError(run);
  std::map<unsigned, std::vector<std::string>> readings;
  for (const std::string &row : Split(run.out, '\n')) {
    std::vector<std::string> cells = Split(row, '\t');
    if (cells.size() != kFields.size() || cells[1].empty()) continue;
    std::map<std::string, std::deque<std::string>> f;
    for (size_t i = 0; i < kFields.size(); i++) {
      for (const std::string &v : Split(cells[i], kAggregator)) f[kFields[i]].push_back(v);
    }
    auto pop = [&](const char *field) {
      std::deque<std::string> &q = f[field];
      if (q.empty()) return std::string("<none>");
      std::string v = q.front();
      q.pop_front();
      return v;
    };
    std::vector<std::string> &lines = readings[static_cast<unsigned>(std::stoul(cells[0]))];
    while (!f["vade.code.name"].empty()) {
      std::string name = pop("vade.code.name");
      std::string size = pop("vade.size");
      if (name == "CMD_ENCRYPTED_MESSAGE") {
        lines.push_back(name + " size=" + size);
        continue;
      }
      unsigned flags = static_cast<unsigned>(std::strtoul(pop("vade.flags").c_str(), nullptr, 16));
      std::string head = name + " flags=" + Hex4(flags) + " size=" + size + " id=" + pop("vade.id");
      if (flags & 0x01) {
        lines.push_back(head + " payload=" + pop("vade.payload.length"));
        continue;
      }
      if (flags & 0x20) {
        char control[16];
        std::snprintf(control, sizeof control, "0x%08lX", std::strtoul(pop("vade.control").c_str(), nullptr, 16));
        lines.push_back(head + " control=" + control);
        continue;
      }
      std::string count = pop("vade.count");
      lines.push_back(head + " count=" + count);
      unsigned records = static_cast<unsigned>(std::stoul(pop("vade.records")));
      for (unsigned r = 0; r < records; r++) {
        std::string id = pop("vade.var.id");
        unsigned type = static_cast<unsigned>(std::stoul(pop("vade.var.type")));
        std::string line = "  " + id + " ";
        switch (type) {
          case 0: line += "int32 " + pop("vade.var.int32"); break;
          case 1: pop("vade.var.length"), line += "string " + pop("vade.var.string"); break;
          case 2: line += "int64 " + pop("vade.var.int64"); break;
          case 3: line += "int16 " + pop("vade.var.int16"); break;
          case 4: {
            std::string length = pop("vade.var.length");
            std::string hex = length == "0" ? "" : pop("vade.var.binary");
            hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
            line += "binary " + length + " " + hex;
            break;
          }
          case 5: line += "float " + FloatText(pop("vade.var.float")); break;
          default: line += "type" + std::to_string(type) + " " + pop("vade.var.raw"); break;
        }
        lines.push_back(line);
      }
      if (records < std::stoul(count)) lines.push_back("  records " + std::to_string(records) + " of " + count);
    }
  }
  return readings;
}

// The Lua table holds every named code of `zivo codes`, as the same name, and the flags and types.
TEST(ZivoCodesLua, HoldsTheLibrarysNames) {
  zivotest::ZivoOutcome table = zivotest::RunZivo({"codes"});
  zivotest::ZivoOutcome lua = zivotest::RunZivo({"codes", "--lua"});
  ASSERT_EQ(table.status, 0);
  ASSERT_EQ(lua.status, 0) << lua.err;
  size_t named = 0;
  for (const std::string &line : Split(table.out, '\n')) {
    if (line.empty()) continue;
    std::string entry = "    [" + line.substr(0, 6) + "] = \"" + line.substr(7) + "\",\n";
    EXPECT_NE(lua.out.find(entry), std::string::npos) << entry;
    named++;
  }
  EXPECT_GT(named, 200u);
  for (const char *entry : {"[0x0001] = \"MSG_FLAG_BINARY\"", "[0x0020] = \"MSG_FLAG_CONTROL\"", "[0] = \"int32\"",
                            "[5] = \"float\""}) {
    EXPECT_NE(lua.out.find(entry), std::string::npos) << entry;
  }
  EXPECT_EQ(lua.out.find("[6] ="), std::string::npos);
}

// A client's stream with every type of variable, texts beyond the basic plane, a binary, a control and an
// envelope, and a server's answer.
struct Conversation {
  std::vector<std::string> toServer, toClient;
  std::string Stream(bool server) const {
    std::string s;
    for (const std::string &m : server ? toServer : toClient) s += m;
    return s;
  }
};

Conversation MakeConversation() {
  Conversation c;
  c.toServer.push_back(Header(0x00B6, 0x0020, 16, 0, 0));
  c.toServer.push_back(Structured(
      0x0003, 0x0008, 5,
      {Int32(28, 0), Text(1, u"ab"), Record(2, 3, "", 0xFFFE), Int64(3, 0x8000000000000005ull), Float(4, 3.25),
       Float(5, 1.0 / 3), Text(6, u"x,y \"q\" \U0001F600 \u041F\u0440\u0438"), Bytes(7, "\x01\x02\x03"),
       Text(8, u""), Bytes(9, ""), Record(10, 9), Text(11, std::u16string(u"a\xD800z"))}));
  c.toServer.push_back(Binary(0x0069, 0x0002, 7, "hello"));
  c.toServer.push_back(Envelope(27));
  c.toServer.push_back(Structured(0x00EF, 0x0040, 9, {Int32(1, 4000000000u)}));
  c.toClient.push_back(Header(0x00B7, 0x0020, 16, 0, 0x02000000));
  c.toClient.push_back(Structured(0x001D, 0, 5, {Int32(29, 0), Text(2, std::u16string(300, u'w'))}));
  c.toClient.push_back(Envelope(32));
  return c;
}

// A text record whose length field promises more than the size leaves: the first 32 bytes of a message
// with a 4-character text, its size saying 32.
std::string CutAfterLengthField() {
  std::string message = Structured(0x0003, 0, 3, {Text(1, u"abcd")}).substr(0, 32);
  message[7] = 32;
  return message;
}

class WiresharkDissector : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTshark()) GTEST_SKIP() << "tshark is not installed";
    ASSERT_EQ(access(kDissector, R_OK), 0) << kDissector;
    ASSERT_FALSE(dir_.path().empty());
  }

  // Writes the capture and compares the dissector's reading of it with zivo decode's of the conversation;
  // returns the client's side of the dissector's reading.
  std::vector<std::string> ExpectSameReading(const Capture &capture, const Conversation &c, unsigned clientPort) {
    std::string pcap = dir_.Write("capture" + std::to_string(++captures_) + ".pcap", capture.bytes());
    auto shown = DissectorReading(pcap);
    EXPECT_EQ(shown[clientPort], ZivoReading(c.Stream(true), dir_, "to_server.bin"));
    EXPECT_EQ(shown[kServerPort], ZivoReading(c.Stream(false), dir_, "to_client.bin"));
    return shown[clientPort];
  }

  zivotest::ScratchDir dir_{"zivo_wireshark"};
  int captures_ = 0;
};

TEST_F(WiresharkDissector, ShowsWhatZivoDecodeReads) {
  Conversation c = MakeConversation();
  // One message a segment, in turns.
  Capture apart;
  for (size_t i = 0; i < c.toServer.size() || i < c.toClient.size(); i++) {
    if (i < c.toServer.size()) apart.Add(40001, kServerPort, true, c.toServer[i]);
    if (i < c.toClient.size()) apart.Add(40001, kServerPort, false, c.toClient[i]);
  }
  std::vector<std::string> shown = ExpectSameReading(apart, c, 40001);
  // Beyond agreeing with zivo decode, the values are those the bytes were built from.
  for (const char *line : {"CMD_GET_VADE_CAPS flags=0x0020 size=16 id=0 control=0x00000000",
                           "CMD_KEEPALIVE flags=0x0008 size=224 id=5 count=12", "  2 int16 65534",
                           "  3 int64 9223372036854775813", "  6 string x,y \"q\" \xF0\x9F\x98\x80 \xD0\x9F\xD1\x80\xD0\xB8",
                           "  9 binary 0 ", "  10 type9 09000000", "  11 string a\xEF\xBF\xBDz",
                           "CMD_FILE_DATA flags=0x0003 size=24 id=7 payload=5", "CMD_ENCRYPTED_MESSAGE size=40",
                           "CMD_0x00EF flags=0x0040 size=32 id=9 count=1"}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), line), shown.end()) << line;
  }
  // Each direction's messages all in one segment.
  Capture together;
  together.Add(40002, kServerPort, true, c.Stream(true));
  together.Add(40002, kServerPort, false, c.Stream(false));
  ExpectSameReading(together, c, 40002);
}

// A sealed envelope: the dissector names its sealer and shows its counter and tag, and says that its
// cipher text cannot be read.
TEST_F(WiresharkDissector, ShowsASealedEnvelopesCounterAndTag) {
  std::string sealed;
  Put16(&sealed, 0x0083);
  sealed.push_back(0);
  sealed.push_back(1);
  Put32(&sealed, 16 + 24 + 16);
  Put64(&sealed, 0x0102030405ULL);
  sealed += std::string(24, '\x5A') + "0123456789abcdef";
  Capture capture;
  capture.Add(40011, kServerPort, true, sealed);
  std::string pcap = dir_.Write("sealed.pcap", capture.bytes());
  Outcome run = RunProgram(TsharkArgs(pcap, {"-T", "fields", "-e", "vade.envelope.sealer", "-e", "vade.envelope.counter",
                                             "-e", "vade.envelope.cipher_length", "-e", "vade.envelope.tag", "-e",
                                             "vade.envelope.unreadable", "-Y", "vade"}));
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectNoDissectorError(run);
  EXPECT_EQ(run.out, "1\t4328719365\t24\t30313233343536373839616263646566\tcannot be read without the session key\n");
}

// Two segments split each stream at every offset; one more stream goes a byte at a time.
TEST_F(WiresharkDissector, ReassemblesMessagesSplitAtEveryOffset) {
  Conversation c = MakeConversation();
  std::string up = c.Stream(true), down = c.Stream(false);
  Capture capture;
  size_t longest = std::max(up.size(), down.size());
  for (size_t cut = 1; cut < longest; cut++) {
    unsigned port = static_cast<unsigned>(20000 + cut);
    capture.Add(port, kServerPort, true, up.substr(0, std::min(cut, up.size())));
    if (cut < up.size()) capture.Add(port, kServerPort, true, up.substr(cut));
    capture.Add(port, kServerPort, false, down.substr(0, std::min(cut, down.size())));
    if (cut < down.size()) capture.Add(port, kServerPort, false, down.substr(cut));
  }
  for (char byte : up) capture.Add(19999, kServerPort, true, std::string(1, byte));
  std::string pcap = dir_.Write("split.pcap", capture.bytes());
  auto shown = DissectorReading(pcap);
  std::vector<std::string> wantUp = ZivoReading(up, dir_, "up.bin"), wantDown = ZivoReading(down, dir_, "down.bin");
  ASSERT_FALSE(wantUp.empty());
  EXPECT_EQ(shown[19999], wantUp);
  for (size_t cut = 1; cut < longest; cut++) {
    unsigned port = static_cast<unsigned>(20000 + cut);
    ASSERT_EQ(shown[port], wantUp) << "split at " << cut;
  }
  // The server's messages of every flow, in frame order, are its stream once per flow.
  std::vector<std::string> allDown;
  for (size_t cut = 1; cut < longest; cut++) allDown.insert(allDown.end(), wantDown.begin(), wantDown.end());
  EXPECT_EQ(shown[kServerPort], allDown);
}

// Each malformed message in a flow of its own, so that one that stops the stream hides no other.
TEST_F(WiresharkDissector, NotesWhatTheReaderRefuses) {
  std::string envelope = Envelope(20);
  envelope[2] = 9;  // more padding than the rule allows
  const struct {
    const char *what;
    std::string message;
    const char *note;
  } kCases[] = {
      {"size below 16", Header(0x0003, 0, 8, 1, 0) + std::string(8, '\0'), "Size below the 16-byte header"},
      {"count beyond the records", Structured(0x0003, 0, 2, {Int32(1, 5)}, 4), "1 of 4 declared records present"},
      {"string length beyond the size", CutAfterLengthField(), ""},
      {"unknown type", Structured(0x0003, 0, 4, {Record(1, 200)}), "Unknown data type"},
      {"binary beyond the size", Header(0x0069, 0x0001, 16, 5, 100), "Binary payload of 100 bytes"},
      {"long control", Header(0x00B7, 0x0020, 24, 0, 0) + std::string(8, '\0'), "Control message larger"},
      {"envelope padding", envelope, "Envelope padding does not fit"},
      {"odd text", Structured(0x0003, 0, 6, {Record(1, 1, std::string("\0\0\0\3\0a\0", 7))}), "odd byte length"},
      {"lone surrogate", Structured(0x0003, 0, 7, {Text(1, std::u16string(u"\xDC00"))}), "Lone UTF-16 surrogate"},
  };
  Capture capture;
  unsigned port = 30000;
  for (const auto &c : kCases) {
    capture.Add(port++, kServerPort, true, c.message);
  }
  std::string pcap = dir_.Write("malformed.pcap", capture.bytes());
  std::vector<std::string> args = TsharkArgs(pcap, {"-T", "fields", "-E", "occurrence=a", "-e", "tcp.srcport", "-e",
                                                    "_ws.expert.message", "-e", "vade.records", "-Y", "vade"});
  Outcome run = RunProgram(args);
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectNoDissectorError(run);
  std::map<unsigned, std::string> notes;
  for (const std::string &row : Split(run.out, '\n')) {
    std::vector<std::string> cells = Split(row, '\t');
    if (cells.size() == 3) notes[static_cast<unsigned>(std::stoul(cells[0]))] += cells[1] + "|records=" + cells[2];
  }
  port = 30000;
  for (const auto &c : kCases) {
    std::string shown = notes[port++];
    EXPECT_NE(shown.find(c.note), std::string::npos) << c.what << ": " << shown;
  }
  // A text whose length runs past the size is not read, as the library reads it: a missing record.
  EXPECT_NE(notes[30002].find("0 of 1 declared records"), std::string::npos) << notes[30002];
}

// Messages with bytes changed at random, each in a flow of its own: whatever the bytes, the dissector shows
// what it can and never fails in Lua or reads past the data.
TEST_F(WiresharkDissector, SurvivesDamagedMessages) {
  Conversation c = MakeConversation();
  std::vector<std::string> messages = c.toServer;
  messages.insert(messages.end(), c.toClient.begin(), c.toClient.end());
  std::mt19937 random(20261213);
  Capture capture;
  unsigned port = 10000;
  for (int round = 0; round < 100; round++) {
    for (std::string message : messages) {
      int changes = 1 + static_cast<int>(random() % 4);
      for (int i = 0; i < changes; i++) {
        size_t at = random() % message.size();
        // Mostly small values, which make plausible types, lengths and counts.
        message[at] = static_cast<char>(random() % 3 == 0 ? random() : random() % 8);
      }
      capture.Add(port++, kServerPort, true, message);
    }
  }
  std::string pcap = dir_.Write("damaged.pcap", capture.bytes());
  Outcome run = RunProgram(TsharkArgs(pcap, {"-T", "fields", "-e", "vade.code", "-e", "_ws.expert.message"}));
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectNoDissectorError(run);
  EXPECT_NE(run.out.find("declared records present"), std::string::npos);
}

// Any other port through Decode As or the port preference; nothing on it without them.
TEST_F(WiresharkDissector, DecodesOtherPortsWhenAsked) {
  Capture capture;
  capture.Add(40003, 9123, true, Structured(0x0003, 0, 77, {Int32(1, 2)}));
  std::string pcap = dir_.Write("other_port.pcap", capture.bytes());
  for (const std::vector<std::string> &extra :
       std::vector<std::vector<std::string>>{{}, {"-d", "tcp.port==9123,vade"}, {"-o", "vade.tcp_port:9123"}}) {
    Outcome run = RunProgram(TsharkArgs(pcap, [&] {
      std::vector<std::string> e = extra;
      e.insert(e.end(), {"-T", "fields", "-e", "vade.id", "-e", "_ws.expert.message"});
      return e;
    }()));
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectNoDissectorError(run);
    EXPECT_EQ(run.out.find("77") != std::string::npos, !extra.empty()) << run.out;
  }
}

// Where two long readings part, for a message that fits on a screen; empty when they agree.
std::string FirstDifference(const std::vector<std::string> &shown, const std::vector<std::string> &want) {
  size_t i = 0;
  while (i < shown.size() && i < want.size() && shown[i] == want[i]) i++;
  if (i == shown.size() && i == want.size()) return "";
  return "line " + std::to_string(i) + " of " + std::to_string(shown.size()) + " shown, " +
         std::to_string(want.size()) + " decoded: shown \"" + (i < shown.size() ? shown[i] : "(end)") +
         "\", decoded \"" + (i < want.size() ? want[i] : "(end)") + "\"";
}

// Hex of each direction of TCP stream 0 as tshark follows it: the client's segments unindented, the server's
// after a tab. *clientPort gets the port of the side that opened the connection.
bool FollowStream(const std::string &pcap, std::string *toServer, std::string *toClient, unsigned *clientPort) {
  Outcome run = RunProgram({"tshark", "-n", "-r", pcap, "-q", "-z", "follow,tcp,raw,0"});
  if (run.status != 0) return false;
  auto unhex = [](const std::string &hex, std::string *out) {
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out->push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  };
  for (const std::string &line : Split(run.out, '\n')) {
    unsigned a, b, c, d, port;
    if (std::sscanf(line.c_str(), "Node 0: %u.%u.%u.%u:%u", &a, &b, &c, &d, &port) == 5) *clientPort = port;
    if (line.empty() || line.find_first_not_of("\t0123456789abcdef") != std::string::npos) continue;
    if (line[0] == '\t') {
      unhex(line.substr(1), toClient);
    } else {
      unhex(line, toServer);
    }
  }
  return true;
}

// zivo demo's own traffic (probe, key exchange, envelopes of requests, a table and a file), captured on the
// loopback of a network namespace of the test's own, so that no other test's traffic gets in.
TEST_F(WiresharkDissector, ReadsACaptureOfTheDemo) {
  if (geteuid() != 0) GTEST_SKIP() << "a capture in a network namespace of its own needs root";
  if (!OnPath("dumpcap")) GTEST_SKIP() << "dumpcap is not installed";
  std::string pcap = dir_.Write("demo.pcapng", "");
  zivotest::ZivoOutcome demo;
  std::string reason, dumpcapErr;
  bool ran = zivozazor::testing::RunInPrivateLoopback(
      [&] {
        std::FILE *err = std::tmpfile();
        if (err == nullptr) return;
        fcntl(fileno(err), F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
        // A kernel buffer that holds the whole demo (some 9 MB), so that no packet is dropped.
        std::string words[] = {"dumpcap", "-q", "-B", "128", "-i", "lo", "-f", "tcp", "-w", pcap};
        std::vector<char *> argv;
        for (std::string &word : words) argv.push_back(&word[0]);
        argv.push_back(nullptr);
        pid_t pid;
        int spawned = posix_spawnp(&pid, "dumpcap", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
          std::fclose(err);
          return;
        }
        // dumpcap says when it captures; the demo starts only then.
        for (int waited = 0; waited < 200 && dumpcapErr.find("Capturing on") == std::string::npos; waited++) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          char buffer[512];
          ssize_t n = pread(fileno(err), buffer, sizeof buffer, 0);
          if (n > 0) dumpcapErr.assign(buffer, static_cast<size_t>(n));
        }
        // It says so a little before packets reach it; the kernel hands over the last ones after a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        demo = zivotest::RunZivo({"demo", "--threads", "2", "--requests", "10"});
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        kill(pid, SIGINT);
        waitpid(pid, nullptr, 0);
        char buffer[4096];
        ssize_t n = pread(fileno(err), buffer, sizeof buffer, 0);
        dumpcapErr.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
        std::fclose(err);
      },
      &reason);
  if (!ran) GTEST_SKIP() << reason;
  ASSERT_EQ(demo.status, 0) << demo.out << demo.err;
  ASSERT_NE(dumpcapErr.find("/0 (pcap:0/"), std::string::npos) << "packets were dropped: " << dumpcapErr;
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(demo.out.c_str(), "server on 127.0.0.1:%u", &port), 1) << demo.out;

  std::string toServer, toClient;
  unsigned clientPort = 0;
  ASSERT_TRUE(FollowStream(pcap, &toServer, &toClient, &clientPort)) << dumpcapErr;
  ASSERT_GT(toServer.size(), 0u) << dumpcapErr;
  // A loaded machine records loopback segments out of order now and then (each CPU hands its packets to
  // the capture on its own); the TCP layer puts them back in order before the dissector reads them.
  auto shown = DissectorReading(pcap, {"-o", "tcp.reassemble_out_of_order:TRUE", "-d",
                                       "tcp.port==" + std::to_string(port) + ",vade"});
  std::vector<std::string> wantUp = ZivoReading(toServer, dir_, "demo_up.bin");
  std::vector<std::string> wantDown = ZivoReading(toClient, dir_, "demo_down.bin");
  EXPECT_EQ(FirstDifference(shown[clientPort], wantUp), "");
  EXPECT_EQ(FirstDifference(shown[port], wantDown), "");
  // The road of the demo is all there: the probe and its answer, the key exchange in clear, then envelopes.
  ASSERT_GE(wantUp.size(), 3u);
  EXPECT_EQ(wantUp[0].rfind("CMD_GET_VADE_CAPS", 0), 0u) << wantUp[0];
  EXPECT_EQ(wantDown[0].rfind("CMD_VADE_CAPS", 0), 0u) << wantDown[0];
  auto starts = [](const char *prefix) { return [prefix](const std::string &l) { return l.rfind(prefix, 0) == 0; }; };
  EXPECT_NE(std::find_if(wantUp.begin(), wantUp.end(), starts("CMD_REQUEST_SESSION_KEY")), wantUp.end());
  EXPECT_NE(std::find_if(wantDown.begin(), wantDown.end(), starts("CMD_SESSION_KEY")), wantDown.end());
  auto envelopes = std::count_if(wantDown.begin(), wantDown.end(), starts("CMD_ENCRYPTED_MESSAGE"));
  // The 8 MiB file alone comes in 256 chunks, each in its envelope.
  EXPECT_GT(envelopes, 256);
}

// Version 1 records follow one another unpadded: read so after the connection's probe answer says 1, or
// when the preference says so.
TEST_F(WiresharkDissector, ReadsVersionOneAsTheProbeOrPreferenceSays) {
  std::vector<std::string> records = {Int32(1, 7), Text(2, u"abc"), Record(3, 3, "", 9), Float(4, -2.5), Bytes(5, "z")};
  Conversation c;
  c.toServer = {Header(0x00B6, 0x0020, 16, 0, 0), StructuredV1(0x0003, 1, records)};
  c.toClient = {Header(0x00B7, 0x0020, 16, 0, 0x01000000), StructuredV1(0x001D, 1, records)};
  // Version 2 would read other records: the test would prove nothing otherwise.
  ASSERT_NE(ZivoReading(c.Stream(true), dir_, "v2.bin"), ZivoReading(c.Stream(true), dir_, "v1.bin", "1"));
  for (bool probed : {true, false}) {
    Capture capture;
    for (size_t i = 0; i < 2; i++) {
      if (probed || i > 0) capture.Add(40006, kServerPort, true, c.toServer[i]);
      if (probed || i > 0) capture.Add(40006, kServerPort, false, c.toClient[i]);
    }
    std::string pcap = dir_.Write(probed ? "probed.pcap" : "preference.pcap", capture.bytes());
    std::vector<std::string> extra;
    if (!probed) extra = {"-o", "vade.protocol:1"};
    auto shown = DissectorReading(pcap, extra);
    std::vector<std::string> up = ZivoReading(c.Stream(true), dir_, "up1.bin", "1");
    std::vector<std::string> down = ZivoReading(c.Stream(false), dir_, "down1.bin", "1");
    if (!probed) up.erase(up.begin()), down.erase(down.begin());
    EXPECT_EQ(shown[40006], up) << (probed ? "probed" : "preference");
    EXPECT_EQ(shown[kServerPort], down) << (probed ? "probed" : "preference");
  }
}

// Installed as a plugin rather than named on the command line: found in a plugin folder with its code table.
TEST_F(WiresharkDissector, LoadsFromAPluginFolder) {
  std::string home = dir_.path();
  std::vector<std::string> made;
  for (const char *part : {"/.local", "/.local/lib", "/.local/lib/wireshark", "/.local/lib/wireshark/plugins"}) {
    made.push_back(home + part);
    ASSERT_EQ(mkdir(made.back().c_str(), 0755), 0) << made.back();
  }
  std::string plugins = made.back();
  for (const char *name : {"vade.lua", "vade_codes.lua"}) {
    std::string built = zivotest::ReadWholeFile(std::string(ZIVOZAZOR_BINARY_DIR "/tools/wireshark/") + name);
    ASSERT_FALSE(built.empty()) << name;
    dir_.Write(std::string(".local/lib/wireshark/plugins/") + name, built);
  }
  Capture capture;
  capture.Add(40005, kServerPort, true, Structured(0x0069 + 1, 0, 8, {Int32(1, 1)}));
  std::string pcap = dir_.Write("plugin.pcap", capture.bytes());
  Outcome run = RunProgram({"env", "HOME=" + home, "tshark", "-n", "-r", pcap, "-Y", "vade", "-T", "fields", "-e",
                                "vade.code.name", "-e", "_ws.expert.message"});
  std::remove((plugins + "/vade.lua").c_str());
  std::remove((plugins + "/vade_codes.lua").c_str());
  for (auto it = made.rbegin(); it != made.rend(); ++it) rmdir(it->c_str());
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectNoDissectorError(run);
  EXPECT_EQ(run.out, "CMD_TRANSFER_FILE\t\n");
}

// The same reading for a user without privileges, when the test can become one. That user may not enter
// the build tree (a checkout in a home folder of mode 0700), so it gets copies of the dissector, its code
// table and the capture in a folder of this test's own, readable by everyone whatever the umask.
TEST_F(WiresharkDissector, LoadsForAnOrdinaryUser) {
  if (geteuid() != 0) {
    // Already an ordinary user: every other test ran as one.
    SUCCEED();
    return;
  }
  zivotest::ScratchDir shared("zivo_wireshark_user");
  ASSERT_FALSE(shared.path().empty());
  ASSERT_EQ(chmod(shared.path().c_str(), 0755), 0);
  std::string dissector;
  for (const char *name : {"vade.lua", "vade_codes.lua"}) {
    std::string built = zivotest::ReadWholeFile(std::string(ZIVOZAZOR_BINARY_DIR "/tools/wireshark/") + name);
    ASSERT_FALSE(built.empty()) << name;
    std::string copy = shared.Write(name, built);
    ASSERT_EQ(chmod(copy.c_str(), 0644), 0) << copy;
    if (dissector.empty()) dissector = copy;
  }
  Capture capture;
  capture.Add(40004, kServerPort, true, Structured(0x0003, 0, 31, {Text(1, u"plain user")}));
  std::string pcap = shared.Write("user.pcap", capture.bytes());
  ASSERT_EQ(chmod(pcap.c_str(), 0644), 0);
  // Its working folder is the shared one too: the test's own may lie in a tree it cannot enter.
  Outcome run = RunProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--reset-env", "env",
                            "-C", shared.path(), "tshark", "-n", "-X", "lua_script:" + dissector, "-r", pcap, "-T",
                            "fields", "-e", "vade.var.string", "-e", "_ws.expert.message"});
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectNoDissectorError(run);
  EXPECT_NE(run.out.find("plain user"), std::string::npos) << run.out << run.err;
}

}  // namespace
