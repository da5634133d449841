// Base64 text: RFC 4648 vectors, the buffer-capacity rules of the encoder, and what the decoder stores and
// reports for invalid, unpadded and oversized input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zivozazor/util.h>

namespace {

// The 64 characters in order of their 6-bit value, so an index into this array is the encoded
// value. Both the reference encoder and the isbase64 check use it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The returned length must equal strlen, which shows that the allocated text is terminated and
// that the count leaves out the terminator.
std::string Encode(const std::string &in) {
  char *out = nullptr;
  unsigned int length = base64_encode_alloc(in.data(), static_cast<unsigned int>(in.size()), &out);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(std::strlen(out), length);
  std::string text(out, length);
  std::free(out);
  return text;
}

struct Decoded {
  int result;
  std::string bytes;
};

// `length` carries the capacity in and the stored byte count out. The 0x7f guard byte just past
// the capacity catches any write beyond it.
Decoded Decode(const std::string &in, unsigned int capacity = 1024) {
  std::vector<char> out(capacity + 1, '\x7f');  // one guard byte past the capacity
  unsigned int length = capacity;
  int result = base64_decode(in.data(), static_cast<unsigned int>(in.size()), out.data(), &length);
  EXPECT_EQ(out[capacity], '\x7f') << "wrote past the capacity for \"" << in << "\"";
  return {result, std::string(out.data(), length)};
}

// The three-bytes-to-four-characters rule as written in RFC 4648, one bit at a time.
std::string ReferenceEncode(const std::string &in) {
  std::string text;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Bytes in this group, from 1 to 3. Only the last group can be short.
    size_t n = in.size() - i < 3 ? in.size() - i : 3;
    unsigned bits = 0;
    // Packs the group into 24 bits, filling missing bytes with zero bits.
    for (size_t k = 0; k < 3; k++) bits = (bits << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0);
    // A group of n bytes emits n+1 characters and pads to four with '=', so n=1 gives two
    // characters plus "==", and n=2 gives three plus "=".
    for (size_t k = 0; k < 4; k++) text += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  return text;
}

TEST(Base64, Rfc4648Vectors) {
  const char *rows[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto &row : rows) {
    EXPECT_EQ(Encode(row[0]), row[1]);
    Decoded d = Decode(row[1]);
    EXPECT_EQ(d.result, 1) << row[1];
    EXPECT_EQ(d.bytes, row[0]);
  }
}

TEST(Base64, RoundTripOfEveryByteValueAtManyLengths) {
  std::string data;
  // Because 151 is odd, the multiplier is coprime with 256, so every run of 256 consecutive i
  // yields all 256 byte values. Lengths 0 to 400 then cover every remainder modulo 3.
  for (int i = 0; i < 400; i++) data += static_cast<char>((i * 151 + 17) & 0xFF);
  for (size_t n = 0; n <= data.size(); n++) {
    std::string in = data.substr(0, n);
    std::string text = Encode(in);
    ASSERT_EQ(text, ReferenceEncode(in)) << "length " << n;
    Decoded d = Decode(text);
    ASSERT_EQ(d.result, 1) << "length " << n;
    ASSERT_EQ(d.bytes, in) << "length " << n;
  }
}

// The capacity counts the terminator. For "foobar", which encodes to 8 characters, capacity 8
// writes all of them but no terminator, 9 or more adds it, and smaller capacities stop mid-text
// with nothing after.
TEST(Base64, EncodeStopsAtTheCapacity) {
  struct Row {
    unsigned int capacity;
    const char *written;
    bool terminated;
  } rows[] = {
      {0, "", false},   {3, "Zm9", false}, {6, "Zm9vYm", false}, {8, "Zm9vYmFy", false}, {9, "Zm9vYmFy", true},
      {12, "Zm9vYmFy", true},
  };
  for (const Row &r : rows) {
    char out[16];
    std::memset(out, '#', sizeof(out));
    base64_encode("foobar", 6, out, r.capacity);
    size_t n = std::strlen(r.written);
    EXPECT_EQ(std::string(out, n), r.written) << "capacity " << r.capacity;
    EXPECT_EQ(out[n], r.terminated ? '\0' : '#') << "capacity " << r.capacity;
  }
  char out[4];
  std::memset(out, '#', sizeof(out));
  // "f" encodes to "Zg==". With room for only 3 bytes, "Zg=" is written and the fourth byte keeps
  // its '#'.
  base64_encode("f", 1, out, 3);  // a partial group cut inside its padding
  EXPECT_EQ(std::string(out, 4), "Zg=#");
}

TEST(Base64, EncodeAllocOfEmptyInputIsJustTheTerminator) {
  char *out = nullptr;
  EXPECT_EQ(base64_encode_alloc("", 0, &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], '\0');
  std::free(out);
}

// Complete groups before the first invalid character stay stored. An unpadded final group stores
// what it forms but gives 0, as "QQ" stores one byte. Padding is accepted only at the very end, so
// anything after it, including a trailing newline, makes the result 0 while earlier bytes are
// kept.
TEST(Base64, DecodeStopsAtTheFirstInvalidCharacterKeepingEarlierBytes) {
  struct Row {
    const char *text;
    int result;
    const char *bytes;
  } rows[] = {
      {"", 1, ""},
      {"Q", 0, ""},               // one character forms nothing
      {"QQ", 0, "A"},             // unpadded last groups store what they form
      {"QUI", 0, "AB"},
      {"Zm9vY", 0, "foo"},
      {"QQ==", 1, "A"},
      {"QUI=", 1, "AB"},
      {"QQ==QUJD", 0, "A"},       // padding only in the last group
      {"QUI=QUJD", 0, "AB"},
      {"Q===", 0, ""},
      {"QQ=A", 0, "A"},
      {"Zm9vYg=", 0, "foob"},
      {"Zm9v YmFy", 0, "foo"},     // whitespace is not skipped
      {"Zm9vYmFy\n", 0, "foobar"},
      {"Zm9v!mFy", 0, "foo"},
      {"Zm9vY!Fy", 0, "foo"},
      {"Zm9vYm!y", 0, "foob"},
      {"Zm9vYmF!", 0, "fooba"},
      {"Zm9vYmF\xff", 0, "fooba"},  // bytes above 0x7F are not letters
      {"Zm9vYmFy====", 0, "foobar"},
  };
  for (const Row &r : rows) {
    Decoded d = Decode(r.text);
    EXPECT_EQ(d.result, r.result) << r.text;
    EXPECT_EQ(d.bytes, r.bytes) << r.text;
  }
}

TEST(Base64, DecodeOfLineBrokenTextStopsAtTheBreak) {
  std::string data;
  for (int i = 0; i < 100; i++) data += static_cast<char>(i);
  std::string text = Encode(data);
  // 76 characters are 19 groups of four, so the newline falls on a group boundary and the 19
  // groups before it decode to 57 bytes.
  text.insert(76, "\n");
  Decoded d = Decode(text);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.bytes, data.substr(0, 57));  // the 19 groups before the break
}

