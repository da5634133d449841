// The agent extension interface with recording callbacks standing in for the agent.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zivozazor/platform.h>

namespace {

// One recorded callback call. `what` names the callback, `a` and `b` hold its two numbers (level
// and debug level, event and count, or id and value), `text` holds the formatted, joined or
// combined text, and `pointer` holds the context or array so tests can check it arrives as the
// same address.
struct Call {
  std::string what;
  long long a = 0, b = 0;
  std::string text;
  const void *pointer = nullptr;
};

// Every recorder appends here in call order, so a test reads the n-th agent call at index n. SetUp
// clears it before each fixture test.
std::vector<Call> g_calls;
// The value the file and push recorders return. Tests set it to FALSE to check that the agent
// functions hand the callback's refusal back to their caller.
BOOL g_result = TRUE;

// Level goes to `a` and debug level to `b`. In LogTextsAreFormattedAndLevelled, the debug calls
// arrive here with level 0x80 and their own level as debugLevel.
void RecordLog(int level, int debugLevel, const char *text) { g_calls.push_back({"log", level, debugLevel, text}); }

void RecordTrap(DWORD event, const char *format, va_list args) {
  // The agent's reading of the format is its own; this one reads it as printf does.
  char text[256];
  // The 256-byte buffer cuts longer texts, so only short trap texts give exact comparisons.
  std::vsnprintf(text, sizeof(text), format, args);
  g_calls.push_back({"trap", event, 0, text});
}

void RecordTrap2(DWORD event, int count, char **args) {
  std::string joined;
  // The texts are joined with '|' so that one string comparison checks both the order and the
  // count, e.g. {"one","two"} gives "one|two".
  for (int i = 0; i < count; ++i) joined += std::string(i ? "|" : "") + args[i];
  // The array pointer itself is kept so that TrapsPassTheirArgumentsOn can see the caller's array
  // passed through.
  g_calls.push_back({"trap2", event, count, joined, args});
}

BOOL RecordFile(void *context, DWORD id, const char *fileName, long value) {
  // The long value is widened into `b` unchanged, so negative values such as -9 can be checked.
  g_calls.push_back({"file", id, value, fileName, context});
  return g_result;
}

BOOL RecordPush(const char *parameter, const char *value) {
  // Each push is stored as one "parameter=value" string, so typed pushes are checked only by the
  // text they produce.
  g_calls.push_back({"push", 0, 0, std::string(parameter) + "=" + value});
  return g_result;
}

// Before each test, the fixture resets the shared state and installs all five recorders.
// Afterwards it installs nulls, so no later test sees callbacks that point into this file.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    g_result = TRUE;
    InitSubAgentAPI(RecordLog, RecordTrap, RecordTrap2, RecordFile, RecordPush);
  }
  void TearDown() override { InitSubAgentAPI(nullptr, nullptr, nullptr, nullptr, nullptr); }
};

// Rebuilds a va_list from its own variadic arguments so the list-taking forms can be tested.
// va_start and va_end bracket the single call.
void LogWithList(bool debug, int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (debug)
    AgentWriteDebugLog2(level, format, args);
  else
    AgentWriteLog2(level, format, args);
  va_end(args);
}

// With all five callbacks null, each call returns without recording, and each BOOL-returning call
// gives FALSE. Installing only the push callback then enables push alone, so the log call adds
// nothing and the push is the one recorded call.
TEST_F(AgentTest, WithoutCallbacksEverythingIsInert) {
  InitSubAgentAPI(nullptr, nullptr, nullptr, nullptr, nullptr);
  int context = 0;
  char *args[] = {const_cast<char *>("a")};
  AgentWriteLog(1, "%s", "x");
  AgentWriteDebugLog(1, "%s", "x");
  LogWithList(false, 1, "%d", 1);
  AgentSendTrap(1, "%s", "x");
  AgentSendTrap2(1, 1, args);
  EXPECT_FALSE(AgentSendFileToServer(&context, 1, "f", 0));
  EXPECT_FALSE(AgentPushParameterData("p", "v"));
  EXPECT_FALSE(AgentPushParameterDataInt32("p", 1));
  EXPECT_FALSE(AgentPushParameterDataDouble("p", 1));
  EXPECT_TRUE(g_calls.empty());
  // Only the given callbacks come to life.
  InitSubAgentAPI(nullptr, nullptr, nullptr, nullptr, RecordPush);
  AgentWriteLog(1, "x");
  EXPECT_TRUE(AgentPushParameterData("p", "v"));
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ("push", g_calls[0].what);
}

