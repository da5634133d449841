// Wildcard patterns from configuration matched against text from peers: a flag byte (bit 0: match case),
// the pattern, a zero byte, the text.
#include <zivozazor/util.h>

#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  BOOL matchCase = (data[0] & 1) ? TRUE : FALSE;
  fuzz::Halves input = fuzz::Split(data + 1, size - 1, '\0');
  const char *pattern = input.first.get();
  const char *text = input.second.get();
  MatchString(pattern, text, matchCase);
  // Properties that need no second implementation: a lone star takes anything, and text without
  // wildcards matches itself.
  FUZZ_CHECK(MatchString("*", text, matchCase));
  if (std::strpbrk(text, "*?") == nullptr) FUZZ_CHECK(MatchString(text, text, matchCase));
  return 0;
}
