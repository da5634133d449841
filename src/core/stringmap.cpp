#include <cstdlib>
#include <cstring>

#include <zivozazor/core.h>

#include "core/stringlist_text.h"
#include "util/numconv.h"

using zivozazor::detail::AsciiToUpper;
using zivozazor::detail::CopyText;

namespace {

const DWORD kNotFound = 0xFFFFFFFF;

bool SameKey(const char *a, const char *b) {
  for (; *a != 0 && AsciiToUpper(*a) == AsciiToUpper(*b); ++a, ++b) {
  }
  return AsciiToUpper(*a) == AsciiToUpper(*b);
}

char **Resize(char **array, DWORD n) { return static_cast<char **>(std::realloc(array, n * sizeof(char *))); }

}  // namespace

StringMap::StringMap() : size(0), keys(nullptr), values(nullptr) {}

StringMap::StringMap(const StringMap &src) : size(0), keys(nullptr), values(nullptr) { copyFrom(src); }

StringMap &StringMap::operator=(const StringMap &src) {
  if (this != &src) {
    clear();
    copyFrom(src);
  }
  return *this;
}

StringMap::~StringMap() { clear(); }

void StringMap::copyFrom(const StringMap &src) {
  if (src.size == 0) return;
  keys = Resize(nullptr, src.size);
  values = Resize(nullptr, src.size);
  for (DWORD i = 0; i < src.size; ++i) {
    keys[i] = CopyText(src.keys[i]);
    values[i] = CopyText(src.values[i]);
  }
  size = src.size;
}

void StringMap::clear() {
  for (DWORD i = 0; i < size; ++i) {
    std::free(keys[i]);
    std::free(values[i]);
  }
  std::free(keys);
  std::free(values);
  keys = values = nullptr;
  size = 0;
}

DWORD StringMap::find(const char *key) const {
  if (key == nullptr) return kNotFound;
  for (DWORD i = 0; i < size; ++i) {
    if (keys[i] != nullptr && SameKey(keys[i], key)) return i;
  }
  return kNotFound;
}

void StringMap::append(char *key, char *value) {
  keys = Resize(keys, size + 1);
  values = Resize(values, size + 1);
  keys[size] = key;
  values[size] = value;
  ++size;
}

void StringMap::set(const char *key, const char *value) {
  if (key == nullptr) return;
  DWORD i = find(key);
  if (i == kNotFound) {
    append(CopyText(key), CopyText(value));
  } else {
    std::free(values[i]);
    values[i] = CopyText(value);
  }
}

void StringMap::setPreallocated(char *key, char *value) {
  DWORD i = find(key);
  if (key == nullptr) {
    std::free(value);
  } else if (i == kNotFound) {
    append(key, value);
  } else {
    std::free(key);
    std::free(values[i]);
    values[i] = value;
  }
}

const char *StringMap::get(const char *key) const {
  DWORD i = find(key);
  return (i == kNotFound) ? nullptr : values[i];
}

void StringMap::remove(const char *key) {
  DWORD i = find(key);
  if (i == kNotFound) return;
  std::free(keys[i]);
  std::free(values[i]);
  size_t later = (size - i - 1) * sizeof(char *);
  std::memmove(keys + i, keys + i + 1, later);
  std::memmove(values + i, values + i + 1, later);
  --size;
}

const char *StringMap::getKeyByIndex(DWORD index) const {
  if (index >= size) return nullptr;
  return keys[index] != nullptr ? keys[index] : "";
}

const char *StringMap::getValueByIndex(DWORD index) const {
  if (index >= size) return nullptr;
  return values[index] != nullptr ? values[index] : "";
}