// Plain writes pass their level with a debug level of 0. Debug writes pass 0x80 as the level and
// the given number as the debug level. Both are formatted printf-style, so "%%" becomes a single
// '%' and 93 becomes "93%".
TEST_F(AgentTest, LogTextsAreFormattedAndLevelled) {
  AgentWriteLog(1, "disk %s at %d%%", "/var", 93);
  AgentWriteDebugLog(3, "poll %u", 7u);
  LogWithList(false, 2, "list %s", "form");
  LogWithList(true, 5, "debug %ld", 12L);
  ASSERT_EQ(4u, g_calls.size());
  const Call expected[] = {
      {"log", 1, 0, "disk /var at 93%"},
      {"log", 0x80, 3, "poll 7"},
      {"log", 2, 0, "list form"},
      {"log", 0x80, 5, "debug 12"},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i].a, g_calls[i].a) << i;
    EXPECT_EQ(expected[i].b, g_calls[i].b) << i;
    EXPECT_EQ(expected[i].text, g_calls[i].text) << i;
  }
  // Longer texts are cut to 4095 bytes.
  g_calls.clear();
  std::string big(5000, 'z');
  // The text is passed through "%s", so only the formatting limit can shorten it: 5000 bytes come
  // back as the first 4095.
  AgentWriteLog(1, "%s", big.c_str());
  ASSERT_EQ(1u, g_calls.size());
  EXPECT_EQ(std::string(4095, 'z'), g_calls[0].text);
}

TEST_F(AgentTest, TrapsPassTheirArgumentsOn) {
  // The recorder does the formatting with vsnprintf, so "load=42" shows that the format and its
  // arguments reached the callback intact.
  AgentSendTrap(1001, "%s=%d", "load", 42);
  char first[] = "one", second[] = "two";
  char *args[] = {first, second};
  AgentSendTrap2(1002, 2, args);
  ASSERT_EQ(2u, g_calls.size());
  EXPECT_EQ(1001, g_calls[0].a);
  EXPECT_EQ("load=42", g_calls[0].text);
  EXPECT_EQ(1002, g_calls[1].a);
  EXPECT_EQ(2, g_calls[1].b);
  EXPECT_EQ("one|two", g_calls[1].text);
  EXPECT_EQ(args, g_calls[1].pointer);
}

TEST_F(AgentTest, SendFileChecksItsArguments) {
  int context = 0;
  // A null context or a null file name is refused before the callback is reached, which is why
  // g_calls stays empty after these two calls.
  EXPECT_FALSE(AgentSendFileToServer(nullptr, 1, "/tmp/f", 5));
  EXPECT_FALSE(AgentSendFileToServer(&context, 1, nullptr, 5));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_TRUE(AgentSendFileToServer(&context, 77, "/tmp/f", -9));
  g_result = FALSE;
  // The callback is still called and recorded, but its FALSE is what the caller gets, so two calls
  // are recorded in total.
  EXPECT_FALSE(AgentSendFileToServer(&context, 78, "/tmp/g", 0));
  ASSERT_EQ(2u, g_calls.size());
  EXPECT_EQ(&context, g_calls[0].pointer);
  EXPECT_EQ(77, g_calls[0].a);
  EXPECT_EQ(-9, g_calls[0].b);
  EXPECT_EQ("/tmp/f", g_calls[0].text);
}

TEST_F(AgentTest, PushedValuesAsText) {
  EXPECT_TRUE(AgentPushParameterData("Raw", "text"));
  EXPECT_TRUE(AgentPushParameterDataInt32("I32", -5));
  EXPECT_TRUE(AgentPushParameterDataInt32("I32min", INT32_MIN));
  EXPECT_TRUE(AgentPushParameterDataUInt32("U32", 4294967295u));
  EXPECT_TRUE(AgentPushParameterDataInt64("I64", INT64_MIN));
  EXPECT_TRUE(AgentPushParameterDataUInt64("U64", UINT64_MAX));
  EXPECT_TRUE(AgentPushParameterDataDouble("D", 2.5));
  EXPECT_TRUE(AgentPushParameterDataDouble("Dneg", -0.0000004));
  EXPECT_TRUE(AgentPushParameterDataDouble("Dbig", 1e100));  // cut to 63 of its 108 characters
  g_result = FALSE;
  // The refused push is still recorded as "Refused=1". Only the return value shows the refusal.
  EXPECT_FALSE(AgentPushParameterDataUInt32("Refused", 1));
  const char *expected[] = {"Raw=text",
                            "I32=-5",
                            "I32min=-2147483648",
                            "U32=4294967295",
                            "I64=-9223372036854775808",
                            "U64=18446744073709551615",
                            "D=2.500000",
                            "Dneg=-0.000000",
                            "Dbig=100000000000000001590289110975991804683608085639452813897813275",
                            "Refused=1"};
  ASSERT_EQ(10u, g_calls.size());
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(expected[i], g_calls[i].text);
}

