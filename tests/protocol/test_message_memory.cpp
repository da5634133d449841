// A message that cannot get memory fails the operation and stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <zivozazor/protocol.h>

#include "support/memory_limit.h"

using zivozazor::testing::UnderMemoryLimit;

namespace {

constexpr DWORD kBig = 48u << 20;        // a value the child has no room for a second copy of
constexpr size_t kHeadroom = 16u << 20;  // what the child may allocate beyond what it holds

TEST(MessageMemory, SetterThatCannotAllocateLeavesTheMessageAsItWas) {
  if (!zivozazor::testing::MemoryCapHolds()) GTEST_SKIP() << zivozazor::testing::kMemoryCapMissing;
  DAZOMessage msg;
  msg.SetVariable(1, static_cast<DWORD>(7));
  msg.SetVariable(2, "kept");
  EXPECT_TRUE(UnderMemoryLimit(kHeadroom, [&] {
    msg.SetVariable(3, nullptr, kBig);  // a new variable
    msg.SetVariable(2, nullptr, kBig);  // replacing one
    char *text = msg.GetVariableStr(2);
    bool same = !msg.IsVariableExist(3) && msg.GetVariableLong(1) == 7 && text && std::strcmp(text, "kept") == 0;
    std::free(text);
    return same;
  }));
}

TEST(MessageMemory, WireAndXmlFormsTooLargeToCopyAreNull) {
  if (!zivozazor::testing::MemoryCapHolds()) GTEST_SKIP() << zivozazor::testing::kMemoryCapMissing;
  DAZOMessage msg;
  msg.SetVariable(1, nullptr, kBig);
  msg.SetVariable(2, "small");
  EXPECT_TRUE(UnderMemoryLimit(kHeadroom, [&] {
    DAZO_MESSAGE *wire = msg.CreateMessage();
    char *xml = msg.CreateXML();
    bool refused = wire == nullptr && xml == nullptr;
    std::free(wire);
    std::free(xml);
    return refused && msg.GetVariableBinary(1, nullptr, 0) == kBig;
  }));
}

TEST(MessageMemory, CopyAndParseThatCannotAllocateGiveNoVariables) {
  if (!zivozazor::testing::MemoryCapHolds()) GTEST_SKIP() << zivozazor::testing::kMemoryCapMissing;
  DAZOMessage msg;
  msg.SetCode(CMD_KEEPALIVE);
  msg.SetVariable(1, "first");
  msg.SetVariable(2, nullptr, kBig);
  DAZO_MESSAGE *wire = msg.CreateMessage();
  ASSERT_NE(nullptr, wire);
  EXPECT_TRUE(UnderMemoryLimit(kHeadroom, [&] {
    DAZOMessage copy(&msg);
    DAZOMessage parsed(wire, 2);
    return copy.GetCode() == CMD_KEEPALIVE && !copy.IsVariableExist(1) && !copy.IsVariableExist(2) &&
           parsed.GetCode() == CMD_KEEPALIVE && !parsed.IsVariableExist(1) && !parsed.IsVariableExist(2);
  }));
  std::free(wire);
}

// Growth of the variable array and its index: many small variables, each set while memory lasts. Every
// variable the message reports must be one that was set, with its value.
TEST(MessageMemory, GrowingUntilMemoryRunsOutKeepsWhatWasStored) {
  if (zivozazor::testing::kUnderSanitizer)
    GTEST_SKIP() << "the sanitizer's own bookkeeping aborts once many small blocks exhaust the address space";
  if (!zivozazor::testing::MemoryCapHolds()) GTEST_SKIP() << zivozazor::testing::kMemoryCapMissing;
  EXPECT_TRUE(UnderMemoryLimit(kHeadroom, [] {
    DAZOMessage msg;
    DWORD id = 0;
    for (; id < (1u << 22); id++) {
      msg.SetVariable(id, static_cast<DWORD>(id ^ 0x5A5A5A5A));
      if (!msg.IsVariableExist(id)) break;
    }
    if (id == (1u << 22)) return false;  // never ran out: the limit did not bite
    for (DWORD i = 0; i < id; i += 997) {
      if (msg.GetVariableLong(i) != (i ^ 0x5A5A5A5A)) return false;
    }
    return !msg.IsVariableExist(id);
  }));
}

}  // namespace
