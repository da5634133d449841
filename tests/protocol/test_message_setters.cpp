// Which record SetVariable makes for each integer type a caller may hand it, read off the wire form.
#include <gtest/gtest.h>
#include <zivozazor/protocol.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

template <typename T, typename = void>
struct CanSet : std::false_type {};
template <typename T>
struct CanSet<T, std::void_t<decltype(std::declval<DAZOMessage &>().SetVariable(DWORD{1}, std::declval<T>()))>>
    : std::true_type {};

// Every common integer type selects exactly one overload (ambiguity would make these false).
static_assert(CanSet<int>::value && CanSet<long>::value && CanSet<long long>::value, "signed");
static_assert(CanSet<unsigned>::value && CanSet<unsigned long>::value && CanSet<unsigned long long>::value,
              "unsigned");
static_assert(CanSet<bool>::value && CanSet<short>::value && CanSet<BYTE>::value && CanSet<char>::value,
              "small");
// A pointer that is no text must not slip through as a bool; a null text still stores an empty text.
static_assert(!CanSet<BYTE *>::value && !CanSet<const WCHAR *>::value && !CanSet<void *>::value, "pointers");
static_assert(CanSet<std::nullptr_t>::value && CanSet<char *>::value, "texts");

struct Case {
  const char *what;
  std::function<void(DAZOMessage &)> set;
  BYTE type;
  std::vector<BYTE> value;  // big-endian, as on the wire
};

// The type byte and value bytes of the single record of msg's wire form.
std::pair<BYTE, std::vector<BYTE>> OnlyRecord(DAZOMessage &msg) {
  DAZO_MESSAGE *raw = msg.CreateMessage();
  const BYTE *p = reinterpret_cast<const BYTE *>(raw) + sizeof(DAZO_MESSAGE);
  BYTE type = p[4];
  std::vector<BYTE> value;
  switch (type) {
    case DT_INT16: value.assign(p + 6, p + 8); break;
    case DT_INT32: value.assign(p + 8, p + 12); break;
    default: value.assign(p + 8, p + 16); break;
  }
  std::free(raw);
  return {type, value};
}

const std::vector<BYTE> kOnes32(4, 0xFF);
const std::vector<BYTE> kOnes64(8, 0xFF);

TEST(MessageSetters, EachIntegerTypeMakesTheRecordThatHoldsItsValues) {
  const bool long64 = sizeof(long) == 8;
  const std::vector<Case> cases = {
      {"literal 5", [](DAZOMessage &m) { m.SetVariable(1, 5); }, DT_INT32, {0, 0, 0, 5}},
      {"int -1", [](DAZOMessage &m) { m.SetVariable(1, int{-1}); }, DT_INT32, kOnes32},
      {"int INT_MIN", [](DAZOMessage &m) { m.SetVariable(1, INT_MIN); }, DT_INT32, {0x80, 0, 0, 0}},
      {"short -1 (as int)", [](DAZOMessage &m) { m.SetVariable(1, short{-1}); }, DT_INT32, kOnes32},
      {"BYTE 200 (as int)", [](DAZOMessage &m) { m.SetVariable(1, BYTE{200}); }, DT_INT32, {0, 0, 0, 200}},
      {"bool true", [](DAZOMessage &m) { m.SetVariable(1, true); }, DT_INT32, {0, 0, 0, 1}},
      {"bool false", [](DAZOMessage &m) { m.SetVariable(1, false); }, DT_INT32, {0, 0, 0, 0}},
      {"long -1", [](DAZOMessage &m) { m.SetVariable(1, -1L); }, long64 ? DT_INT64 : DT_INT32,
       long64 ? kOnes64 : kOnes32},
      {"unsigned long max", [](DAZOMessage &m) { m.SetVariable(1, ULONG_MAX); }, long64 ? DT_INT64 : DT_INT32,
       long64 ? kOnes64 : kOnes32},
      {"literal 5UL", [](DAZOMessage &m) { m.SetVariable(1, 5UL); }, long64 ? DT_INT64 : DT_INT32,
       long64 ? std::vector<BYTE>{0, 0, 0, 0, 0, 0, 0, 5} : std::vector<BYTE>{0, 0, 0, 5}},
      {"long long min", [](DAZOMessage &m) { m.SetVariable(1, LLONG_MIN); }, DT_INT64,
       {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"literal 5LL", [](DAZOMessage &m) { m.SetVariable(1, 5LL); }, DT_INT64, {0, 0, 0, 0, 0, 0, 0, 5}},
      {"unsigned long long max", [](DAZOMessage &m) { m.SetVariable(1, ULLONG_MAX); }, DT_INT64, kOnes64},
      // The calls that compiled before keep their records.
      {"WORD", [](DAZOMessage &m) { m.SetVariable(1, WORD{0xBEEF}); }, DT_INT16, {0xBE, 0xEF}},
      {"DWORD", [](DAZOMessage &m) { m.SetVariable(1, DWORD{0xFFFFFFFF}); }, DT_INT32, kOnes32},
      {"literal 5u", [](DAZOMessage &m) { m.SetVariable(1, 5u); }, DT_INT32, {0, 0, 0, 5}},
      {"QWORD", [](DAZOMessage &m) { m.SetVariable(1, QWORD{0x0102030405060708}); }, DT_INT64,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"float (as double)", [](DAZOMessage &m) { m.SetVariable(1, 1.5f); }, DT_FLOAT,
       {0x3F, 0xF8, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    DAZOMessage msg;
    c.set(msg);
    auto [type, value] = OnlyRecord(msg);
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
  }
}

// Signed values come back through the getter of their record and a cast.
TEST(MessageSetters, SignedValuesReadBackThroughACast) {
  DAZOMessage msg;
  msg.SetVariable(1, -42);
  msg.SetVariable(2, -42LL);
  msg.SetVariable(3, true);
  EXPECT_EQ(static_cast<LONG>(msg.GetVariableLong(1)), -42);
  EXPECT_EQ(static_cast<INT64>(msg.GetVariableInt64(2)), -42);
  EXPECT_EQ(msg.GetVariableLong(3), 1u);
}

}  // namespace
