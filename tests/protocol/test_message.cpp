// The message object: setters, getters, replacement, text conversion and files.
#include <gtest/gtest.h>
#include <zivozazor/protocol.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// CreateMessage and the allocating GetVariableStr hand back memory that these tests release with
// std::free, so unique_ptr gets this deleter in place of delete.
struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using WireMessage = std::unique_ptr<DAZO_MESSAGE, FreeDeleter>;

// Serialises msg and copies exactly as many bytes as the big-endian total size in header bytes 4
// to 7 says. Comparisons therefore see the whole message, padding included, and nothing past it.
// For the worked example those bytes are 00 00 00 30, giving 48.
std::vector<BYTE> WireBytes(DAZOMessage &msg) {
  WireMessage raw(msg.CreateMessage());
  auto p = reinterpret_cast<const BYTE *>(raw.get());
  // Each byte is widened to DWORD before shifting, so the top byte is not shifted as a promoted
  // int.
  DWORD size = (DWORD{p[4]} << 24) | (DWORD{p[5]} << 16) | (DWORD{p[6]} << 8) | p[7];
  return std::vector<BYTE>(p, p + size);
}

// One layout is checked in both directions: setters must give these exact bytes, and parsing them
// must give back the values and the same bytes again.
TEST(Message, WorkedExampleByteForByte) {
  const std::vector<BYTE> expected = {
      0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02,  // header
      0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 28 = 0
      0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x61, 0x00, 0x62,  // 1 = "ab"
  };
  DAZOMessage msg;
  msg.SetCode(0x0003);
  msg.SetId(5);
  msg.SetVariable(28, DWORD{0});
  msg.SetVariable(1, "ab");
  EXPECT_EQ(WireBytes(msg), expected);

  // The parse reads its own mutable copy, so expected stays untouched for the final round-trip
  // comparison.
  std::vector<BYTE> copy = expected;
  DAZOMessage parsed(reinterpret_cast<DAZO_MESSAGE *>(copy.data()), 2);
  EXPECT_EQ(parsed.GetCode(), 3);
  EXPECT_EQ(parsed.GetId(), 5u);
  EXPECT_TRUE(parsed.IsVariableExist(28));
  EXPECT_EQ(parsed.GetVariableLong(28), 0u);
  char text[8];
  EXPECT_STREQ(parsed.GetVariableStr(1, text, sizeof text), "ab");
  EXPECT_EQ(WireBytes(parsed), expected);
}

// Version 1 packs records without padding and rounds the whole message up to 8.
TEST(Message, VersionOneLayout) {
  // Version 1 worked size: a 12-byte DWORD record plus an 8-byte WORD record after the 16-byte
  // header makes 36, which rounds up to 40 and leaves 4 zero bytes at the end.
  DAZOMessage msg(1);
  msg.SetCode(CMD_KEEPALIVE);
  msg.SetVariable(7, DWORD{0x01020304});
  msg.SetVariable(8, WORD{0xBEEF});
  const std::vector<BYTE> expected = {
      0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02,
      0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04,  // 12-byte record, no pad
      0x00, 0x00, 0x00, 0x08, 0x03, 0x00, 0xBE, 0xEF,                          // int16 record
      0x00, 0x00, 0x00, 0x00,                                                  // rounding to 40
  };
  EXPECT_EQ(WireBytes(msg), expected);

  // A single DWORD gives 16 + 12 = 28, rounded up to 32. A WORD alone gives 16 + 8 = 24, already a
  // multiple of 8, so nothing is added.
  DAZOMessage single(1);
  single.SetVariable(1, DWORD{1});
  EXPECT_EQ(WireBytes(single).size(), 32u);
  DAZOMessage shortOnly(1);
  shortOnly.SetVariable(1, WORD{1});
  EXPECT_EQ(WireBytes(shortOnly).size(), 24u);
}

