#include "config/child_index.h"

#include <zivozazor/config.h>

#include "util/numconv.h"
#include "util/strings.h"

#include <cstdlib>
#include <new>

namespace zivozazor::detail {

namespace {

// FNV-1a over the folded bytes, so that names equal without regard to case hash alike.
uint32_t FoldedHash(const char *name) {
  uint32_t h = 2166136261u;
  for (const char *p = name; *p; ++p) {
    h ^= static_cast<unsigned char>(AsciiToLower(*p));
    h *= 16777619u;
  }
  return h;
}

}  // namespace

ChildIndex *ChildIndex::Build(ConfigEntry *first, int count) {
  auto *index = new (std::nothrow) ChildIndex();
  if (!index) return nullptr;
  size_t capacity = 64;
  while (capacity < static_cast<size_t>(count) * 2) capacity *= 2;
  index->slots_ = static_cast<Slot *>(std::calloc(capacity, sizeof(Slot)));
  if (!index->slots_) {
    delete index;
    return nullptr;
  }
  index->capacity_ = capacity;
  // The walk meets the newest first: a later child of an equal name must not displace it.
  for (ConfigEntry *e = first; e; e = e->next) {
    uint32_t hash = FoldedHash(e->name);
    size_t at = index->Probe(e->name, hash);
    if (index->slots_[at].entry) continue;
    index->slots_[at] = Slot{hash, e};
    index->used_++;
  }
  return index;
}

ChildIndex::~ChildIndex() { std::free(slots_); }

size_t ChildIndex::Probe(const char *name, uint32_t hash) const {
  size_t mask = capacity_ - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot &s = slots_[at];
    if (!s.entry || (s.hash == hash && EqualsNoCase(s.entry->name, name))) return at;
  }
}

ConfigEntry *ChildIndex::Find(const char *name) const {
  return slots_[Probe(name, FoldedHash(name))].entry;
}

bool ChildIndex::AddAtHead(ConfigEntry *entry) {
  // Kept at most half full, so that probes stay short and always reach a free slot.
  if ((used_ + 1) * 2 > capacity_ && !Grow()) return false;
  uint32_t hash = FoldedHash(entry->name);
  size_t at = Probe(entry->name, hash);
  if (!slots_[at].entry) used_++;
  slots_[at] = Slot{hash, entry};
  return true;
}

bool ChildIndex::Grow() {
  size_t capacity = capacity_ * 2;
  auto *slots = static_cast<Slot *>(std::calloc(capacity, sizeof(Slot)));
  if (!slots) return false;
  for (size_t i = 0; i < capacity_; ++i) {
    if (!slots_[i].entry) continue;
    size_t at = slots_[i].hash & (capacity - 1);
    while (slots[at].entry) at = (at + 1) & (capacity - 1);
    slots[at] = slots_[i];
  }
  std::free(slots_);
  slots_ = slots;
  capacity_ = capacity;
  return true;
}

}  // namespace zivozazor::detail
