/*
 * Checks StringMap, which maps C-string keys to values and keeps pairs in the order they were
 * first set. The tests cover ASCII case folding of keys, removal that closes the gap, null keys
 * and values, adopted malloc blocks, and deep copies. Block makes heap texts for the adopting
 * setter, and Pairs flattens a map so whole maps can be compared at once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zivozazor/core.h>

namespace {

char *Block(const char *text) {
  char *b = static_cast<char *>(std::malloc(std::strlen(text) + 1));
  std::strcpy(b, text);
  return b;
}

// The pairs of the map in index order, "key=value" each, to compare whole maps at once.
std::vector<std::string> Pairs(const StringMap &map) {
  std::vector<std::string> out;
  for (DWORD i = 0; i < map.getSize(); ++i)
    out.push_back(std::string(map.getKeyByIndex(i)) + "=" + map.getValueByIndex(i));
  return out;
}

using Strings = std::vector<std::string>;

TEST(StringMap, KeysIgnoreAsciiCaseAndKeepFirstSpelling) {
  StringMap map;
  map.set("Key", "a");
  // Setting the key again in another case replaces the value but keeps the first spelling, "Key".
  map.set("KEY", "b");
  EXPECT_EQ(1u, map.getSize());
  EXPECT_STREQ("Key", map.getKeyByIndex(0));
  EXPECT_STREQ("b", map.get("key"));
  // Only ASCII letters fold: the two spellings of this UTF-8 letter stay distinct keys.
  map.set("\xc3\xa9t\xc3\xa9", "lower");
  // The count is 3: "Key" plus the two UTF-8 spellings.
  map.set("\xc3\x89T\xc3\x89", "upper");
  EXPECT_EQ(3u, map.getSize());
  // Only the ASCII "T" folds here, so this lookup finds the lower-case entry.
  EXPECT_STREQ("lower", map.get("\xc3\xa9T\xc3\xa9"));
  // Keys match whole, so a shorter or a longer key finds nothing.
  EXPECT_EQ(nullptr, map.get("Ke"));
  EXPECT_EQ(nullptr, map.get("Keys"));
}

TEST(StringMap, RemoveClosesTheGapInOrder) {
  struct Case {
    const char *remove;
    Strings left;
  };
  // Each case removes one key from a fresh a, b, c map. A key in another case still matches, a
  // missing key "x" changes nothing, and the remaining pairs keep their order.
  static const Case kCases[] = {
      {"B", {"a=1", "c=3"}},
      {"a", {"b=2", "c=3"}},
      {"C", {"a=1", "b=2"}},
      {"x", {"a=1", "b=2", "c=3"}},
  };
  for (const Case &c : kCases) {
    StringMap map;
    map.set("a", "1");
    map.set("b", "2");
    map.set("c", "3");
    map.remove(c.remove);
    EXPECT_EQ(c.left, Pairs(map)) << "remove " << c.remove;
  }
}

TEST(StringMap, NullValuesAndIndexBounds) {
  StringMap map;
  // A null value is stored as a pair: get gives null, while getValueByIndex gives "".
  map.set("k", nullptr);
  EXPECT_EQ(1u, map.getSize());
  EXPECT_EQ(nullptr, map.get("k"));
  EXPECT_STREQ("", map.getValueByIndex(0));
  // An index equal to the size is out of range and reads as null.
  EXPECT_EQ(nullptr, map.getKeyByIndex(map.getSize()));
  EXPECT_EQ(nullptr, map.getValueByIndex(map.getSize()));
  // A null key adds nothing.
  map.set(nullptr, "ignored");
  EXPECT_EQ(1u, map.getSize());
  EXPECT_EQ(nullptr, map.get(nullptr));
}

TEST(StringMap, PreallocatedBlocksAreAdoptedOrFreed) {
  StringMap map;
  char *key = Block("Name");
  char *value = Block("first");
  // The blocks are adopted: the pointers read back are the blocks themselves.
  map.setPreallocated(key, value);
  EXPECT_EQ(key, map.getKeyByIndex(0));
  EXPECT_EQ(value, map.get("name"));
  // The second key block is freed at once (AddressSanitizer reports a leak otherwise).
  map.setPreallocated(Block("NAME"), Block("second"));
  // The first key block and its spelling stay; only the value is replaced.
  EXPECT_EQ(key, map.getKeyByIndex(0));
  EXPECT_STREQ("second", map.get("Name"));
  // With a null key, no pair is added.
  map.setPreallocated(nullptr, Block("orphan"));
  EXPECT_EQ(1u, map.getSize());
}

TEST(StringMap, CopiesAreDeepAndKeepOrder) {
  StringMap src;
  src.set("z", "26");
  src.set("a", "1");
  src.set("m", nullptr);
  StringMap copy(src);
  StringMap assigned;
  assigned.set("old", "gone");
  assigned = src;
  src.set("a", "changed");
  src.remove("z");
  // The copies keep insertion order (z, a, m) and the null value, and the later changes to src do
  // not reach them.
  for (const StringMap *m : {&copy, &assigned}) EXPECT_EQ((Strings{"z=26", "a=1", "m="}), Pairs(*m));
  // Only the index read turns null into "", so get still gives null.
  EXPECT_EQ(nullptr, copy.get("m"));
  const StringMap &same = assigned;
  assigned = same;  // self-assignment keeps the pairs
  EXPECT_EQ((Strings{"z=26", "a=1", "m="}), Pairs(assigned));
  assigned.clear();
  EXPECT_EQ(0u, assigned.getSize());
  EXPECT_EQ(nullptr, assigned.get("a"));
  // After clear, the map takes new pairs again.
  assigned.set("again", "ok");
  EXPECT_EQ(Strings{"again=ok"}, Pairs(assigned));
}

}  // namespace
