#include <zivozazor/core.h>
#include <zivozazor/util.h>

#include "util/strings.h"
#include "util/utf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/memory.h"

using zivozazor::detail::PointsInto;

namespace {

char *DupBlock(const char *src, size_t size) {
  char *block = static_cast<char *>(std::malloc(size));
  if (block != nullptr) std::memcpy(block, src, size);
  return block;
}

// The length a string reaches by growing by extra bytes, or false when that passes the 32-bit field.
bool GrownLength(DWORD length, size_t extra, DWORD *grown) {
  if (extra > 0xFFFFFFFFu - length) return false;
  *grown = static_cast<DWORD>(length + extra);
  return true;
}

}  // namespace

String::String() : buffer(nullptr), length(1) {}

String::String(const String &src)
    : buffer(src.buffer ? DupBlock(src.buffer, src.length) : nullptr), length(buffer ? src.length : 1) {}

String::String(const char *text)
    : buffer(text ? DupBlock(text, std::strlen(text) + 1) : nullptr),
      length(buffer ? static_cast<DWORD>(std::strlen(text) + 1) : 1) {}

String::~String() { std::free(buffer); }

const String &String::operator=(const char *text) {
  if (!text) text = "";
  // Copy before freeing: text may be the string's own buffer or lie inside it.
  size_t size = std::strlen(text) + 1;
  char *copy = DupBlock(text, size);
  if (copy == nullptr) return *this;
  std::free(buffer);
  buffer = copy;
  length = static_cast<DWORD>(size);
  return *this;
}

const String &String::operator=(const String &src) {
  if (this == &src) return *this;
  char *copy = src.buffer ? DupBlock(src.buffer, src.length) : nullptr;
  if (src.buffer && copy == nullptr) return *this;
  std::free(buffer);
  buffer = copy;
  length = src.length;
  return *this;
}

const String &String::operator+=(const char *text) {
  if (text) addString(text, static_cast<DWORD>(std::strlen(text)));
  return *this;
}

void String::addString(const char *data, DWORD len) {
  // realloc may move the block, so data that lies in it is found again by its offset.
  bool own = PointsInto(data, buffer, length);
  size_t offset = own ? static_cast<size_t>(data - buffer) : 0;
  size_t oldSize = length - 1;
  DWORD grownLength;
  if (!GrownLength(length, len, &grownLength) || !zivozazor::detail::GrowArray(&buffer, grownLength)) return;
  if (len > 0) std::memmove(buffer + oldSize, own ? buffer + offset : data, len);
  length = grownLength;
  buffer[length - 1] = '\0';
}

void String::addMultiByteString(const char *data, DWORD len, int /*codePage*/) { addString(data, len); }

void String::addWideCharString(const WCHAR *text, DWORD len) {
  size_t bytes = zivozazor::detail::Utf16ToUtf8Length(text, len);
  DWORD grownLength;
  if (!GrownLength(length, bytes, &grownLength) || !zivozazor::detail::GrowArray(&buffer, grownLength)) return;
  zivozazor::detail::Utf16ToUtf8(text, len, buffer + length - 1, bytes);
  length = grownLength;
  buffer[length - 1] = '\0';
}

void String::addFormattedString(const char *format, ...) {
  va_list args;
  va_start(args, format);
  addFormattedStringV(format, args);
  va_end(args);
}

void String::addFormattedStringV(const char *format, va_list args) {
  // Measure first and format into a block of the exact size: no cut, whatever the arguments hold.
  va_list measure;
  va_copy(measure, args);
  int needed = format ? std::vsnprintf(nullptr, 0, format, measure) : -1;
  va_end(measure);
  if (needed < 0) return;
  char *text = static_cast<char *>(std::malloc(static_cast<size_t>(needed) + 1));
  if (text == nullptr) return;
  std::vsnprintf(text, static_cast<size_t>(needed) + 1, format, args);
  addString(text, static_cast<DWORD>(needed));
  std::free(text);
}

void String::addDynamicString(char *text) {
  if (!text) return;
  // The string's own buffer is appended to itself, never freed from under it.
  bool own = PointsInto(text, buffer, length);
  *this += text;
  if (!own) std::free(text);
}