TEST(Message, EmptyMessageAndCopy) {
  DAZOMessage msg(1);
  msg.SetCode(CMD_LOGIN);
  msg.SetId(0x80000000u);
  msg.SetEndOfSequence();
  msg.DisableEncryption();
  std::vector<BYTE> wire = WireBytes(msg);
  // A message with no variables is only its 16-byte header. The id 0x80000000 shows up as 0x80 at
  // byte 8, the first byte of the big-endian id field.
  EXPECT_EQ(wire, (std::vector<BYTE>{0, 1, 0, 0x0C, 0, 0, 0, 16, 0x80, 0, 0, 0, 0, 0, 0, 0}));

  // The pointer constructor copies header and flags; the copy's bytes and end-of-sequence flag
  // must match the source.
  DAZOMessage copy(&msg);
  EXPECT_EQ(WireBytes(copy), wire);
  EXPECT_TRUE(copy.IsEndOfSequence());
  EXPECT_FALSE(copy.IsReverseOrder());
  copy.SetReverseOrderFlag();
  EXPECT_TRUE(copy.IsReverseOrder());

  // Null arguments give empty values, never a crash.
  DAZOMessage fromNull(static_cast<DAZOMessage *>(nullptr));
  // Copying from a null message gives a header-only message of 16 bytes with no variables.
  EXPECT_EQ(WireBytes(fromNull).size(), 16u);
  DAZOMessage parsedNull(static_cast<DAZO_MESSAGE *>(nullptr), 2);
  EXPECT_EQ(parsedNull.GetCode(), 0);
  // A null text is stored as an empty string, so the getter overwrites the "xyz" in the buffer
  // with "".
  fromNull.SetVariable(1, static_cast<const char *>(nullptr));
  char text[4] = "xyz";
  EXPECT_STREQ(fromNull.GetVariableStr(1, text, sizeof text), "");
}

// The copy is taken before msg changes; a later change to msg must not reach the copy.
TEST(Message, DeepCopyKeepsOrderAndIsIndependent) {
  DAZOMessage msg(1);
  msg.SetCode(CMD_OBJECT);
  msg.SetVariable(3, "three");
  msg.SetVariable(1, QWORD{1});
  BYTE blob[] = {9, 8, 7};
  msg.SetVariable(2, blob, 3);
  auto copy = std::make_unique<DAZOMessage>(&msg);
  msg.SetVariable(3, "changed");
  EXPECT_EQ(copy->GetVariableInt64(1), 1u);
  char text[16];
  EXPECT_STREQ(copy->GetVariableStr(3, text, sizeof text), "three");
  // With a null buffer and size 0, GetVariableBinary only reports the stored length.
  EXPECT_EQ(copy->GetVariableBinary(2, nullptr, 0), 3u);
  // Once the text is restored, the two messages can only serialise alike if the copy kept the
  // insertion order 3, 1, 2.
  msg.SetVariable(3, "three");
  EXPECT_EQ(WireBytes(*copy), WireBytes(msg));  // same header, version 1 layout and order
}

// Replacing id 10 with a value of another type keeps it in first place, ahead of id 20.
TEST(Message, ReplacementKeepsPositionWhateverTheType) {
  DAZOMessage msg;
  msg.SetVariable(10, DWORD{1});
  msg.SetVariable(20, DWORD{2});
  msg.SetVariable(10, "x");
  DAZOMessage expected;
  expected.SetVariable(10, "x");
  expected.SetVariable(20, DWORD{2});
  EXPECT_EQ(WireBytes(msg), WireBytes(expected));
  // Getters do not convert: asking for a DWORD from a string record yields 0.
  EXPECT_EQ(msg.GetVariableLong(10), 0u);  // no conversion between types
}

TEST(Message, GettersMatchTypeExactly) {
  DAZOMessage msg;
  msg.SetVariable(1, WORD{0xFFFF});
  msg.SetVariable(2, DWORD{0xFFFFFFFF});
  msg.SetVariable(3, QWORD{0x0102030405060708});
  msg.SetVariable(4, -2.5);
  EXPECT_EQ(msg.GetVariableShort(1), 65535);
  // GetVariableShortAsInt32 sign-extends, so 0xFFFF reads as -1, while GetVariableShort gives
  // 65535.
  EXPECT_EQ(msg.GetVariableShortAsInt32(1), -1);
  EXPECT_EQ(msg.GetVariableLong(1), 0u);
  EXPECT_EQ(msg.GetVariableLong(2), 0xFFFFFFFFu);
  EXPECT_EQ(msg.GetVariableShort(2), 0);
  EXPECT_EQ(msg.GetVariableInt64(3), 0x0102030405060708u);
  EXPECT_EQ(msg.GetVariableDouble(3), 0.0);
  EXPECT_EQ(msg.GetVariableDouble(4), -2.5);
  EXPECT_EQ(msg.GetVariableInt64(4), 0u);
  EXPECT_EQ(msg.GetVariableBinary(4, nullptr, 0), 0u);
  EXPECT_TRUE(msg.IsVariableExist(4));
  EXPECT_FALSE(msg.IsVariableExist(5));
}

