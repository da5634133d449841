#include "protocol/variable_index.h"

#include <chrono>
#include <cstdint>
#include <new>

#include "crypto/backend/backend.h"

namespace zivozazor::detail {

// The peer chooses the identifiers of the messages it sends. Under a public hash it can pick thousands
// that share one home entry and make every lookup walk them all: a 256 KiB request then costs a third of
// a second of work instead of a millisecond. The hash is therefore SipHash-1-3, a pseudorandom function
// made for keyed hash tables, under a key drawn once per process: without the key a peer cannot tell
// which ids collide, and timing a few collisions teaches it nothing about the others. A cheaper keyed mix
// (a random multiplier) would be linear, and a handful of collisions learnt by timing would betray a
// whole progression of them.
namespace {

constexpr QWORD Rotate(QWORD x, int bits) { return (x << bits) | (x >> (64 - bits)); }

inline void SipRound(QWORD &v0, QWORD &v1, QWORD &v2, QWORD &v3) {
  v0 += v1;
  v1 = Rotate(v1, 13) ^ v0;
  v0 = Rotate(v0, 32);
  v2 += v3;
  v3 = Rotate(v3, 16) ^ v2;
  v0 += v3;
  v3 = Rotate(v3, 21) ^ v0;
  v2 += v1;
  v1 = Rotate(v1, 17) ^ v2;
  v2 = Rotate(v2, 32);
}

// Should the generator fail, the key comes from the clocks and the address-space layout instead: weaker
// than the generator, but nothing a peer can read, so it still cannot choose colliding ids offline. A
// fixed key instead would bring back the public hash; refusing messages would put the whole protocol at
// the mercy of the generator.
void FallbackKey(QWORD key[2]) {
  int local = 0;
  QWORD seen[4] = {static_cast<QWORD>(std::chrono::high_resolution_clock::now().time_since_epoch().count()),
                   static_cast<QWORD>(std::chrono::steady_clock::now().time_since_epoch().count()),
                   static_cast<QWORD>(reinterpret_cast<uintptr_t>(&local)),
                   static_cast<QWORD>(reinterpret_cast<uintptr_t>(&FallbackKey))};
  // Spread the few unknown bits over the whole key.
  QWORD v0 = seen[0], v1 = seen[1], v2 = seen[2], v3 = seen[3];
  for (int i = 0; i < 8; i++) SipRound(v0, v1, v2, v3);
  key[0] = v0 ^ v1;
  key[1] = v2 ^ v3;
}

VariableIndex::HashKey MakeKey() {
  QWORD key[2];
  if (!backend::RandomBytes(reinterpret_cast<BYTE *>(key), sizeof key)) FallbackKey(key);
  VariableIndex::HashKey made{{key[0] ^ 0x736F6D6570736575, key[1] ^ 0x646F72616E646F6D,
                               key[0] ^ 0x6C7967656E657261, key[1] ^ 0x7465646279746573}};
  backend::SecureWipe(key, sizeof key);
  return made;
}

}  // namespace

// Made on the first index of the process (the language makes that first use thread-safe) and never
// changed: every index places its entries by it. A forked child keeps its parent's key with its parent's
// messages; the key never leaves the process, so sharing it with a child tells a peer nothing.
const VariableIndex::HashKey &VariableIndex::ProcessKey() {
  static const HashKey key = MakeKey();
  return key;
}

VariableIndex::VariableIndex() : m_key(ProcessKey()) {}

// SipHash-1-3 of the identifier's 4 bytes: one compression round, three finishing rounds.
size_t VariableIndex::Home(DWORD id) const {
  QWORD v0 = m_key.v[0], v1 = m_key.v[1], v2 = m_key.v[2], v3 = m_key.v[3];
  const QWORD block = (QWORD{4} << 56) | id;
  v3 ^= block;
  SipRound(v0, v1, v2, v3);
  v0 ^= block;
  v2 ^= 0xFF;
  SipRound(v0, v1, v2, v3);
  SipRound(v0, v1, v2, v3);
  SipRound(v0, v1, v2, v3);
  return static_cast<size_t>((v0 ^ v1 ^ v2 ^ v3) >> m_shift);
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
