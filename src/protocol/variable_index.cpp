#include "protocol/variable_index.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>

#include "crypto/backend/backend.h"

namespace zivozazor::detail {

// The peer chooses the identifiers of the messages it sends. Under a public hash it can pick thousands
// that share one home entry and make every lookup walk them all: a 256 KiB request then costs a third of
// a second of work instead of a millisecond. A keyed hash (SipHash-1-3 under a per-process random key)
// closes that, but costs several times the multiply of the public hash on every lookup, and an ordinary
// message of many variables pays it in full: building and reading one grew by half.
//
// So each index starts under the public multiplicative hash, which spreads ordinary ids, sequential ones
// above all, at no cost, and watches its own probing. Ordinary and even random ids at half load stand
// within about 50 entries of their home even among millions; chosen ids stand further. The first entry
// that would stand beyond kMaxProbeDistance switches the index for good to the keyed hash, and it rehashes
// what it holds. Until then every entry stands within the bound, so every lookup, of a present id or an
// absent one, ends within the bound, and after it the peer no longer knows which ids collide: what chosen
// ids can cost is a bounded factor on each operation, never the whole message on each.
//
// SipHash-1-3 rather than a cheaper keyed mix (a random multiplier): such a mix is linear, and a handful
// of collisions learnt by timing would betray a whole progression of them.
namespace {

// Random ids among two million at half load stood at most 49 entries from home in 20 runs; a bound of 64
// keeps ordinary messages on the public hash, and keeps the work chosen ids can force before the switch
// to at most 65 probes per insertion or lookup.
constexpr size_t kMaxProbeDistance = 64;
// A message indexes its variables once it holds 33, which fill more than half of 64 entries anyway.
constexpr size_t kFirstSize = 128;
static_assert(kFirstSize > kMaxProbeDistance + 1, "a bounded walk must not wrap around the table");
constexpr QWORD kPublicMultiplier = 0x9E3779B97F4A7C15;  // Fibonacci hashing: spreads consecutive ids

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

// SipHash-1-3 of the identifier's 4 bytes: one compression round, three finishing rounds. Kept out of
// line so that the public hash, the common case, inlines into every probe loop as a bare multiply.
__attribute__((noinline)) QWORD KeyedHash(const VariableIndex::HashKey &key, DWORD id) {
  QWORD v0 = key.v[0], v1 = key.v[1], v2 = key.v[2], v3 = key.v[3];
  const QWORD block = (QWORD{4} << 56) | id;
  v3 ^= block;
  SipRound(v0, v1, v2, v3);
  v0 ^= block;
  v2 ^= 0xFF;
  SipRound(v0, v1, v2, v3);
  SipRound(v0, v1, v2, v3);
  SipRound(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

// Made on the first index of the process (the language makes that first use thread-safe) and never
// changed: every keyed index places its entries by it. A forked child keeps its parent's key with its
// parent's messages; the key never leaves the process, so sharing it with a child tells a peer nothing.
const VariableIndex::HashKey &VariableIndex::ProcessKey() {
  static const HashKey key = MakeKey();
  return key;
}

inline size_t VariableIndex::Home(DWORD id) const {
  QWORD hash = m_keyed ? KeyedHash(m_key, id) : id * kPublicMultiplier;
  return static_cast<size_t>(hash >> m_shift);
}

// Where a walk from home gives up: under the public hash no entry stands beyond the bound, so a search
// may stop there; under the keyed one the walk may go round the whole table (back to home), though an
// empty entry always ends it first, the table being at most half full.
inline size_t VariableIndex::WalkEnd(size_t home) const {
  return m_keyed ? home : (home + kMaxProbeDistance + 1) & (m_entries.size() - 1);
}

DWORD VariableIndex::Find(DWORD id) const {
  if (m_entries.empty()) return kNotFound;
  size_t mask = m_entries.size() - 1;
  size_t i = Home(id);
  size_t end = WalkEnd(i);
  do {
    const Entry &e = m_entries[i];
    if (e.slot == kNotFound || e.id == id) return e.slot;
    i = (i + 1) & mask;
  } while (i != end);
  return kNotFound;
}

inline VariableIndex::Placed VariableIndex::Place(DWORD id, DWORD slot) {
  size_t mask = m_entries.size() - 1;
  size_t i = Home(id);
  size_t end = WalkEnd(i);
  do {
    Entry &e = m_entries[i];
    if (e.slot == kNotFound) {
      e = Entry{id, slot};
      ++m_used;
      return Placed::kNew;
    }
    if (e.id == id) return Placed::kKnown;
    i = (i + 1) & mask;
  } while (i != end);
  return Placed::kTooFar;
}

bool VariableIndex::Add(DWORD id, DWORD slot) {
  if ((m_used + 1) * 2 > m_entries.size() &&
      !Rebuild(m_entries.empty() ? kFirstSize : m_entries.size() * 2, m_keyed)) {
    return false;
  }
  if (Place(id, slot) != Placed::kTooFar) return true;
  if (!Rebuild(m_entries.size(), true)) return false;
  Place(id, slot);
  return true;
}

bool VariableIndex::Reserve(size_t count) {
  size_t size = m_entries.empty() ? kFirstSize : m_entries.size();
  while (size < 2 * count) size *= 2;
  return size == m_entries.size() || Rebuild(size, m_keyed);
}

bool VariableIndex::PlaceAll(const std::vector<Entry> &from) {
  for (const Entry &e : from) {
    if (e.slot != kNotFound && Place(e.id, e.slot) == Placed::kTooFar) return false;
  }
  return true;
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

// Moves the entries into a table of size entries. Whatever it is asked, the table ends keyed when the
// public hash would leave an entry beyond the bound: doubling changes every home. On failure nothing has
// changed.
bool VariableIndex::Rebuild(size_t size, bool keyed) {
  std::vector<Entry> old;
  try {
    old.assign(size, Entry{0, kNotFound});
  } catch (const std::bad_alloc &) {
    return false;
  }
  old.swap(m_entries);
  m_shift = 64;
  for (size_t s = size; s > 1; s >>= 1) --m_shift;
  if (keyed && !m_keyed) UseKey();
  m_used = 0;
  if (PlaceAll(old)) return true;
  UseKey();
  std::fill(m_entries.begin(), m_entries.end(), Entry{0, kNotFound});
  m_used = 0;
  PlaceAll(old);  // cannot fail: the keyed hash sets no bound
  return true;
}

void VariableIndex::UseKey() {
  m_key = ProcessKey();
  m_keyed = true;
}

}  // namespace zivozazor::detail
