#include "protocol/variable_index.h"

namespace zivozazor::detail {

// Fibonacci hashing: identifiers are often consecutive, and the multiply spreads them over the table.
size_t VariableIndex::Home(DWORD id) const {
  return static_cast<size_t>((id * QWORD{0x9E3779B97F4A7C15}) >> m_shift);
}

DWORD VariableIndex::Find(DWORD id) const {
  if (m_entries.empty()) return kNotFound;
  size_t mask = m_entries.size() - 1;
  for (size_t i = Home(id);; i = (i + 1) & mask) {
    const Entry &e = m_entries[i];
    if (e.slot == kNotFound || e.id == id) return e.slot;
  }
}

void VariableIndex::Add(DWORD id, DWORD slot) {
  if ((m_used + 1) * 2 > m_entries.size()) Grow();
  size_t mask = m_entries.size() - 1;
  for (size_t i = Home(id);; i = (i + 1) & mask) {
    Entry &e = m_entries[i];
    if (e.slot == kNotFound) {
      e = Entry{id, slot};
      ++m_used;
      return;
    }
    if (e.id == id) return;
  }
}

void VariableIndex::Grow() {
  std::vector<Entry> old;
  old.swap(m_entries);
  size_t size = old.empty() ? 64 : old.size() * 2;
  m_shift = 64;
  for (size_t s = size; s > 1; s >>= 1) --m_shift;
  m_entries.assign(size, Entry{0, kNotFound});
  m_used = 0;
  for (const Entry &e : old) {
    if (e.slot != kNotFound) Add(e.id, e.slot);
  }
}

}  // namespace zivozazor::detail