// Whole characters only, always terminated, nothing beyond the given size (guard byte).
TEST(Message, GetVariableStrIntoSmallBuffers) {
  DAZOMessage msg;
  msg.SetVariable(1, "0123456789");
  msg.SetVariable(2, "a\xC3\xA9z");            // a, e-acute (2 bytes), z
  msg.SetVariable(3, "\xE2\x82\xAC!");          // euro sign (3 bytes)
  msg.SetVariable(4, "\xF0\x9F\x98\x80" "b");  // U+1F600: a surrogate pair, 4 bytes
  struct Case {
    DWORD id;
    DWORD size;
    const char *expected;
  };
  // The size includes the terminator. Size 4 leaves 3 bytes, so "012". For "aéz", size 3 leaves 2
  // bytes, too few for a plus the 2-byte é, so only "a". The euro sign needs size 4 and the 4-byte
  // character needs size 5.
  const Case cases[] = {
      {1, 1, ""},    {1, 4, "012"},           {1, 11, "0123456789"}, {2, 2, "a"}, {2, 3, "a"},
      {2, 4, "a\xC3\xA9"}, {3, 3, ""},        {3, 4, "\xE2\x82\xAC"}, {4, 4, ""},  {4, 5, "\xF0\x9F\x98\x80"},
      {4, 6, "\xF0\x9F\x98\x80" "b"},
      {9, 5, ""},  // missing variable: empty text in the buffer
  };
  for (const Case &c : cases) {
    // One '#' beyond the given size serves as the guard byte checked below.
    std::vector<char> buffer(c.size + 1, '#');
    char *result = msg.GetVariableStr(c.id, buffer.data(), c.size);
    EXPECT_EQ(result, buffer.data()) << "id " << c.id << " size " << c.size;
    EXPECT_STREQ(buffer.data(), c.expected) << "id " << c.id << " size " << c.size;
    EXPECT_EQ(buffer[c.size], '#') << "guard byte overwritten, id " << c.id << " size " << c.size;
  }
  char untouched = '#';
  // Size 0 returns null and writes nothing, not even a terminator.
  EXPECT_EQ(msg.GetVariableStr(1, &untouched, 0), nullptr);
  EXPECT_EQ(untouched, '#');
}

// ASCII runs of every length around the widths taken at once, between characters of 2, 3 and 4 bytes,
// read back into every buffer size: the text is the longest run of whole characters of what was set.
TEST(Message, GetVariableStrMixesAsciiRunsAndOtherCharacters) {
  // The last entry is a one-byte character that sits just past the ASCII letters, next to the 2-,
  // 3- and 4-byte ones.
  const char *const others[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
  DAZOMessage msg;
  std::vector<std::string> texts;
  for (size_t run : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33}) {
    for (const char *other : others) {
      std::string text;
      for (size_t i = 0; i < run; i++) text += static_cast<char>('a' + i % 26);
      text += other;
      // A tail of run % 5 'Z's follows the non-ASCII character, so it is not always last.
      text += std::string(run % 5, 'Z');
      texts.push_back(text);
    }
  }
  for (size_t k = 0; k < texts.size(); k++) msg.SetVariable(static_cast<DWORD>(k + 1), texts[k].c_str());
  for (size_t k = 0; k < texts.size(); k++) {
    const std::string &text = texts[k];
    // The id-only form allocates the whole text, which the caller frees.
    char *whole = msg.GetVariableStr(static_cast<DWORD>(k + 1));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::string(whole), text);
    std::free(whole);
    for (size_t size = 1; size <= text.size() + 1; size++) {
      // Expected prefix: start from size-1 bytes, leaving room for the terminator, then step back
      // while the cut falls on a continuation byte (10xxxxxx). Example: "a", C3 A9, "Z" with size
      // 3 gives fits 2; byte 2 is A9, a continuation byte, so fits becomes 1 and the result is
      // "a".
      size_t fits = size - 1;  // whole characters only: back off continuation bytes
      while (fits < text.size() && (static_cast<unsigned char>(text[fits]) & 0xC0) == 0x80) fits--;
      std::vector<char> buffer(size + 1, '#');
      msg.GetVariableStr(static_cast<DWORD>(k + 1), buffer.data(), static_cast<DWORD>(size));
      EXPECT_EQ(std::string(buffer.data()), text.substr(0, fits)) << "text " << k << " size " << size;
      EXPECT_EQ(buffer[size], '#') << "text " << k << " size " << size;
    }
  }
}