// The capacity limits only what is stored. Valid text into 2 bytes still gives 1 with "fo", and an
// invalid character past the stored prefix still gives 0.
TEST(Base64, DecodeIntoASmallBufferStoresThePrefixAndJudgesOnlyTheInput) {
  struct Row {
    const char *text;
    unsigned int capacity;
    int result;
    const char *bytes;
  } rows[] = {
      {"Zm9vYmFy", 0, 1, ""},   {"Zm9vYmFy", 2, 1, "fo"}, {"Zm9vYmFy", 4, 1, "foob"},
      {"Zm9vYmE=", 4, 1, "foob"}, {"Zm9vYm!y", 2, 0, "fo"}, {"Zm9vYm!y", 3, 0, "foo"},
  };
  for (const Row &r : rows) {
    Decoded d = Decode(r.text, r.capacity);
    EXPECT_EQ(d.result, r.result) << r.text << " into " << r.capacity;
    EXPECT_EQ(d.bytes, r.bytes) << r.text << " into " << r.capacity;
  }
}

TEST(Base64, DecodeAllocGivesOwnedBytesOrNothing) {
  // A non-null starting value shows that the call really overwrites the pointer, with a buffer on
  // success and null on failure.
  char *out = reinterpret_cast<char *>(1);
  unsigned int length = 99;
  EXPECT_EQ(base64_decode_alloc("Zm9vYmE=", 8, &out, &length), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), "fooba");
  std::free(out);

  EXPECT_EQ(base64_decode_alloc("", 0, &out, nullptr), 1);  // the length is optional
  EXPECT_NE(out, nullptr);
  std::free(out);

  length = 99;
  // On failure nothing is handed back: the pointer becomes null and the length keeps its 99.
  EXPECT_EQ(base64_decode_alloc("Zm9v#mFy", 8, &out, &length), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(length, 99u);
}

TEST(Base64, IsBase64AcceptsExactlyTheAlphabet) {
  for (int ch = 0; ch < 256; ch++) {
    // NUL is excluded explicitly because strchr also finds the string's terminator when searching
    // for 0.
    bool expected = ch != 0 && std::strchr(kAlphabet, ch) != nullptr;
    EXPECT_EQ(isbase64(static_cast<char>(ch)), expected ? 1 : 0) << ch;
  }
}

}  // namespace
