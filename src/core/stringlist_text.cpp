/*
 * Makes the malloc texts that the string list and the table store: plain copies of texts and the
 * decimal texts of numbers.
 */
#include "core/stringlist_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zivozazor::detail {

namespace {

template <typename T>
char *Format(const char *format, T value) {
  // A first snprintf with no buffer measures the text, so the block is exactly length + 1 bytes;
  // for example, 42 measures 2 and gets a 3-byte block.
  int length = std::snprintf(nullptr, 0, format, value);
  // An error from snprintf gives an empty text rather than null, so callers see null only when
  // memory runs out.
  if (length < 0) return CopyText("");
  char *text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
  if (text == nullptr) return nullptr;
  std::snprintf(text, static_cast<size_t>(length) + 1, format, value);
  return text;
}

}  // namespace

char *CopyText(const char *text) {
  if (text == nullptr) return nullptr;
  size_t size = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

char *NumberText(LONG value) { return Format("%" PRId32, value); }
char *NumberText(DWORD value) { return Format("%" PRIu32, value); }
char *NumberText(INT64 value) { return Format("%" PRId64, value); }
char *NumberText(QWORD value) { return Format("%" PRIu64, value); }
char *NumberText(double value) { return Format("%f", value); }

}  // namespace zivozazor::detail
