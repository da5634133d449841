// Base64 text of binary data (RFC 4648 alphabet, '=' padding, no line breaks).
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zivozazor/util.h>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int AlphabetValue(unsigned char ch) {
  for (int i = 0; i < 64; i++) {
    if (static_cast<unsigned char>(kAlphabet[i]) == ch) return i;
  }
  return -1;
}

constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> table{};
  for (int i = 0; i < 256; i++) table[i] = static_cast<signed char>(AlphabetValue(static_cast<unsigned char>(i)));
  return table;
}

// Two output characters per 12 input bits halve the look-ups of the bulk encoder.
constexpr std::array<char, 8192> MakePairTable() {
  std::array<char, 8192> table{};
  for (int i = 0; i < 4096; i++) {
    table[2 * i] = kAlphabet[i >> 6];
    table[2 * i + 1] = kAlphabet[i & 0x3F];
  }
  return table;
}

// Each character's value already shifted into its place of the 24-bit group; invalid characters carry
// bit 31 so that one test of the OR of four look-ups rejects the whole group.
constexpr uint32_t kInvalid = 0x80000000u;
constexpr std::array<uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<uint32_t, 256> table{};
  for (int i = 0; i < 256; i++) {
    int v = AlphabetValue(static_cast<unsigned char>(i));
    table[i] = v < 0 ? kInvalid : static_cast<uint32_t>(v) << shift;
  }
  return table;
}

constexpr std::array<signed char, 256> kDecode = MakeDecodeTable();
constexpr std::array<char, 8192> kPairs = MakePairTable();
constexpr std::array<uint32_t, 256> kShift18 = MakeShiftedTable(18);
constexpr std::array<uint32_t, 256> kShift12 = MakeShiftedTable(12);
constexpr std::array<uint32_t, 256> kShift6 = MakeShiftedTable(6);
constexpr std::array<uint32_t, 256> kShift0 = MakeShiftedTable(0);

inline unsigned Byte(const char *p) { return static_cast<unsigned char>(*p); }
inline int Value(char ch) { return kDecode[static_cast<unsigned char>(ch)]; }

// Whole groups of three bytes while the output has room for all four characters.
void EncodeBulk(const char *&in, unsigned int &inlen, char *&out, unsigned int &outlen) {
  while (inlen >= 3 && outlen >= 4) {
    uint32_t group = (Byte(in) << 16) | (Byte(in + 1) << 8) | Byte(in + 2);
    std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (group & 0xFFF)], 2);
    in += 3;
    inlen -= 3;
    out += 4;
    outlen -= 4;
  }
}

// The last, possibly partial group and any group that meets the end of the output, character by character.
void EncodeTail(const char *in, unsigned int inlen, char *out, unsigned int outlen) {
  while (inlen > 0) {
    unsigned b0 = Byte(in), b1 = inlen > 1 ? Byte(in + 1) : 0, b2 = inlen > 2 ? Byte(in + 2) : 0;
    char group[4] = {kAlphabet[b0 >> 2], kAlphabet[((b0 << 4) + (b1 >> 4)) & 0x3F],
                     inlen > 1 ? kAlphabet[((b1 << 2) + (b2 >> 6)) & 0x3F] : '=',
                     inlen > 2 ? kAlphabet[b2 & 0x3F] : '='};
    for (char ch : group) {
      if (outlen == 0) return;
      *out++ = ch;
      outlen--;
    }
    unsigned int step = inlen < 3 ? inlen : 3;
    in += step;
    inlen -= step;
  }
  if (outlen > 0) *out = '\0';
}

struct Sink {
  char *out;
  unsigned int capacity;
  unsigned int stored;
  void Put(unsigned value) {
    if (stored < capacity) out[stored] = static_cast<char>(value);
    stored++;  // bytes past the capacity are formed and dropped; the count is capped by the caller
  }
};

// Whole groups of four alphabet characters, short of the last group, while three bytes fit.
void DecodeBulk(const char *&in, unsigned int &inlen, Sink &sink) {
  while (inlen > 4 && sink.capacity - sink.stored >= 3) {
    uint32_t group = kShift18[Byte(in)] | kShift12[Byte(in + 1)] | kShift6[Byte(in + 2)] | kShift0[Byte(in + 3)];
    if (group & kInvalid) return;
    char *out = sink.out + sink.stored;
    out[0] = static_cast<char>(group >> 16);
    out[1] = static_cast<char>(group >> 8);
    out[2] = static_cast<char>(group);
    sink.stored += 3;
    in += 4;
    inlen -= 4;
  }
}

// One group with all the padding and early-end rules; returns false where decoding stops.
bool DecodeGroup(const char *in, unsigned int remaining, Sink &sink) {
  int a = Value(in[0]), b = Value(in[1]);
  if (a < 0 || b < 0) return false;
  sink.Put(((a << 2) | (b >> 4)) & 0xFF);
  if (remaining == 2) return false;
  if (in[2] == '=') return remaining == 4 && in[3] == '=';
  int c = Value(in[2]);
  if (c < 0) return false;
  sink.Put(((b << 4) & 0xF0) | (c >> 2));
  if (remaining == 3) return false;
  if (in[3] == '=') return remaining == 4;
  int d = Value(in[3]);
  if (d < 0) return false;
  sink.Put(((c << 6) & 0xC0) | d);
  return true;
}

}  // namespace

void base64_encode(const char *in, unsigned int inlen, char *out, unsigned int outlen) {
  EncodeBulk(in, inlen, out, outlen);
  EncodeTail(in, inlen, out, outlen);
}

unsigned int base64_encode_alloc(const char *in, unsigned int inlen, char **out) {
  uint64_t length = 4 * ((static_cast<uint64_t>(inlen) + 2) / 3);
  if (length + 1 > UINT_MAX) {
    *out = nullptr;
    return 0;
  }
  auto size = static_cast<unsigned int>(length + 1);
  *out = static_cast<char *>(std::malloc(size));
  if (*out == nullptr) return size;
  base64_encode(in, inlen, *out, size);
  return size - 1;
}

int isbase64(char ch) { return Value(ch) >= 0 ? 1 : 0; }

int base64_decode(const char *in, unsigned int inlen, char *out, unsigned int *outlen) {
  Sink sink{out, *outlen, 0};
  DecodeBulk(in, inlen, sink);
  bool valid = true;
  for (; inlen >= 2; in += 4, inlen -= 4) {
    if (!DecodeGroup(in, inlen, sink)) {
      valid = false;
      break;
    }
    if (inlen <= 4) {
      inlen = 0;
      break;
    }
  }
  *outlen = sink.stored < sink.capacity ? sink.stored : sink.capacity;
  return valid && inlen == 0 ? 1 : 0;
}

int base64_decode_alloc(const char *in, unsigned int inlen, char **out, unsigned int *outlen) {
  unsigned int size = 3 * (inlen / 4) + 2;
  *out = static_cast<char *>(std::malloc(size));
  if (*out == nullptr) return 1;
  if (!base64_decode(in, inlen, *out, &size)) {
    std::free(*out);
    *out = nullptr;
    return 0;
  }
  if (outlen != nullptr) *outlen = size;
  return 1;
}