// Arguments are counted from 1. An index of 0, a negative index or an index past the last argument
// gives TRUE with an empty result, and so does text without parentheses. Spaces around an argument
// are stripped, so index 2 of "Func(a, b ,c)" gives "b". Quotes group commas and ')' and are
// removed. The first unquoted ')' ends the list, so "Func(a(b),c)" has only "a(b". A list that is
// never closed gives FALSE but still stores the partial argument. maxSize counts the terminator,
// so 4 keeps "abc" and 1 keeps "".
TEST(AgentGetParameterArg, Table) {
  struct Case {
    const char *param;
    int index;
    int maxSize;
    BOOL result;
    const char *arg;
  };
  const Case kCases[] = {
      {"Func(a, b ,c)", 1, 64, TRUE, "a"},
      {"Func(a, b ,c)", 2, 64, TRUE, "b"},
      {"Func(a, b ,c)", 3, 64, TRUE, "c"},
      {"Func(a, b ,c)", 4, 64, TRUE, ""},
      {"Func(a, b ,c)", 0, 64, TRUE, ""},
      {"Func(a, b ,c)", -1, 64, TRUE, ""},
      {"Func", 1, 64, TRUE, ""},
      {"Func", 3, 64, TRUE, ""},
      {"Func(\"a,b\", 'x)')", 1, 64, TRUE, "a,b"},
      {"Func(\"a,b\", 'x)')", 2, 64, TRUE, "x)"},
      {"Func(a(b),c)", 1, 64, TRUE, "a(b"},
      {"Func(a(b),c)", 2, 64, TRUE, ""},
      {"Func(a", 1, 64, FALSE, "a"},
      {"Func(a,b", 1, 64, TRUE, "a"},
      {"Func(a,b", 2, 64, FALSE, "b"},
      {"Func(\"a", 1, 64, FALSE, "a"},
      {"Func('a)", 1, 64, FALSE, "a)"},
      {"Func( a ", 1, 64, FALSE, " a "},  // unstripped on FALSE
      {"Func(abcdef)", 1, 4, TRUE, "abc"},
      {"Func(abcdef)", 1, 1, TRUE, ""},
      {"Func(ab\"c,d\"ef, g)", 1, 64, TRUE, "abc,def"},  // quotes anywhere only group
      {"Func(\" padded \")", 1, 64, TRUE, "padded"},     // stripped after unquoting
      {"Func(\t\"\"\t)", 1, 64, TRUE, ""},
      {"Func(\"it's\", 'say \"hi\"')", 1, 64, TRUE, "it's"},
      {"Func(\"it's\", 'say \"hi\"')", 2, 64, TRUE, "say \"hi\""},
      {"F(x)(y)", 1, 64, TRUE, "x"},
      {"F(,,z)", 2, 64, TRUE, ""},
      {"F(,,z)", 3, 64, TRUE, "z"},
      {"()", 1, 64, TRUE, ""},
      {"Caf\xC3\xA9(\xC3\xA9t\xC3\xA9)", 1, 64, TRUE, "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case &c : kCases) {
    char arg[64];
    // Filling with '#' makes a missing terminator, or bytes left from an earlier row, show up in
    // the string comparison.
    std::memset(arg, '#', sizeof(arg));
    EXPECT_EQ(c.result, AgentGetParameterArg(c.param, c.index, arg, c.maxSize))
        << c.param << " #" << c.index << " size " << c.maxSize;
    EXPECT_STREQ(c.arg, arg) << c.param << " #" << c.index << " size " << c.maxSize;
  }
}

// A null parameter, a size of zero or less, or a null buffer gives FALSE. The size cases leave
// "xyz" untouched, so nothing is written on refusal.
TEST(AgentGetParameterArg, RefusesWhatItCannotWriteInto) {
  char arg[4] = "xyz";
  EXPECT_FALSE(AgentGetParameterArg(nullptr, 1, arg, 4));
  EXPECT_FALSE(AgentGetParameterArg("F(a)", 1, arg, 0));
  EXPECT_FALSE(AgentGetParameterArg("F(a)", 1, arg, -5));
  EXPECT_STREQ("xyz", arg);
  EXPECT_FALSE(AgentGetParameterArg("F(a)", 1, nullptr, 4));
}

}  // namespace