void String::escapeCharacter(int ch, int esc) {
  if (!buffer) return;
  size_t len = length - 1;
  size_t count = 0;
  for (size_t i = 0; i < len; ++i) {
    // Compared as the caller's char promotes (signed on x86, unsigned on arm64 and s390x): a char passed in
    // matches itself on every processor, as NumChars does.
    if (buffer[i] == ch) ++count;
  }
  if (count == 0) return;
  // Fill from the end so every byte moves once.
  DWORD grownLength;
  if (!GrownLength(length, count, &grownLength)) return;
  char *grown = buffer;
  if (!zivozazor::detail::GrowArray(&grown, grownLength)) return;
  grown[len + count] = '\0';
  for (size_t r = len, w = len + count; r > 0;) {
    char c = grown[--r];
    grown[--w] = c;
    if (c == ch) grown[--w] = static_cast<char>(esc);
  }
  buffer = grown;
  length = static_cast<DWORD>(len + count + 1);
}

void String::setBuffer(char *text) {
  if (text != buffer) std::free(buffer);
  buffer = text;
  length = text ? static_cast<DWORD>(std::strlen(text) + 1) : 1;
}

void String::translate(const char *from, const char *to) {
  if (!buffer || !from || !to) return;
  size_t len = length - 1, flen = std::strlen(from), tlen = std::strlen(to);
  if (flen == 0 || len < flen) return;
  // Patterns that live in the buffer would be overwritten or freed while they are still read.
  std::string fromCopy, toCopy;
  try {
    if (PointsInto(from, buffer, length)) from = (fromCopy = from).c_str();
    if (PointsInto(to, buffer, length)) to = (toCopy = to).c_str();
  } catch (const std::bad_alloc &) {
    return;
  }
  if (tlen <= flen) {
    len = zivozazor::detail::ReplaceAll(buffer, buffer, len, from, flen, to, tlen);
  } else {
    size_t count = zivozazor::detail::CountOccurrences(buffer, len, from, flen);
    if (count == 0) return;
    size_t grownSize = len + count * (tlen - flen) + 1;  // count <= len / flen keeps this in range
    DWORD grownLength;
    if (!GrownLength(0, grownSize, &grownLength)) return;
    char *grown = static_cast<char *>(std::malloc(grownSize));
    if (grown == nullptr) return;
    len = zivozazor::detail::ReplaceAll(grown, buffer, len, from, flen, to, tlen);
    std::free(buffer);
    buffer = grown;
  }
  buffer[len] = '\0';
  length = static_cast<DWORD>(len + 1);
}

char *String::subStr(int start, int len, char *out) {
  size_t size = length - 1;
  size_t count = 0;
  if (start >= 0 && static_cast<size_t>(start) < size) {
    size_t avail = size - static_cast<size_t>(start);
    count = (len < 0 || static_cast<size_t>(len) >= avail) ? avail : static_cast<size_t>(len);
  }
  if (!out) out = static_cast<char *>(std::malloc(count + 1));
  if (!out) return nullptr;
  if (count > 0) std::memmove(out, buffer + start, count);
  out[count] = '\0';
  return out;
}

char *String::subStr(int start, int len) { return subStr(start, len, nullptr); }

int String::find(const char *sub, int start) const {
  size_t size = length - 1;
  if (!buffer || !sub || start < 0 || static_cast<size_t>(start) >= size) return npos;
  size_t sublen = std::strlen(sub);
  for (size_t p = static_cast<size_t>(start); p + sublen <= size; ++p) {
    bool continuation = (static_cast<unsigned char>(buffer[p]) & 0xC0) == 0x80;
    if (!continuation && std::memcmp(buffer + p, sub, sublen) == 0) return static_cast<int>(p);
  }
  return npos;
}

void String::trim() {
  if (!buffer) return;
  Trim(buffer);
  length = static_cast<DWORD>(std::strlen(buffer) + 1);
}

void String::shrink(int count) {
  if (length <= 1) return;
  DWORD n = static_cast<DWORD>(count);
  length = (n >= length - 1) ? 1 : length - n;
  if (buffer) buffer[length - 1] = '\0';
}

String::operator const char *() const { return buffer ? buffer : ""; }

String EscapeStringForXML2(const char *str, int length) {
  String result;
  result.setBuffer(EscapeStringForXML(str, length));
  return result;
}
