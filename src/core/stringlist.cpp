/*
 * Keeps an ordered list of heap texts in a slot array that grows by kGrowth slots at a time. Every
 * stored text is a malloc block of its own that the list owns, and a slot may hold null. The add
 * overloads make a text, either a copy or a number's decimal text; addCopy drops it when making it
 * ran out of memory, and addPreallocated stores it, growing the array when count reaches
 * allocated. copyFrom, clear and the destructor release the texts through freeValues; clear zeroes
 * every slot but keeps the array.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include <zivozazor/core.h>

#include "core/stringlist_text.h"
#include "platform/memory.h"

using zivozazor::detail::CopyText;
using zivozazor::detail::NumberText;

namespace {

const int kGrowth = 16;

char **NewSlots(int n) { return static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *))); }

}  // namespace

StringList::StringList() : count(0), allocated(0), values(NewSlots(kGrowth)) {
  // When calloc fails, allocated stays 0, so count == allocated holds and the first add goes
  // through the grow path.
  if (values != nullptr) allocated = kGrowth;
}

StringList::StringList(const StringList &src) : count(0), allocated(0), values(nullptr) { copyFrom(src); }

StringList &StringList::operator=(const StringList &src) {
  if (this != &src) {
    freeValues();
    std::free(values);
    copyFrom(src);
  }
  return *this;
}

StringList::~StringList() {
  freeValues();
  std::free(values);
}

// Out of memory the copy is empty rather than part of src.
void StringList::copyFrom(const StringList &src) {
  count = 0;
  allocated = 0;
  values = NewSlots(src.allocated > 0 ? src.allocated : kGrowth);
  if (values == nullptr) return;
  allocated = src.allocated > 0 ? src.allocated : kGrowth;
  for (; count < src.count; ++count) {
    values[count] = CopyText(src.values[count]);
    if (src.values[count] != nullptr && values[count] == nullptr) {
      clear();
      return;
    }
  }
}

void StringList::freeValues() {
  for (int i = 0; i < count; ++i) std::free(values[i]);
}

void StringList::clear() {
  freeValues();
  count = 0;
  if (values != nullptr) std::memset(values, 0, static_cast<size_t>(allocated) * sizeof(char *));
}

void StringList::addPreallocated(char *value) {
  if (count == allocated) {
    // The INT_MAX check keeps allocated + kGrowth from overflowing int.
    if (allocated > INT_MAX - kGrowth || !zivozazor::detail::GrowArray(&values, size_t(allocated) + kGrowth)) {
      std::free(value);  // adopted: the list owns it even when it cannot keep it
      return;
    }
    allocated += kGrowth;
  }
  values[count++] = value;
}

// A text that could not be made (out of memory) adds nothing.
void StringList::addCopy(const char *original, char *copy) {
  // A null original with a null copy is a real null entry and is stored; a null copy of a non-null
  // text means out of memory.
  if (original != nullptr && copy == nullptr) return;
  addPreallocated(copy);
}

void StringList::add(const char *value) { addCopy(value, CopyText(value)); }
// An empty text stands for a non-null original here, so a number text that could not be made is
// dropped rather than stored as null.
void StringList::add(LONG value) { addCopy("", NumberText(value)); }
void StringList::add(DWORD value) { addCopy("", NumberText(value)); }
void StringList::add(INT64 value) { addCopy("", NumberText(value)); }
void StringList::add(QWORD value) { addCopy("", NumberText(value)); }
void StringList::add(double value) { addCopy("", NumberText(value)); }

const char *StringList::getValue(int index) const {
  // Null both for an index outside 0 to count - 1 and for a slot that holds null.
  return (index >= 0 && index < count) ? values[index] : nullptr;
}
