// The option-string readers, with configuration text as input: the bytes before the first line break name
// the option, the first byte also sizes the buffer, and the rest is the "name=value;..." string. The value
// copied always fits the buffer, terminated, and a miss writes nothing.
#include <zivozazor/util.h>

#include <cstring>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int bufSize = static_cast<int>(data[0] % 40) - 2;  // from -2, which must be harmless, up to 37
  fuzz::Halves input = fuzz::Split(data + 1, size - 1, '\n');
  const char *option = input.first.get();
  const char *optString = input.second.get();

  size_t room = bufSize > 0 ? static_cast<size_t>(bufSize) : 1;
  std::unique_ptr<char[]> buffer(new char[room]);
  std::memset(buffer.get(), 0x7F, room);
  BOOL found = ExtractNamedOptionValue(optString, option, buffer.get(), bufSize);
  if (found && bufSize >= 1) {
    FUZZ_CHECK(std::memchr(buffer.get(), 0, room) != nullptr);
    FUZZ_CHECK(std::strchr(buffer.get(), ';') == nullptr);
  } else {
    for (size_t i = 0; i < room; ++i) FUZZ_CHECK(buffer[i] == 0x7F);
  }
  FUZZ_CHECK(ExtractNamedOptionValue(optString, option, nullptr, 0) == found);

  // Absent, both readers give the default whatever it is.
  BOOL flag = ExtractNamedOptionValueAsBool(optString, option, 7);
  LONG number = ExtractNamedOptionValueAsInt(optString, option, -77);
  if (!found) FUZZ_CHECK(flag == 7 && number == -77);
  else FUZZ_CHECK(flag == TRUE || flag == FALSE);
  return 0;
}
