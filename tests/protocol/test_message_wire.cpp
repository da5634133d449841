// Wire form of messages: randomised round trips and malformed input. Every parsed buffer is a heap block
// of exactly the declared size, so AddressSanitizer catches any read beyond it.
#include <gtest/gtest.h>
#include <zivozazor/protocol.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

DWORD Be32(const BYTE *p) { return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | p[3]; }
void PutBe32(BYTE *p, DWORD v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<BYTE>(v >> (24 - 8 * i));
}

Bytes Serialise(DAZOMessage &msg) {
  DAZO_MESSAGE *raw = msg.CreateMessage();
  auto p = reinterpret_cast<const BYTE *>(raw);
  Bytes out(p, p + Be32(p + 4));
  std::free(raw);
  return out;
}

// Parses from an exactly sized heap copy.
std::unique_ptr<DAZOMessage> Parse(const Bytes &wire, int version) {
  Bytes copy(wire);
  return std::make_unique<DAZOMessage>(reinterpret_cast<DAZO_MESSAGE *>(copy.data()), version);
}

Bytes Header(WORD code, WORD flags, DWORD size, DWORD id, DWORD count) {
  Bytes h(16);
  h[0] = static_cast<BYTE>(code >> 8), h[1] = static_cast<BYTE>(code);
  h[2] = static_cast<BYTE>(flags >> 8), h[3] = static_cast<BYTE>(flags);
  PutBe32(&h[4], size);
  PutBe32(&h[8], id);
  PutBe32(&h[12], count);
  return h;
}

// A record header: identifier, type, padding, int16 field.
Bytes Record(DWORD id, BYTE type, std::initializer_list<BYTE> rest = {}) {
  Bytes r = {static_cast<BYTE>(id >> 24), static_cast<BYTE>(id >> 16), static_cast<BYTE>(id >> 8),
             static_cast<BYTE>(id), type, 0, 0, 0};
  for (BYTE b : rest) r.push_back(b);
  return r;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- Randomised round trip -------------------------------------------------------------------------

struct Variable {
  DWORD id;
  BYTE type;
  QWORD number;  // int16, int32, int64; the bits of a double
  std::string text;
  Bytes blob;
};

void AppendUtf8(std::string &s, char32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string RandomText(std::mt19937 &rng) {
  static const char32_t kRanges[][2] = {{0x20, 0x7E}, {0xA0, 0x17F}, {0x400, 0x4FF}, {0x4E00, 0x9FFF},
                                         {0xE000, 0xFFFD}, {0x10000, 0x10FFFF}};
  std::string s;
  int n = static_cast<int>(rng() % 12);
  for (int i = 0; i < n; i++) {
    const char32_t *r = kRanges[rng() % 6];
    AppendUtf8(s, r[0] + rng() % (r[1] - r[0] + 1));
  }
  return s;
}

Variable RandomVariable(std::mt19937 &rng, DWORD id) {
  Variable v{id, static_cast<BYTE>(rng() % 6), (QWORD{rng()} << 32) | rng(), {}, {}};
  if (v.type == DT_INT16) v.number &= 0xFFFF;
  if (v.type == DT_INT32) v.number &= 0xFFFFFFFF;
  if (v.type == DT_FLOAT) {
    double d = std::ldexp(static_cast<double>(rng()) - 2147483648.0, static_cast<int>(rng() % 200) - 100);
    std::memcpy(&v.number, &d, 8);
  }
  if (v.type == DT_STRING) v.text = RandomText(rng);
  if (v.type == DT_BINARY) v.blob.resize(rng() % 20, static_cast<BYTE>(rng()));
  return v;
}

void Store(DAZOMessage &msg, Variable &v) {
  switch (v.type) {
    case DT_INT16: msg.SetVariable(v.id, static_cast<WORD>(v.number)); break;
    case DT_INT32: msg.SetVariable(v.id, static_cast<DWORD>(v.number)); break;
    case DT_INT64: msg.SetVariable(v.id, v.number); break;
    case DT_FLOAT: {
      double d;
      std::memcpy(&d, &v.number, 8);
      msg.SetVariable(v.id, d);
      break;
    }
    case DT_STRING: msg.SetVariable(v.id, v.text.c_str()); break;
    case DT_BINARY: msg.SetVariable(v.id, v.blob.data(), static_cast<DWORD>(v.blob.size())); break;
  }
}

void ExpectHolds(DAZOMessage &msg, const Variable &v) {
  SCOPED_TRACE("variable " + std::to_string(v.id) + " type " + std::to_string(v.type));
  switch (v.type) {
    case DT_INT16: EXPECT_EQ(msg.GetVariableShort(v.id), v.number); break;
    case DT_INT32: EXPECT_EQ(msg.GetVariableLong(v.id), v.number); break;
    case DT_INT64: EXPECT_EQ(msg.GetVariableInt64(v.id), v.number); break;
    case DT_FLOAT: {
      double d = msg.GetVariableDouble(v.id);
      QWORD bits;
      std::memcpy(&bits, &d, 8);
      EXPECT_EQ(bits, v.number);
      break;
    }
    case DT_STRING: {
      char *text = msg.GetVariableStr(v.id);
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), v.text);
      std::free(text);
      break;
    }
    case DT_BINARY: {
      Bytes out(v.blob.size() + 1);
      EXPECT_EQ(msg.GetVariableBinary(v.id, out.data(), static_cast<DWORD>(out.size())), v.blob.size());
      out.pop_back();
      EXPECT_EQ(out, v.blob);
      break;
    }
  }
}

