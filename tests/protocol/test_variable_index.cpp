// Identifier sets a peer may choose to make the variable index slow: ids that all fall on one home entry
// of the index's former public hash, and ids with structure a weak mix would keep (multiples of 65,536,
// equal low halves). Each must read back right and keep the index's probing short.
#include <gtest/gtest.h>
#include <zivozazor/protocol.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "protocol/variable_index.h"
#include "support/colliding_ids.h"

namespace {

using zivozazor::detail::VariableIndex;

// As many 8-byte records as fill a 256 KiB message: the peer's most ids for one request.
constexpr DWORD kIds = 32766;

using zivotest::CollidingForFormerHash;

std::vector<DWORD> Spaced(DWORD count, DWORD step, DWORD offset) {
  std::vector<DWORD> ids(count);
  for (DWORD i = 0; i < count; i++) ids[i] = i * step + offset;
  return ids;
}

struct IdSet {
  const char *name;
  std::vector<DWORD> ids;
};

std::vector<IdSet> HostileSets() {
  return {{"colliding for the former hash", CollidingForFormerHash(kIds)},
          {"multiples of 65536", Spaced(kIds, 65536, 0)},
          {"equal low 16 bits", Spaced(kIds, 65536, 0xBEEF)},
          {"sequential", Spaced(kIds, 1, 0x10000000)}};
}

TEST(VariableIndex, FormerHashCollisionsAreGenuine) {
  std::vector<DWORD> ids = CollidingForFormerHash(kIds);
  ASSERT_EQ(ids.size(), kIds);
  std::vector<DWORD> sorted(ids);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (DWORD id : ids) ASSERT_EQ((id * QWORD{0x9E3779B97F4A7C15}) >> 48, 0u) << id;
}

// Probing stays what a random hash gives at half load: a mean distance from the home entry near 0.5 and
// a longest near 20 to 50, far below the thousands of one shared home entry.
TEST(VariableIndex, ChosenIdsKeepProbingShort) {
  for (const IdSet &set : HostileSets()) {
    SCOPED_TRACE(set.name);
    VariableIndex index;
    for (DWORD i = 0; i < set.ids.size(); i++) ASSERT_TRUE(index.Add(set.ids[i], i));
    for (DWORD i = 0; i < set.ids.size(); i++) ASSERT_EQ(index.Find(set.ids[i]), i);
    EXPECT_EQ(index.Find(0xFFFFFFFF), VariableIndex::kNotFound);
    VariableIndex::ProbeStats stats = index.Probes();
    EXPECT_LT(stats.total, 2 * set.ids.size());
    EXPECT_LT(stats.longest, 128u);
  }
}

// Distinct, and never the id the tests look up as absent.
std::vector<DWORD> Random(DWORD count) {
  std::mt19937 generator(20240611);
  std::unordered_set<DWORD> seen;
  std::vector<DWORD> ids;
  while (ids.size() < count) {
    DWORD id = static_cast<DWORD>(generator());
    if (id != 0xFFFFFFFF && seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

// Ordinary messages keep the cheap public hash, even the largest and even of random ids; ids a peer chose
// to collide under it move the index to the keyed hash. Both kinds read back whole.
TEST(VariableIndex, OnlyChosenIdsLeaveThePublicHash) {
  struct Case {
    const char *name;
    std::vector<DWORD> ids;
    bool keyed;
  };
  const Case cases[] = {{"sequential request", Spaced(kIds, 1, 0x10000000), false},
                        {"table of 100,000 cells", Spaced(100000, 1, 0x10000000), false},
                        {"every tenth of 1,000", Spaced(1000, 10, 7), false},
                        {"200,000 random", Random(200000), false},
                        {"colliding for the former hash", CollidingForFormerHash(kIds), true},
                        {"a few more colliding than a lookup may walk", CollidingForFormerHash(200), true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VariableIndex index;
    for (DWORD i = 0; i < c.ids.size(); i++) ASSERT_TRUE(index.Add(c.ids[i], i));
    EXPECT_EQ(index.Keyed(), c.keyed);
    for (DWORD i = 0; i < c.ids.size(); i++) ASSERT_EQ(index.Find(c.ids[i]), i);
    EXPECT_EQ(index.Find(0xFFFFFFFF), VariableIndex::kNotFound);
  }
}

// The peer's message itself: a 256 KiB request of such ids parses, every value reads back, and its wire
// form comes back in the order it arrived.
TEST(VariableIndex, MessagesOfChosenIdsReadBackInOrder) {
  for (const IdSet &set : HostileSets()) {
    SCOPED_TRACE(set.name);
    DAZOMessage built;
    for (DWORD i = 0; i < set.ids.size(); i++) built.SetVariable(set.ids[i], static_cast<WORD>(i * 7));
    DAZO_MESSAGE *raw = built.CreateMessage();
    ASSERT_NE(raw, nullptr);
    const BYTE *size = reinterpret_cast<const BYTE *>(raw) + 4;
    EXPECT_EQ(QWORD{size[0]} << 24 | size[1] << 16 | size[2] << 8 | size[3], 16 + 8 * set.ids.size());

    DAZOMessage parsed(raw, 2);
    for (DWORD i = 0; i < set.ids.size(); i++) ASSERT_EQ(parsed.GetVariableShort(set.ids[i]), static_cast<WORD>(i * 7));
    EXPECT_EQ(parsed.GetVariableLong(set.ids[0]), 0u);  // a getter of another type still finds nothing
    parsed.SetVariable(set.ids[5], std::string("replaced").c_str());
    DAZO_MESSAGE *again = parsed.CreateMessage();
    ASSERT_NE(again, nullptr);
    // Only the replaced record differs; every other id stands where it stood.
    const BYTE *before = reinterpret_cast<const BYTE *>(raw) + 16;
    const BYTE *after = reinterpret_cast<const BYTE *>(again) + 16;
    for (DWORD i = 0; i < 5; i++) ASSERT_EQ(std::memcmp(before + 8 * i, after + 8 * i, 8), 0) << i;
    EXPECT_EQ(std::memcmp(before + 48, after + 72, 8 * (set.ids.size() - 6)), 0);
    std::free(raw);
    std::free(again);
  }
}

}  // namespace
