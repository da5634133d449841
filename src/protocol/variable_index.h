// Identifier-to-slot index of a message's variables. A message of many variables (a table of 10,000 rows
// travels as one message) would otherwise pay a linear search per variable set.
#ifndef ZIVOZAZOR_SRC_PROTOCOL_VARIABLE_INDEX_H
#define ZIVOZAZOR_SRC_PROTOCOL_VARIABLE_INDEX_H

#include <zivozazor/types.h>

#include <vector>

namespace zivozazor::detail {

// Open addressing with linear probing, under a public hash until a peer's ids make it probe too far, then
// under a keyed one (see variable_index.cpp). Variables are only ever added or all dropped together, so the
// table needs no deletion.
class VariableIndex {
 public:
  static constexpr DWORD kNotFound = 0xFFFFFFFF;

  // The hash's starting state, made from the process's key.
  struct HashKey {
    QWORD v[4];
  };

  // Slot of id, or kNotFound.
  DWORD Find(DWORD id) const;
  // Records id at slot unless id is already known: the first of repeated identifiers wins, as a search
  // from the first variable would find it. False when the index could not grow: it is then incomplete,
  // and its owner must stop using it.
  bool Add(DWORD id, DWORD slot);
  // Makes room for count entries in all, so that adding a known number of ids moves each entry once
  // rather than at every doubling. False, with nothing changed, when the room cannot be had.
  bool Reserve(size_t count);

  // How far the entries stand from their home entries, summed and at worst: the extra work of finding
  // them. Measured on demand, so that tests can bound the index's work without a clock.
  struct ProbeStats {
    size_t total;
    size_t longest;
  };
  ProbeStats Probes() const;
  // Whether the index has left the public hash for the keyed one, which it does for good.
  bool Keyed() const { return m_keyed; }

 private:
  struct Entry {
    DWORD id;
    DWORD slot;  // kNotFound marks an empty entry
  };

  enum class Placed { kNew, kKnown, kTooFar };

  static const HashKey &ProcessKey();
  size_t Home(DWORD id) const;
  size_t WalkEnd(size_t home) const;
  Placed Place(DWORD id, DWORD slot);
  bool PlaceAll(const std::vector<Entry> &from);
  bool Rebuild(size_t size, bool keyed);
  void UseKey();

  HashKey m_key{};  // copied on the switch, so that hashing reads no guarded static
  bool m_keyed = false;

  std::vector<Entry> m_entries;
  size_t m_used = 0;
  unsigned m_shift = 32;
};

}  // namespace zivozazor::detail

#endif
