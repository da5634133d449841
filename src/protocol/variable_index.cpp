#include "protocol/variable_index.h"

#include <new>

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

bool VariableIndex::Add(DWORD id, DWORD slot) {
  if ((m_used + 1) * 2 > m_entries.size() && !Grow()) return false;
  size_t mask = m_entries.size() - 1;
  for (size_t i = Home(id);; i = (i + 1) & mask) {
    Entry &e = m_entries[i];
    if (e.slot == kNotFound) {
      e = Entry{id, slot};
      ++m_used;
      return true;
    }
    if (e.id == id) return true;
  }
}

VariableIndex::ProbeStats VariableIndex::Probes() const {
  ProbeStats stats{0, 0};
  size_t mask = m_entries.size() - 1;
  for (size_t i = 0; i < m_entries.size(); i++) {
    if (m_entries[i].slot == kNotFound) continue;
    size_t distance = (i - Home(m_entries[i].id)) & mask;
    stats.total += distance;
    if (distance > stats.longest) stats.longest = distance;
  }
  return stats;
}

bool VariableIndex::Grow() {
  size_t size = m_entries.empty() ? 64 : m_entries.size() * 2;
  std::vector<Entry> grown;
  try {
    grown.assign(size, Entry{0, kNotFound});
  } catch (const std::bad_alloc &) {
    return false;
  }
  grown.swap(m_entries);
  m_shift = 64;
  for (size_t s = size; s > 1; s >>= 1) --m_shift;
  m_used = 0;
  // Re-adding into a table of twice the entries never grows it again.
  for (const Entry &e : grown) {
    if (e.slot != kNotFound) Add(e.id, e.slot);
  }
  return true;
}

}  // namespace zivozazor::detail
