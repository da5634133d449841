// Variables replaced many times over, with values of changing sizes, small and beyond the shared pool:
// whatever the message does with the old records, it must hold exactly what one built from the final
// values holds, in the same order, in both protocol versions.
#include <gtest/gtest.h>
#include <zivozazor/protocol.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<BYTE> Wire(DAZOMessage &msg) {
  DAZO_MESSAGE *raw = msg.CreateMessage();
  auto p = reinterpret_cast<const BYTE *>(raw);
  DWORD size = (DWORD{p[4]} << 24) | (DWORD{p[5]} << 16) | (DWORD{p[6]} << 8) | p[7];
  std::vector<BYTE> out(p, p + size);
  std::free(raw);
  return out;
}

struct Value {
  BYTE type;
  QWORD number;
  std::string text;  // texts and binaries
};

void Store(DAZOMessage &msg, DWORD id, const Value &v) {
  switch (v.type) {
    case DT_INT16: msg.SetVariable(id, static_cast<WORD>(v.number)); break;
    case DT_INT32: msg.SetVariable(id, static_cast<DWORD>(v.number)); break;
    case DT_INT64: msg.SetVariable(id, static_cast<QWORD>(v.number)); break;
    case DT_FLOAT: msg.SetVariable(id, static_cast<double>(v.number) / 8); break;
    case DT_STRING: msg.SetVariable(id, v.text.c_str()); break;
    default:
      msg.SetVariable(id, reinterpret_cast<BYTE *>(const_cast<char *>(v.text.data())),
                      static_cast<DWORD>(v.text.size()));
      break;
  }
}

TEST(MessagePool, ReplacementsOfChangingSizeMatchAMessageBuiltOnce) {
  for (int version : {1, 2}) {
    std::mt19937 random(20 + version);
    constexpr DWORD kIds = 50;  // above the count where the message starts an index
    std::vector<Value> last(kIds);
    std::vector<DWORD> order;
    DAZOMessage replaced(version);
    // Enough rounds that replaced records pile up far beyond the live ones.
    for (int round = 0; round < 20000; round++) {
      DWORD id = random() % kIds;
      Value v;
      v.type = static_cast<BYTE>(random() % 6);
      v.number = (QWORD{random()} << 32) | random();
      size_t length = random() % 4 == 0 ? 900 + random() % 300 : random() % 40;  // some beyond the pool
      for (size_t i = 0; i < length; i++) v.text += static_cast<char>(v.type == DT_STRING ? 'a' + i % 26 : random());
      if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
      last[id] = v;
      Store(replaced, id, v);
    }
    DAZOMessage fresh(version);
    for (DWORD id : order) Store(fresh, id, last[id]);
    EXPECT_EQ(Wire(fresh), Wire(replaced)) << "version " << version;
    DAZOMessage copy(&replaced);
    EXPECT_EQ(Wire(fresh), Wire(copy)) << "version " << version;
  }
}

}  // namespace
