// AgentGetParameterArg on fuzzer-chosen parameter text. Input: one byte of index (signed, so that 0 and
// negative indexes come up), one byte of buffer size (0 to 255), then the parameter text. The argument
// buffer is a block of exactly that size, so that a write beyond it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <zivozazor/platform.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int index = static_cast<int8_t>(data[0]);
  const int maxSize = data[1];
  std::string param(reinterpret_cast<const char *>(data + 2), size - 2);
  char *arg = static_cast<char *>(std::malloc(maxSize > 0 ? static_cast<size_t>(maxSize) : 1));
  if (arg == nullptr) return 0;
  std::memset(arg, 'X', maxSize > 0 ? static_cast<size_t>(maxSize) : 1);
  BOOL ok = AgentGetParameterArg(param.c_str(), index, arg, maxSize);
  if (maxSize < 1) {
    if (ok) std::abort();  // nothing can be written into a buffer of no size
  } else {
    const size_t length = strnlen(arg, static_cast<size_t>(maxSize));
    if (length >= static_cast<size_t>(maxSize)) std::abort();  // unterminated
    if (ok && length > 0 && (arg[0] == ' ' || arg[0] == '\t' || arg[length - 1] == ' ' || arg[length - 1] == '\t'))
      std::abort();  // a success is stripped
    if (ok && index < 1 && length != 0) std::abort();  // no argument has an index below 1
  }
  std::free(arg);
  return 0;
}