// Identifiers of the records in the order they stand on the wire, read independently of the library.
std::vector<DWORD> WireIds(const Bytes &wire, int version) {
  std::vector<DWORD> ids;
  size_t offset = 16;
  for (DWORD i = 0; i < Be32(&wire[12]); i++) {
    ids.push_back(Be32(&wire[offset]));
    BYTE type = wire[offset + 4];
    size_t length = type == DT_INT32 ? 12 : type == DT_INT64 || type == DT_FLOAT ? 16 : type == DT_INT16 ? 8
                                                                                  : 12 + Be32(&wire[offset + 8]);
    offset += version >= 2 ? (length + 7) / 8 * 8 : length;
  }
  EXPECT_LE(offset, wire.size());
  return ids;
}

// Every type against bytes written by hand, so that a host of either byte order must produce network order:
// a round trip alone would pass a host that stored its own order both ways.
TEST(MessageWire, EveryTypeInNetworkOrder) {
  DAZOMessage msg;
  msg.SetCode(0x0103);
  msg.SetId(0x0A0B0C0D);
  msg.SetVariable(1, WORD{0x1234});
  msg.SetVariable(2, DWORD{0x01020304});
  msg.SetVariable(3, QWORD{0x0102030405060708ull});
  msg.SetVariable(4, 1.5);                           // 3F F8 00 .. 00
  msg.SetVariable(5, "\xC3\xA9\xF0\x9F\x98\x80");  // U+00E9 and U+1F600 (D83D DE00)
  BYTE raw[3] = {0xAA, 0xBB, 0xCC};
  msg.SetVariable(6, raw, sizeof raw);
  const Bytes want = Concat({
      Header(0x0103, 0, 16 + 8 + 16 + 16 + 16 + 24 + 16, 0x0A0B0C0D, 6),
      Bytes{0, 0, 0, 1, DT_INT16, 0, 0x12, 0x34},
      Record(2, DT_INT32, {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}),
      Record(3, DT_INT64, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}),
      Record(4, DT_FLOAT, {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}),
      Record(5, DT_STRING, {0, 0, 0, 6, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00, 0, 0, 0, 0, 0, 0}),
      Record(6, DT_BINARY, {0, 0, 0, 3, 0xAA, 0xBB, 0xCC, 0}),
  });
  Bytes got = Serialise(msg);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(int{got[i]}, int{want[i]}) << "offset " << i;
  auto back = Parse(want, 2);
  EXPECT_EQ(back->GetVariableShort(1), 0x1234);
  EXPECT_EQ(back->GetVariableLong(2), 0x01020304u);
  EXPECT_EQ(back->GetVariableInt64(3), 0x0102030405060708ull);
  EXPECT_EQ(back->GetVariableDouble(4), 1.5);
  char text[16];
  EXPECT_STREQ(back->GetVariableStr(5, text, sizeof text), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(MessageWire, RandomisedRoundTrip) {
  std::mt19937 rng(20240611);
  for (int version = 1; version <= 2; version++) {
    for (int round = 0; round < 200; round++) {
      SCOPED_TRACE("version " + std::to_string(version) + " round " + std::to_string(round));
      DAZOMessage msg(version);
      msg.SetCode(static_cast<WORD>(rng()));
      msg.SetId(rng());
      if (rng() % 2) msg.SetEndOfSequence();
      if (rng() % 2) msg.SetReverseOrderFlag();
      if (rng() % 2) msg.DisableEncryption();
      // Small identifier ranges make replacements frequent; some messages pass the index threshold.
      int n = static_cast<int>(round % 10 == 0 ? 100 + rng() % 100 : rng() % 40);
      DWORD idRange = static_cast<DWORD>(n) + 1;
      std::vector<Variable> model;
      for (int i = 0; i < n; i++) {
        Variable v = RandomVariable(rng, rng() % idRange);
        Store(msg, v);
        auto it = std::find_if(model.begin(), model.end(), [&](const Variable &m) { return m.id == v.id; });
        if (it != model.end()) *it = v; else model.push_back(v);
      }
      Bytes wire = Serialise(msg);
      ASSERT_EQ(wire.size() % 8, 0u);
      std::vector<DWORD> expectedIds;
      for (const Variable &v : model) expectedIds.push_back(v.id);
      EXPECT_EQ(WireIds(wire, version), expectedIds);

      auto parsed = Parse(wire, version);
      EXPECT_EQ(parsed->GetCode(), msg.GetCode());
      EXPECT_EQ(parsed->GetId(), msg.GetId());
      EXPECT_EQ(parsed->IsEndOfSequence(), msg.IsEndOfSequence());
      EXPECT_EQ(parsed->IsReverseOrder(), msg.IsReverseOrder());
      for (const Variable &v : model) ExpectHolds(*parsed, v);
      EXPECT_EQ(Serialise(*parsed), wire);  // same flags, same variables in the same order
    }
  }
}

// ---- Malformed input ---------------------------------------------------------------------------------

// Three records (int32 1, string 2 "hi", int16 3) in version 2; the declared count is patched per case.
Bytes ThreeRecords(DWORD count) {
  Bytes body = Concat({Record(1, DT_INT32, {0, 0, 0, 7, 0, 0, 0, 0}),
                       Record(2, DT_STRING, {0, 0, 0, 4, 0, 'h', 0, 'i'}), Record(3, DT_INT16)});
  return Concat({Header(CMD_KEEPALIVE, 0, static_cast<DWORD>(16 + body.size()), 9, count), body});
}

TEST(MessageWire, DeclaredCountVersusRecordsPresent) {
  struct Case {
    DWORD count;
    bool has1, has2, has3;
  };
  const Case cases[] = {{0, false, false, false}, {1, true, false, false}, {3, true, true, true},
                        {10, true, true, true},  {0xFFFFFFFF, true, true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    auto msg = Parse(ThreeRecords(c.count), 2);
    EXPECT_EQ(msg->IsVariableExist(1), c.has1);
    EXPECT_EQ(msg->IsVariableExist(2), c.has2);
    EXPECT_EQ(msg->IsVariableExist(3), c.has3);
    EXPECT_EQ(msg->GetId(), 9u);
    DWORD kept = (c.has1 ? 1 : 0) + (c.has2 ? 1 : 0) + (c.has3 ? 1 : 0);
    EXPECT_EQ(Be32(&Serialise(*msg)[12]), kept);
  }
}

// Records cut by the declared size, including length fields near 2^32 that must not wrap around.
TEST(MessageWire, RecordsThatDoNotFitStopReading) {
  const Bytes first = Record(1, DT_INT32, {0, 0, 0, 7, 0, 0, 0, 0});
  struct Case {
    const char *name;
    Bytes tail;
  };
  const Case cases[] = {
      {"string length 2^32-1", Record(2, DT_STRING, {0xFF, 0xFF, 0xFF, 0xFF, 0, 'a', 0, 'b'})},
      {"string length 2^32-8", Record(2, DT_STRING, {0xFF, 0xFF, 0xFF, 0xF8, 0, 'a', 0, 'b'})},
      {"binary length 2^32-12", Record(2, DT_BINARY, {0xFF, 0xFF, 0xFF, 0xF4, 1, 2, 3, 4})},
      {"binary one byte too long", Record(2, DT_BINARY, {0, 0, 0, 5, 1, 2, 3, 4})},
      {"int64 cut", Record(2, DT_INT64, {1, 2, 3, 4})},
      {"float cut", Record(2, DT_FLOAT, {1, 2, 3, 4, 5, 6, 7})},
      {"int32 cut", Record(2, DT_INT32, {1, 2, 3})},
      {"no room for length field", Record(2, DT_STRING, {0, 0, 0})},
      {"half a record header", Bytes{0, 0, 0, 2, DT_INT16}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes body = Concat({first, c.tail});
    Bytes wire = Concat({Header(1, 0, static_cast<DWORD>(16 + body.size()), 0, 2), body});
    auto msg = Parse(wire, 1);
    EXPECT_EQ(msg->GetVariableLong(1), 7u);
    EXPECT_FALSE(msg->IsVariableExist(2));
  }
}

TEST(MessageWire, DeclaredSizeBelowHeaderYieldsNoRecords) {
  for (DWORD size : {0u, 1u, 8u, 15u, 16u, 23u}) {
    SCOPED_TRACE("size " + std::to_string(size));
    Bytes wire = ThreeRecords(3);
    PutBe32(&wire[4], size);
    auto msg = Parse(wire, 2);
    EXPECT_FALSE(msg->IsVariableExist(1));
    EXPECT_EQ(msg->GetCode(), CMD_KEEPALIVE);
  }
  // The smallest size that holds the first int32 record.
  Bytes wire = ThreeRecords(3);
  PutBe32(&wire[4], 28);
  EXPECT_TRUE(Parse(wire, 2)->IsVariableExist(1));
  EXPECT_FALSE(Parse(wire, 2)->IsVariableExist(2));
}

// Unknown types are 8-byte records carried on unchanged; an odd string length keeps its last byte.
TEST(MessageWire, UnknownTypesAndOddStringsCarriedUnchanged) {
  for (int version = 1; version <= 2; version++) {
    SCOPED_TRACE("version " + std::to_string(version));
    Bytes pad4 = version >= 2 ? Bytes(4) : Bytes();
    Bytes pad1 = version >= 2 ? Bytes(1) : Bytes();
    Bytes body = Concat({Record(5, 6, {}), Record(6, 255, {}), Record(7, DT_STRING, {0, 0, 0, 3, 0x00, 0xE9, 0x41}),
                         pad1, Record(8, DT_INT32, {0, 0, 0, 1}), pad4});
    body[5 + 0] = 0xAB;  // padding byte and int16 field of the unknown record stay as they are
    body[6 + 0] = 0xCD;
    body[8 + 7] = 0x99;
    Bytes wire = Concat({Header(2, 0x8041, 0, 3, 4), body});
    while (wire.size() % 8) wire.push_back(0);
    PutBe32(&wire[4], static_cast<DWORD>(wire.size()));
    auto msg = Parse(wire, version);
    EXPECT_EQ(msg->GetVariableLong(8), 1u);
    char text[8];
    EXPECT_STREQ(msg->GetVariableStr(7, text, sizeof text), "\xC3\xA9");  // one whole unit of three bytes
    EXPECT_EQ(Serialise(*msg), wire);  // unknown flag bits, records and odd byte all kept
  }
}

// Random bytes behind a header whose size never exceeds the buffer: whatever is read must survive a
// rebuild and a second parse unchanged (and AddressSanitizer sees every byte touched).
TEST(MessageWire, RandomBytesAreReadSafely) {
  std::mt19937 rng(77);
  for (int round = 0; round < 3000; round++) {
    Bytes wire(16 + rng() % 160);
    for (BYTE &b : wire) b = static_cast<BYTE>(rng() % 4 ? rng() % 8 : rng());  // small types and lengths
    PutBe32(&wire[4], static_cast<DWORD>(rng() % (wire.size() + 1)));
    PutBe32(&wire[12], rng() % 4 ? rng() % 12 : rng());
    int version = 1 + static_cast<int>(rng() % 2);
    auto msg = Parse(wire, version);
    Bytes rebuilt = Serialise(*msg);
    ASSERT_EQ(Serialise(*Parse(rebuilt, version)), rebuilt) << "round " << round;
  }
}

// A received message may repeat an identifier: the first one is found, with or without the index.
TEST(MessageWire, RepeatedIdentifierFindsTheFirst) {
  for (DWORD n : {4u, 100u}) {
    SCOPED_TRACE("records " + std::to_string(n));
    Bytes body;
    for (DWORD i = 0; i < n; i++) {
      Bytes r = Record(i % 2 ? 42 : 1000 + i, DT_INT32, {0, 0, 0, static_cast<BYTE>(i), 0, 0, 0, 0});
      body.insert(body.end(), r.begin(), r.end());
    }
    auto msg = Parse(Concat({Header(1, 0, static_cast<DWORD>(16 + body.size()), 0, n), body}), 2);
    EXPECT_EQ(msg->GetVariableLong(42), 1u);
    // Relayed through the XML form, the getter still finds the first value.
    char *xml = msg->CreateXML();
    ASSERT_NE(xml, nullptr);
    DAZOMessage relayed(xml);
    std::free(xml);
    EXPECT_EQ(relayed.GetVariableLong(42), 1u);
    EXPECT_EQ(relayed.GetVariableLong(1002), 2u);
    msg->SetVariable(42, DWORD{77});  // replaces the first in place
    Bytes wire = Serialise(*msg);
    EXPECT_EQ(Be32(&wire[16 + 16 + 8]), 77u);
    EXPECT_EQ(Be32(&wire[16 + 48 + 8]), 3u);
  }
}

// A peer's padding bytes are not kept: a parsed record holds zeros up to the next multiple of 8, so the
// message goes on as the library itself would have written it. Records of every length modulo 8, in both
// versions (version 1 has no padding: the next record's bytes follow at once), the last one ending the
// message without its padding too.
TEST(MessageWire, PeerPaddingIsNotCarried) {
  const BYTE kJunk = 0xEE;
  for (int version = 1; version <= 2; version++) {
    for (size_t extra = 0; extra < 8; extra++) {
      SCOPED_TRACE("version " + std::to_string(version) + ", binary of " + std::to_string(extra + 9));
      DAZOMessage expected(version);
      expected.SetVariable(1, DWORD{0x01020304});
      Bytes blob(extra + 9, 0x5A);
      expected.SetVariable(2, blob.data(), static_cast<DWORD>(blob.size()));
      expected.SetVariable(3, WORD{0x0708});
      expected.SetVariable(4, blob.data(), static_cast<DWORD>(extra));
      Bytes clean = Serialise(expected);
      // The same records with every padding byte the library would write as zero set to junk.
      Bytes junk = clean;
      if (version == 2) {
        for (size_t at : {size_t{16 + 12}, size_t{16 + 16 + 12 + blob.size()}}) {
          for (size_t k = at; k % 8 != 0; k++) junk[k] = kJunk;
        }
      }
      // The message ends with its last record's bytes: no padding after it, no trailing zeros.
      auto onWire = [&](size_t length) { return version == 2 ? (length + 7) / 8 * 8 : length; };
      const size_t end = 16 + onWire(12) + onWire(12 + blob.size()) + 8 + 12 + extra;
      Bytes cut(junk.begin(), junk.begin() + static_cast<std::ptrdiff_t>(end));
      PutBe32(&cut[4], static_cast<DWORD>(cut.size()));
      auto parsed = Parse(cut, version);
      ASSERT_EQ(parsed->GetVariableLong(1), 0x01020304u);
      ASSERT_EQ(parsed->GetVariableShort(3), 0x0708);
      Bytes back(blob.size());
      ASSERT_EQ(parsed->GetVariableBinary(2, back.data(), static_cast<DWORD>(back.size())), blob.size());
      EXPECT_EQ(back, blob);
      EXPECT_EQ(parsed->GetVariableBinary(4, nullptr, 0), extra);
      EXPECT_EQ(Serialise(*parsed), clean);
    }
  }
}

// Lookups agree with a map whatever the identifiers: few and many variables, identifiers that share
// hash buckets among themselves and with absent ones (32 random identifiers among 64 buckets always do),
// and a received message repeating identifiers, where the first one counts.
TEST(MessageWire, LookupsAgreeWithAMap) {
  std::mt19937 rng(7001);
  for (int round = 0; round < 300; round++) {
    const DWORD n = 1 + static_cast<DWORD>(round % 40);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) + " identifiers");
    std::vector<DWORD> ids(n);
    for (DWORD &id : ids) id = round % 3 == 0 ? static_cast<DWORD>(rng() % (2 * n)) : static_cast<DWORD>(rng());
    // Built by setters: a repeated identifier replaces the value.
    DAZOMessage built;
    std::vector<std::pair<DWORD, DWORD>> model;  // identifier, value, in first-set order
    Bytes body;
    for (DWORD k = 0; k < n; k++) {
      built.SetVariable(ids[k], k);
      auto it = std::find_if(model.begin(), model.end(), [&](const auto &m) { return m.first == ids[k]; });
      if (it == model.end()) model.emplace_back(ids[k], k); else it->second = k;
      Bytes r = Record(ids[k], DT_INT32, {static_cast<BYTE>(k >> 24), static_cast<BYTE>(k >> 16),
                                          static_cast<BYTE>(k >> 8), static_cast<BYTE>(k), 0, 0, 0, 0});
      body.insert(body.end(), r.begin(), r.end());
    }
    // Received with every record as sent: a repeated identifier keeps its first value.
    auto received = Parse(Concat({Header(1, 0, static_cast<DWORD>(16 + body.size()), 0, n), body}), 2);
    for (const auto &m : model) {
      ASSERT_EQ(built.GetVariableLong(m.first), m.second);
      DWORD first = static_cast<DWORD>(std::find(ids.begin(), ids.end(), m.first) - ids.begin());
      ASSERT_EQ(received->GetVariableLong(m.first), first);
    }
    for (int probe = 0; probe < 200; probe++) {
      DWORD id = static_cast<DWORD>(rng());
      if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
      ASSERT_FALSE(built.IsVariableExist(id));
      ASSERT_FALSE(received->IsVariableExist(id));
      ASSERT_EQ(received->GetVariableLong(id), 0u);
    }
  }
}

}  // namespace
