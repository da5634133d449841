#include <cstdlib>
#include <cstring>

#include <zivozazor/core.h>

#include "core/stringlist_text.h"

using zivozazor::detail::CopyText;
using zivozazor::detail::NumberText;

namespace {

const int kGrowth = 16;

char **NewSlots(int n) { return static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *))); }

}  // namespace

StringList::StringList() : count(0), allocated(kGrowth), values(NewSlots(kGrowth)) {}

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

void StringList::copyFrom(const StringList &src) {
  count = src.count;
  allocated = src.allocated;
  values = NewSlots(allocated);
  for (int i = 0; i < count; ++i) values[i] = CopyText(src.values[i]);
}

void StringList::freeValues() {
  for (int i = 0; i < count; ++i) std::free(values[i]);
}

void StringList::clear() {
  freeValues();
  count = 0;
  std::memset(values, 0, static_cast<size_t>(allocated) * sizeof(char *));
}

void StringList::addPreallocated(char *value) {
  if (count == allocated) {
    allocated += kGrowth;
    values = static_cast<char **>(std::realloc(values, static_cast<size_t>(allocated) * sizeof(char *)));
  }
  values[count++] = value;
}

void StringList::add(const char *value) { addPreallocated(CopyText(value)); }
void StringList::add(LONG value) { addPreallocated(NumberText(value)); }
void StringList::add(DWORD value) { addPreallocated(NumberText(value)); }
void StringList::add(INT64 value) { addPreallocated(NumberText(value)); }
void StringList::add(QWORD value) { addPreallocated(NumberText(value)); }
void StringList::add(double value) { addPreallocated(NumberText(value)); }

const char *StringList::getValue(int index) const {
  return (index >= 0 && index < count) ? values[index] : nullptr;
}
