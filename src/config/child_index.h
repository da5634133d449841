// Name index of a large child list. The list itself stays the order callers see (newest first); the index
// only answers "which child does a walk of the list meet first under this name" without the walk, so that a
// section of many thousands of keys loads in linear time rather than quadratic.
#ifndef ZIVOZAZOR_SRC_CONFIG_CHILD_INDEX_H
#define ZIVOZAZOR_SRC_CONFIG_CHILD_INDEX_H

#include <cstddef>
#include <cstdint>

class ConfigEntry;

namespace zivozazor::detail {

// Below this many children a walk of the list is as quick as hashing, and costs no memory.
constexpr int kChildIndexThreshold = 16;

// Open-addressing table from an ASCII-case-folded name to the first child of that name in list order.
class ChildIndex {
 public:
  // An index of the list starting at first; null when memory runs out (callers then walk the list).
  static ChildIndex *Build(ConfigEntry *first, int count);
  ~ChildIndex();
  ChildIndex(const ChildIndex &) = delete;
  ChildIndex &operator=(const ChildIndex &) = delete;

  // The child a walk of the list would find first under name, or null.
  ConfigEntry *Find(const char *name) const;
  // Records entry, just put at the head of the list, as the first of its name. False when the table had
  // to grow and could not; the index is then unusable and the caller drops it.
  bool AddAtHead(ConfigEntry *entry);

 private:
  struct Slot {
    uint32_t hash;
    ConfigEntry *entry;  // null: free
  };

  ChildIndex() = default;
  bool Grow();
  // The slot holding name, or the free slot where it would go.
  size_t Probe(const char *name, uint32_t hash) const;

  Slot *slots_ = nullptr;
  size_t capacity_ = 0;  // a power of two
  size_t used_ = 0;
};

}  // namespace zivozazor::detail

#endif