TEST(Message, GetVariableStrAllocates) {
  DAZOMessage msg;
  // Characters of 2, 3 and 4 bytes round-trip unchanged through the allocating getter.
  const char *text = "Z\xC3\xBCrich \xE2\x9C\x93 \xF0\x9D\x84\x9E";  // ü, check mark, G clef
  msg.SetVariable(1, text);
  msg.SetVariable(2, "");
  msg.SetVariable(3, "a\xFF" "b");  // ill-formed byte
  std::unique_ptr<char, FreeDeleter> whole(msg.GetVariableStr(1));
  EXPECT_STREQ(whole.get(), text);
  std::unique_ptr<char, FreeDeleter> empty(msg.GetVariableStr(2));
  EXPECT_STREQ(empty.get(), "");
  std::unique_ptr<char, FreeDeleter> replaced(msg.GetVariableStr(3));
  // An ill-formed byte comes back as the replacement character; a missing id or a non-string
  // record gives null.
  EXPECT_STREQ(replaced.get(), "a\xEF\xBF\xBD" "b");  // U+FFFD
  EXPECT_EQ(msg.GetVariableStr(4), nullptr);
  msg.SetVariable(5, static_cast<DWORD>(1));
  EXPECT_EQ(msg.GetVariableStr(5), nullptr);
}

// The length field counts the units actually stored: 2 per BMP character, 4 per surrogate pair.
TEST(Message, StringLengthFieldCountsUnits) {
  DAZOMessage msg;
  msg.SetVariable(1, "\xC3\xA9\xF0\x9F\x98\x80");  // e-acute + U+1F600 = 3 units
  std::vector<BYTE> wire = WireBytes(msg);
  ASSERT_EQ(wire.size(), 16u + 24u);
  // Bytes 24 to 27 are the length field, after the 16-byte header and the record's 8 bytes of id
  // and type. It holds 6 for 3 units, and the UTF-16 units follow big-endian. The record is 8 + 4
  // + 6 = 18 bytes, rounded to 24.
  EXPECT_EQ(std::vector<BYTE>(wire.begin() + 24, wire.begin() + 34),
            (std::vector<BYTE>{0, 0, 0, 6, 0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00}));
}

TEST(Message, BinaryAndInt32Arrays) {
  DAZOMessage msg;
  BYTE blob[] = {1, 2, 3, 4, 5};
  msg.SetVariable(1, blob, sizeof blob);
  BYTE out[8] = {};
  EXPECT_EQ(msg.GetVariableBinary(1, nullptr, 0), 5u);
  // The full stored length 5 is returned even though only 3 bytes are copied; out[3] stays 0.
  EXPECT_EQ(msg.GetVariableBinary(1, out, 3), 5u);
  EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{1, 2, 3, 0}));
  // Null data with length 4 stores 4 zero bytes.
  msg.SetVariable(2, nullptr, 4);
  EXPECT_EQ(msg.GetVariableBinary(2, out, 8), 4u);
  EXPECT_EQ(std::vector<BYTE>(out, out + 4), (std::vector<BYTE>{0, 0, 0, 0}));

  DWORD values[] = {1, 0x01020304, 3, 4, 0xFFFFFFFF};
  // The array is stored as a binary of 4 big-endian bytes per value, 20 in all.
  msg.SetVariableToInt32Array(3, 5, values);
  BYTE raw[20];
  EXPECT_EQ(msg.GetVariableBinary(3, raw, sizeof raw), 20u);
  EXPECT_EQ(std::vector<BYTE>(raw + 4, raw + 8), (std::vector<BYTE>{1, 2, 3, 4}));  // big-endian
  DWORD two[3] = {0, 0, 0xAAAAAAAA};
  // Returns the stored count 5 but writes only the 2 requested values; the third slot keeps its
  // marker.
  EXPECT_EQ(msg.GetVariableInt32Array(3, 2, two), 5u);
  EXPECT_EQ(two[0], 1u);
  EXPECT_EQ(two[1], 0x01020304u);
  EXPECT_EQ(two[2], 0xAAAAAAAAu);
  EXPECT_EQ(msg.GetVariableInt32Array(4, 2, two), 0u);
  // 2^30 values would need a length field of 2^32 bytes: nothing is stored (and nothing read).
  msg.SetVariableToInt32Array(6, 0x40000000u, values);
  EXPECT_FALSE(msg.IsVariableExist(6));
}

class MessageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test its own file: ctest runs the tests of this fixture at the same time.
    path_ = ::testing::TempDir() + "zivozazor_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(getpid());
    std::FILE *f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // 70000 bytes is more than 16 bits can count. The pattern i*7 changes on every byte, so a
    // shifted read fails the check.
    for (int i = 0; i < 70000; i++) std::fputc(i * 7 & 0xFF, f);
    std::fclose(f);
  }
  // TearDown runs even after a failed assertion, so the file is removed.
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
};

