/*
 * Maps texts to texts in two parallel malloc arrays of keys and values, one slot per entry, with
 * keys matched ASCII case-insensitively by a linear scan in find. set copies its arguments,
 * setPreallocated adopts blocks the caller made, and both either reuse an existing entry or append
 * a new one; append grows both arrays by one slot. Entries stay in insertion order, remove closes
 * a gap by shifting the later entries down, and the index accessors walk the entries in that
 * order. The map owns every key and value, and clear frees them.
 */
#include <cstdlib>
#include <cstring>

#include <zivozazor/core.h>

#include "core/stringlist_text.h"
#include "platform/memory.h"
#include "util/numconv.h"

using zivozazor::detail::AsciiToUpper;
using zivozazor::detail::CopyText;

namespace {

// append never lets size reach this value, so it can never be a real index.
const DWORD kNotFound = 0xFFFFFFFF;

bool SameKey(const char *a, const char *b) {
  // The loop stops at the end of a or at the first differing character, and the final compare is
  // then true only when both ended together: "ab" against "AB" ends on two terminators, while "ab"
  // against "abc" compares a terminator with 'c'.
  for (; *a != 0 && AsciiToUpper(*a) == AsciiToUpper(*b); ++a, ++b) {
  }
  return AsciiToUpper(*a) == AsciiToUpper(*b);
}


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

// Out of memory the copy is empty rather than part of src.
void StringMap::copyFrom(const StringMap &src) {
  for (DWORD i = 0; i < src.size; ++i) {
    char *key = CopyText(src.keys[i]);
    char *value = CopyText(src.values[i]);
    // A null source text copies to null and counts as copied; null from a non-null text means out
    // of memory.
    bool copied = (key != nullptr || src.keys[i] == nullptr) && (value != nullptr || src.values[i] == nullptr);
    if (!copied || !append(key, value)) {
      std::free(key);
      std::free(value);
      clear();
      return;
    }
  }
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

// False, with the map unchanged and the texts still the caller's, when the arrays cannot grow.
bool StringMap::append(char *key, char *value) {
  if (size == 0xFFFFFFFF || !zivozazor::detail::GrowArray(&keys, size_t{size} + 1) ||
      !zivozazor::detail::GrowArray(&values, size_t{size} + 1))
    return false;  // a grown keys array alone is harmless: its extra slot is unused
  keys[size] = key;
  values[size] = value;
  ++size;
  return true;
}

void StringMap::set(const char *key, const char *value) {
  if (key == nullptr) return;
  DWORD i = find(key);
  char *valueCopy = CopyText(value);
  if (value != nullptr && valueCopy == nullptr) return;  // out of memory: the map stays as it was
  if (i != kNotFound) {
    std::free(values[i]);
    values[i] = valueCopy;
    return;
  }
  char *keyCopy = CopyText(key);
  if (keyCopy == nullptr || !append(keyCopy, valueCopy)) {
    std::free(keyCopy);
    std::free(valueCopy);
  }
}

void StringMap::setPreallocated(char *key, char *value) {
  DWORD i = find(key);
  // find(null) has already returned kNotFound; a null key cannot be stored, so the adopted value
  // is freed.
  if (key == nullptr) {
    std::free(value);
  } else if (i == kNotFound) {
    if (!append(key, value)) {
      std::free(key);  // adopted: the map owns them even when it cannot keep them
      std::free(value);
    }
  } else {
    // The stored key keeps its own spelling; the caller's key block is freed and only the value is
    // replaced.
    std::free(key);
    std::free(values[i]);
    values[i] = value;
  }
}

const char *StringMap::get(const char *key) const {
  DWORD i = find(key);
  // Null both for a missing key and for a key whose value is null.
  return (i == kNotFound) ? nullptr : values[i];
}

void StringMap::remove(const char *key) {
  DWORD i = find(key);
  if (i == kNotFound) return;
  std::free(keys[i]);
  std::free(values[i]);
  // For example, with size 3 and i 0, the two later slots move down one; the arrays keep their
  // allocated size.
  size_t later = (size - i - 1) * sizeof(char *);
  std::memmove(keys + i, keys + i + 1, later);
  std::memmove(values + i, values + i + 1, later);
  --size;
}

const char *StringMap::getKeyByIndex(DWORD index) const {
  if (index >= size) return nullptr;
  // A null key or value reads as an empty text here, unlike get, which returns null for a null
  // value.
  return keys[index] != nullptr ? keys[index] : "";
}

const char *StringMap::getValueByIndex(DWORD index) const {
  if (index >= size) return nullptr;
  return values[index] != nullptr ? values[index] : "";
}
