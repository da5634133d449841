// Base64 text from files and peers. Decoding never writes past the capacity it is given, what it accepts
// encodes back to text that decodes to the same bytes, and any bytes survive encoding and decoding.
#include <zivozazor/util.h>

#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

namespace {

void DecodeIntoCapacity(const char *text, unsigned int length, unsigned int capacity) {
  std::unique_ptr<char[]> out(new char[capacity + 1]);
  out[capacity] = '\x5A';  // a guard byte: ASan cannot see a write inside the block
  unsigned int stored = capacity;
  base64_decode(text, length, out.get(), &stored);
  FUZZ_CHECK(stored <= capacity);
  FUZZ_CHECK(out[capacity] == '\x5A');
}

void RoundTrip(const char *bytes, unsigned int length) {
  char *text = nullptr;
  unsigned int textLength = base64_encode_alloc(bytes, length, &text);
  FUZZ_CHECK(text != nullptr && textLength == (length + 2) / 3 * 4 && std::strlen(text) == textLength);
  char *back = nullptr;
  unsigned int backLength = 0;
  FUZZ_CHECK(base64_decode_alloc(text, textLength, &back, &backLength) == 1 && back != nullptr);
  FUZZ_CHECK(backLength == length && std::memcmp(back, bytes, length) == 0);
  std::free(back);

  // A short output stops inside the text and writes nothing past outlen.
  unsigned int outlen = length % (textLength + 2);
  std::unique_ptr<char[]> cut(new char[outlen + 1]);
  base64_encode(bytes, length, cut.get(), outlen);
  FUZZ_CHECK(std::memcmp(cut.get(), text, outlen < textLength ? outlen : textLength) == 0);
  std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  auto length = static_cast<unsigned int>(size);
  std::unique_ptr<char[]> text(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(text.get(), data, size);

  DecodeIntoCapacity(text.get(), length, 3 * (length / 4) + 3);
  DecodeIntoCapacity(text.get(), length, size > 0 ? data[0] % 8 : 0);

  char *decoded = nullptr;
  unsigned int decodedLength = 0;
  int valid = base64_decode_alloc(text.get(), length, &decoded, &decodedLength);
  FUZZ_CHECK((valid == 1) == (decoded != nullptr));
  if (decoded != nullptr) {
    FUZZ_CHECK(decodedLength <= 3 * (length / 4) + 2);
    RoundTrip(decoded, decodedLength);
    std::free(decoded);
  }
  RoundTrip(text.get(), length);
  if (size > 0) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    FUZZ_CHECK(isbase64(static_cast<char>(data[0])) == (std::memchr(kAlphabet, data[0], 64) != nullptr ? 1 : 0));
  }
  return 0;
}
