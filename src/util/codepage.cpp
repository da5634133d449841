// The process code page is UTF-8, so the multi-byte and the UTF-8 conversions are one and the same.
#include <zivozazor/util.h>

#include <cstdlib>
#include <cstring>

#include "util/utf.h"

namespace {

using zivozazor::detail::Utf16Length;
using zivozazor::detail::Utf16ToUtf8;
using zivozazor::detail::Utf16ToUtf8Length;
using zivozazor::detail::Utf8ToUtf16;
using zivozazor::detail::Utf8ToUtf16Length;

// Sized by the conversion itself: one unit per byte (or one byte per unit) would cut texts short.
WCHAR *WideFromUtf8(const char *src) {
  if (src == nullptr) return nullptr;
  size_t len = strlen(src);
  size_t units = Utf8ToUtf16Length(src, len);
  auto *out = static_cast<WCHAR *>(malloc((units + 1) * sizeof(WCHAR)));
  if (out == nullptr) return nullptr;
  out[Utf8ToUtf16(src, len, out)] = 0;
  return out;
}

char *Utf8FromWide(const WCHAR *src) {
  if (src == nullptr) return nullptr;
  size_t units = Utf16Length(src);
  size_t bytes = Utf16ToUtf8Length(src, units);
  auto *out = static_cast<char *>(malloc(bytes + 1));
  if (out == nullptr) return nullptr;
  out[Utf16ToUtf8(src, units, out, bytes)] = 0;
  return out;
}

}  // namespace

WCHAR *WideStringFromMBString(const char *src) { return WideFromUtf8(src); }

WCHAR *WideStringFromUTF8String(const char *src) { return WideFromUtf8(src); }

char *MBStringFromWideString(const WCHAR *src) { return Utf8FromWide(src); }

char *UTF8StringFromWideString(const WCHAR *src) { return Utf8FromWide(src); }
