// Helpers shared by the fuzz targets: exact-size copies of the input, so that AddressSanitizer sees a read
// one byte past what the fuzzer gave, and a check that stops the run the way a crash does.
#ifndef ZIVOZAZOR_FUZZ_SUPPORT_H
#define ZIVOZAZOR_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// A property the target states about the code under test; a violation is a finding like a crash.
#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

namespace fuzz {

// size bytes and a terminator in a block of exactly that size; text stops at an embedded zero byte.
inline std::unique_ptr<char[]> Text(const uint8_t *data, size_t size) {
  std::unique_ptr<char[]> text(new char[size + 1]);
  if (size > 0) std::memcpy(text.get(), data, size);
  text[size] = '\0';
  return text;
}

// The input cut in two at the first separator byte (dropped); without one, all of it is the first part.
struct Halves {
  std::unique_ptr<char[]> first, second;
};

inline Halves Split(const uint8_t *data, size_t size, uint8_t separator) {
  const void *at = size > 0 ? std::memchr(data, separator, size) : nullptr;
  size_t cut = at != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(at) - data) : size;
  size_t rest = cut < size ? cut + 1 : size;
  return {Text(data, cut), Text(data + rest, size - rest)};
}

}  // namespace fuzz

#endif
