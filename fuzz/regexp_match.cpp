// Regular expressions from configuration matched against text from peers: a flag byte (bit 0: match
// case), the expression (at most 256 bytes are used), a zero byte, the text. Run with -timeout=1 and
// -rss_limit_mb=512: an expression that costs more than that is a finding.
#include <zivozazor/util.h>

#include <cstring>

#include "fuzz_support.h"

namespace {
constexpr size_t kMaxExpression = 256;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  BOOL matchCase = (data[0] & 1) ? TRUE : FALSE;
  fuzz::Halves input = fuzz::Split(data + 1, size - 1, '\0');
  if (std::strlen(input.first.get()) > kMaxExpression) input.first[kMaxExpression] = '\0';
  RegexpMatch(input.second.get(), input.first.get(), matchCase);
  return 0;
}