TEST_F(MessageFile, ReadsWholeFile) {
  DAZOMessage msg;
  msg.SetVariable(1, DWORD{5});
  // The file replaces the existing DWORD variable 1 with a binary one.
  EXPECT_TRUE(msg.SetVariableFromFile(1, path_.c_str()));
  std::vector<BYTE> data(70000);
  EXPECT_EQ(msg.GetVariableBinary(1, data.data(), 70000), 70000u);
  for (int i = 0; i < 70000; i++) ASSERT_EQ(data[i], i * 7 & 0xFF) << i;
}

TEST_F(MessageFile, UnopenableOrDirectoryLeavesMessageUnchanged) {
  DAZOMessage msg;
  msg.SetVariable(1, DWORD{5});
  std::vector<BYTE> before = WireBytes(msg);
  EXPECT_FALSE(msg.SetVariableFromFile(1, (path_ + ".missing").c_str()));
  // Opening a directory fails like a missing file, and neither call may add or change a variable.
  EXPECT_FALSE(msg.SetVariableFromFile(2, ZIVOZAZOR_BINARY_DIR));
  EXPECT_EQ(WireBytes(msg), before);
}

// A file of 4 GiB does not fit a binary variable's length field; a sparse file costs no disk.
TEST_F(MessageFile, FileOfFourGiBIsRefused) {
  // truncate extends the file sparsely to 2^32 bytes; the test is skipped where the filesystem
  // refuses.
  if (truncate(path_.c_str(), 0x100000000LL) != 0) GTEST_SKIP() << "no sparse 4 GiB file here";
  DAZOMessage msg;
  EXPECT_FALSE(msg.SetVariableFromFile(1, path_.c_str()));
  EXPECT_FALSE(msg.IsVariableExist(1));
}

// Beyond a few dozen variables lookups go through an index: replacement, type matching and the
// first-of-duplicates rule must behave exactly as with a linear search.
TEST(Message, ManyVariablesBehaveAsFew) {
  DAZOMessage msg;
  // i is a DWORD, so each id that is a multiple of 3 gets an int32 record; every 7th is then
  // replaced by an int64. The ids i*3+1 are never set.
  for (DWORD i = 0; i < 5000; i++) msg.SetVariable(i * 3, i);
  for (DWORD i = 0; i < 5000; i += 7) msg.SetVariable(i * 3, QWORD{i});
  for (DWORD i = 0; i < 5000; i++) {
    if (i % 7 == 0) {
      ASSERT_EQ(msg.GetVariableLong(i * 3), 0u);
      ASSERT_EQ(msg.GetVariableInt64(i * 3), i);
    } else {
      ASSERT_EQ(msg.GetVariableLong(i * 3), i);
    }
    ASSERT_FALSE(msg.IsVariableExist(i * 3 + 1));
  }
  std::vector<BYTE> wire = WireBytes(msg);
  DAZOMessage parsed(reinterpret_cast<DAZO_MESSAGE *>(wire.data()), 2);
  // Parsing and reserialising the large message must give the same bytes, so replacements stayed
  // in place.
  EXPECT_EQ(WireBytes(parsed), wire);  // order kept: replaced variables stayed in place
  msg.DeleteAllVariables();
  EXPECT_FALSE(msg.IsVariableExist(0));
  // After DeleteAllVariables only the 16-byte header remains.
  EXPECT_EQ(WireBytes(msg).size(), 16u);
}

TEST(MessageCodec, BswapHelpers) {
  EXPECT_EQ(__bswap_64(0x0102030405060708ull), 0x0807060504030201ull);
  double one = 1.0;  // 3F F0 00 .. 00
  double swapped = __bswap_double(one);
  BYTE bytes[8];
  std::memcpy(bytes, &swapped, 8);
  BYTE host[8];
  std::memcpy(host, &one, 8);
  EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 8), std::vector<BYTE>(std::rbegin(host), std::rend(host)));
  // Swapping twice restores the double, so the helper is its own inverse.
  EXPECT_EQ(__bswap_double(swapped), 1.0);
  WCHAR text[] = {0x0061, 0x1234, 0xFF00, 0};
  // Each 16-bit unit is swapped in place up to the terminating zero, which stays zero.
  __bswap_wstr(text);
  EXPECT_EQ(text[0], 0x6100);
  EXPECT_EQ(text[1], 0x3412);
  EXPECT_EQ(text[2], 0x00FF);
  EXPECT_EQ(text[3], 0);
}

}  // namespace
