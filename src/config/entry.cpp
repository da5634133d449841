#include <zivozazor/config.h>
#include <zivozazor/util.h>

#include "config/child_index.h"
#include "config/config_internal.h"
#include "platform/memory.h"
#include "util/numconv.h"
#include "util/strings.h"

#include <cstdlib>
#include <cstring>
#include <new>

using zivozazor::detail::ChildIndex;

namespace {

// What name and file read as when there was no memory to copy them; never freed.
char kNoText[1] = {0};

// Passed as the file name by NewConfigEntry, which builds the entry in an arena block that also holds its
// texts: the constructor then copies nothing. Callers outside the library cannot name it.
const char kTextsInBlock[1] = {0};

// Marks, in childCount, an entry that NewConfigEntry built in an arena: its destructor runs alone and the
// arena is told, instead of delete. The count uses the bits below it.
constexpr int kInBlockFlag = 1 << 30;
constexpr int kChildCountMask = kInBlockFlag - 1;

void CountChild(int &childCount) {
  // Saturates: the count only decides when to build a child index.
  if ((childCount & kChildCountMask) != kChildCountMask) childCount++;
}

// An arena block: the entry, the slab it lives in, then its name and file name.
zivozazor::detail::EntrySlab *SlabOf(const ConfigEntry *entry) {
  zivozazor::detail::EntrySlab *slab;
  std::memcpy(&slab, static_cast<const void *>(entry + 1), sizeof slab);
  return slab;
}

char *TextsOf(ConfigEntry *entry) { return reinterpret_cast<char *>(entry + 1) + sizeof(zivozazor::detail::EntrySlab *); }

// A child may point at its parent's file name rather than copy it when the parent's block holds that
// name (or points at an ancestor's): an ancestor is destroyed after its descendants.
char *SharableFile(const ConfigEntry *parent, const char *file) {
  if (!parent || !zivozazor::detail::ConfigAccess::TextsInBlock(parent)) return nullptr;
  return std::strcmp(parent->file, file) == 0 ? parent->file : nullptr;
}

// Name and file share one block, so that an entry costs one allocation fewer; name owns it.
void CopyTexts(const char *name, const char *file, char **nameOut, char **fileOut) {
  size_t nameLen = std::strlen(name) + 1;
  size_t fileLen = std::strlen(file) + 1;
  char *block = static_cast<char *>(std::malloc(nameLen + fileLen));
  if (!block) {
    *nameOut = *fileOut = kNoText;
    return;
  }
  std::memcpy(block, name, nameLen);
  std::memcpy(block + nameLen, file, fileLen);
  *nameOut = block;
  *fileOut = block + nameLen;
}

char *CopyText(const char *text) {
  size_t len = std::strlen(text) + 1;
  char *copy = static_cast<char *>(std::malloc(len));
  if (copy) std::memcpy(copy, text, len);
  return copy;
}

int CompareIds(const void *a, const void *b) {
  int x = (*static_cast<ConfigEntry *const *>(a))->id;
  int y = (*static_cast<ConfigEntry *const *>(b))->id;
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

namespace zivozazor::detail {

bool ConfigTextIsTrue(const char *text) {
  if (EqualsNoCase(text, "yes") || EqualsNoCase(text, "true") || EqualsNoCase(text, "on")) return true;
  return StrToLong32(text) != 0;
}

// The first slab is small, for the few entries of a small file; later ones double up to the largest.
constexpr size_t kFirstSlabSize = 2048;
constexpr size_t kLargestSlabSize = size_t{64} << 10;

struct EntrySlab {
  size_t live;      // entries in it, plus one while an arena fills it
  size_t used;      // bytes handed out after the header
  size_t capacity;  // bytes after the header
};

// Header and blocks keep the alignment of a ConfigEntry.
constexpr size_t kSlabHeader = (sizeof(EntrySlab) + alignof(ConfigEntry) - 1) / alignof(ConfigEntry) * alignof(ConfigEntry);

EntryArena::~EntryArena() {
  if (current_) Release(current_);
}

void EntryArena::Release(EntrySlab *slab) {
  if (--slab->live == 0) std::free(slab);
}

void *EntryArena::Allocate(size_t bytes, EntrySlab **slab) {
  bytes = (bytes + alignof(ConfigEntry) - 1) / alignof(ConfigEntry) * alignof(ConfigEntry);
  if (!current_ || current_->capacity - current_->used < bytes) {
    size_t size = nextSize_ ? nextSize_ : kFirstSlabSize;
    if (size < bytes) size = bytes;
    auto *fresh = static_cast<EntrySlab *>(std::malloc(kSlabHeader + size));
    if (!fresh) return nullptr;
    *fresh = EntrySlab{1, 0, size};
    if (current_) Release(current_);
    current_ = fresh;
    nextSize_ = size < kLargestSlabSize ? size * 2 : kLargestSlabSize;
  }
  void *block = reinterpret_cast<char *>(current_) + kSlabHeader + current_->used;
  current_->used += bytes;
  current_->live++;
  *slab = current_;
  return block;
}

ConfigEntry *NewConfigEntry(EntryArena &arena, const char *name, ConfigEntry *parent, const char *file, int line,
                            int id) {
  if (!name) name = "(null)";
  if (!file) file = "(null)";
  char *shared = SharableFile(parent, file);
  size_t nameLen = std::strlen(name) + 1;
  size_t fileLen = shared ? 0 : std::strlen(file) + 1;
  EntrySlab *slab = nullptr;
  void *block = arena.Allocate(sizeof(ConfigEntry) + sizeof slab + nameLen + fileLen, &slab);
  if (!block) return nullptr;
  auto *entry = new (block) ConfigEntry(nullptr, nullptr, kTextsInBlock, line, id);
  std::memcpy(static_cast<void *>(entry + 1), &slab, sizeof slab);
  char *texts = TextsOf(entry);
  std::memcpy(texts, name, nameLen);
  entry->name = texts;
  if (shared) {
    entry->file = shared;
  } else {
    std::memcpy(texts + nameLen, file, fileLen);
    entry->file = texts + nameLen;
  }
  if (parent) ConfigAccess::Adopt(parent, entry);
  return entry;
}

bool ConfigAccess::TextsInBlock(const ConfigEntry *entry) { return (entry->childCount & kInBlockFlag) != 0; }

bool AdoptValue(ConfigEntry *entry, char *text) {
  if (!GrowArray(&entry->values, static_cast<size_t>(entry->valueCount) + 1)) return false;
  entry->values[entry->valueCount++] = text;
  return true;
}

ConfigEntry *FindOrAddEntry(EntryArena &arena, ConfigEntry *parent, const char *name, const char *file, int line,
                            int id) {
  ConfigEntry *entry = parent->findEntry(name);
  return entry ? entry : NewConfigEntry(arena, name, parent, file, line, id);
}

}  // namespace zivozazor::detail

ConfigEntry::ConfigEntry(const char *name, ConfigEntry *parent, const char *file, int line, int id)
    : name(nullptr), parent(nullptr), next(nullptr), firstChild(nullptr), valueCount(0), values(nullptr),
      file(nullptr), line(line), id(id), childCount(0), childIndex(nullptr) {
  if (file == kTextsInBlock) {
    // NewConfigEntry places the texts and links the entry.
    childCount = kInBlockFlag;
    return;
  }
  CopyTexts(name ? name : "(null)", file ? file : "(null)", &this->name, &this->file);
  if (parent) parent->addEntry(this);
}

ConfigEntry::~ConfigEntry() {
  // Iteratively, so that a long sibling list cannot exhaust the stack; depth is bounded by the loaders.
  for (ConfigEntry *child = firstChild; child;) {
    ConfigEntry *following = child->next;
    if (child->childCount & kInBlockFlag) {
      zivozazor::detail::EntrySlab *slab = SlabOf(child);
      child->~ConfigEntry();
      zivozazor::detail::EntryArena::Release(slab);
    } else {
      delete child;
    }
    child = following;
  }
  delete childIndex;
  if (childCount & kInBlockFlag) {
    if (name != TextsOf(this)) std::free(name);  // a name the caller put in place of the block's own
  } else if (name != kNoText) {
    std::free(name);  // file shares the block
  }
  for (int i = 0; i < valueCount; ++i) std::free(values[i]);
  std::free(values);
}

void ConfigEntry::addEntry(ConfigEntry *entry) {
  entry->parent = this;
  entry->next = firstChild;
  firstChild = entry;
  CountChild(childCount);
  if (childIndex) {
    if (!childIndex->AddAtHead(entry)) {
      delete childIndex;
      childIndex = nullptr;
    }
  } else if ((childCount & kChildCountMask) >= zivozazor::detail::kChildIndexThreshold) {
    childIndex = ChildIndex::Build(firstChild, childCount & kChildCountMask);
  }
}

void ConfigEntry::linkEntry(ConfigEntry *entry) {
  entry->next = next;
  next = entry;
  // The list changed behind the holder's index: drop it, and the holder's next addition rebuilds it.
  if (parent) {
    CountChild(parent->childCount);
    delete parent->childIndex;
    parent->childIndex = nullptr;
  }
}

ConfigEntry *ConfigEntry::findEntry(const char *name) const {
  if (!name) return nullptr;
  if (childIndex) return childIndex->Find(name);
  for (ConfigEntry *e = firstChild; e; e = e->next) {
    if (zivozazor::detail::EqualsNoCase(e->name, name)) return e;
  }
  return nullptr;
}

ConfigEntryList *ConfigEntry::getSubEntries(const char *mask) const {
  ConfigEntry **array = nullptr;
  int count = 0;
  int allocated = 0;
  for (ConfigEntry *e = firstChild; e; e = e->next) {
    if (!MatchString(mask, e->name, FALSE)) continue;
    if (count == allocated) {
      if (!zivozazor::detail::GrowArray(&array, static_cast<size_t>(allocated) + 10)) {
        std::free(array);
        return nullptr;
      }
      allocated += 10;
    }
    array[count++] = e;
  }
  auto *list = new (std::nothrow) ConfigEntryList(array, count);
  if (!list) std::free(array);
  return list;
}

ConfigEntryList *ConfigEntry::getOrderedSubEntries(const char *mask) const {
  ConfigEntryList *list = getSubEntries(mask);
  if (list && list->entryCount > 1) std::qsort(list->entries, list->entryCount, sizeof(ConfigEntry *), CompareIds);
  return list;
}

const char *ConfigEntry::getValue(int index) const {
  return (index >= 0 && index < valueCount) ? values[index] : nullptr;
}

LONG ConfigEntry::getValueInt(int index, LONG defaultValue) const {
  const char *v = getValue(index);
  return v ? zivozazor::detail::StrToLong32(v) : defaultValue;
}

DWORD ConfigEntry::getValueUInt(int index, DWORD defaultValue) const {
  const char *v = getValue(index);
  return v ? zivozazor::detail::StrToULong32(v) : defaultValue;
}

INT64 ConfigEntry::getValueInt64(int index, INT64 defaultValue) const {
  const char *v = getValue(index);
  return v ? static_cast<INT64>(std::strtoll(v, nullptr, 0)) : defaultValue;
}

QWORD ConfigEntry::getValueUInt64(int index, QWORD defaultValue) const {
  const char *v = getValue(index);
  return v ? static_cast<QWORD>(std::strtoull(v, nullptr, 0)) : defaultValue;
}

bool ConfigEntry::getValueBoolean(int index, bool defaultValue) const {
  const char *v = getValue(index);
  return v ? zivozazor::detail::ConfigTextIsTrue(v) : defaultValue;
}

bool ConfigEntry::setValue(const char *value) {
  char *copy = CopyText(value);
  if (!copy) return false;
  auto *array = static_cast<char **>(std::malloc(sizeof(char *)));
  if (!array) {
    std::free(copy);
    return false;
  }
  for (int i = 0; i < valueCount; ++i) std::free(values[i]);
  std::free(values);
  array[0] = copy;
  values = array;
  valueCount = 1;
  return true;
}

bool ConfigEntry::addValue(const char *value) {
  char *copy = CopyText(value);
  if (!copy) return false;
  if (zivozazor::detail::AdoptValue(this, copy)) return true;
  std::free(copy);
  return false;
}

int ConfigEntry::getConcatenatedValuesLength() const {
  size_t total = 0;
  for (int i = 0; i < valueCount; ++i) total += std::strlen(values[i]) + 1;
  return total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
}

const char *ConfigEntry::getSubEntryValue(const char *name, int index, const char *defaultValue) const {
  ConfigEntry *e = findEntry(name);
  const char *v = e ? e->getValue(index) : nullptr;
  return v ? v : defaultValue;
}

LONG ConfigEntry::getSubEntryValueInt(const char *name, int index, LONG defaultValue) const {
  const char *v = getSubEntryValue(name, index, nullptr);
  return v ? zivozazor::detail::StrToLong32(v) : defaultValue;
}

DWORD ConfigEntry::getSubEntryValueUInt(const char *name, int index, DWORD defaultValue) const {
  const char *v = getSubEntryValue(name, index, nullptr);
  return v ? zivozazor::detail::StrToULong32(v) : defaultValue;
}

INT64 ConfigEntry::getSubEntryValueInt64(const char *name, int index, INT64 defaultValue) const {
  const char *v = getSubEntryValue(name, index, nullptr);
  return v ? static_cast<INT64>(std::strtoll(v, nullptr, 0)) : defaultValue;
}

QWORD ConfigEntry::getSubEntryValueUInt64(const char *name, int index, QWORD defaultValue) const {
  const char *v = getSubEntryValue(name, index, nullptr);
  return v ? static_cast<QWORD>(std::strtoull(v, nullptr, 0)) : defaultValue;
}

bool ConfigEntry::getSubEntryValueBoolean(const char *name, int index, bool defaultValue) const {
  const char *v = getSubEntryValue(name, index, nullptr);
  return v ? zivozazor::detail::ConfigTextIsTrue(v) : defaultValue;
}

void ConfigEntry::print(FILE *out, int level) const {
  std::fprintf(out, "%*s%s\n", level * 4, "", name);
  for (ConfigEntry *e = firstChild; e; e = e->next) e->print(out, level + 1);
  for (int i = 0; i < valueCount; ++i) std::fprintf(out, "%*svalue: %s\n", level * 4 + 2, "", values[i]);
}

ConfigEntryList::ConfigEntryList(ConfigEntry **entries, int count) : entries(entries), entryCount(count) {}

ConfigEntryList::~ConfigEntryList() { std::free(entries); }

ConfigEntry *ConfigEntryList::getEntry(int index) const {
  return (index >= 0 && index < entryCount) ? entries[index] : nullptr;
}
