// What zivo decode does with a file: messages cut out of the stream leniently, each written as one line
// of JSON and as a hex dump. Every line must be well-formed, plain-ASCII JSON, and the dump must cover
// exactly the message's bytes, whatever the records and texts hold.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hexdump.h"
#include "json_output.h"
#include "wire_reader.h"

namespace {

// One JSON value: printable ASCII only, strings closed, brackets balanced and closed in order.
bool WellFormedLine(const std::string &line) {
  std::string open;
  bool inString = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (c < 0x20 || c > 0x7E) return false;
    if (inString) {
      if (c == '\\') {
        if (++i == line.size() || std::string("\"\\/bfnrtu").find(line[i]) == std::string::npos) return false;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      open += c;
    } else if (c == '}' || c == ']') {
      if (open.empty() || open.back() != (c == '}' ? '{' : '[')) return false;
      open.pop_back();
      if (open.empty() && i + 1 != line.size()) return false;
    }
  }
  return !inString && open.empty() && !line.empty() && line.front() == '{';
}

// The dump ends with the offset just past the message, and every byte stands on a line or in a "*" run.
void CheckDump(const std::vector<BYTE> &message, QWORD offset) {
  std::string dump = zivo::HexDump(message.data(), message.size(), offset);
  char last[24];
  std::snprintf(last, sizeof last, "%08" PRIx64 "\n", offset + message.size());
  FUZZ_CHECK(dump.size() >= std::string(last).size());
  FUZZ_CHECK(dump.compare(dump.size() - std::string(last).size(), std::string::npos, last) == 0);
  FUZZ_CHECK(zivo::HexText(message.data(), message.size()).size() == 2 * message.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> copy(data, data + size);
  for (int version = 1; version <= 2; version++) {
    std::FILE *in = fmemopen(copy.data(), copy.size(), "rb");
    if (in == nullptr) return 0;
    zivo::MessageReader reader(in, true);
    std::vector<BYTE> message;
    QWORD whole = 0;
    for (int n = 0; n < 64; n++) {
      zivo::ReadResult result = reader.Next(&message);
      if (result == zivo::ReadResult::kEnd) break;
      std::string line;
      if (result == zivo::ReadResult::kMessage) {
        line = zivo::MessageJson(message.data(), message.size(), reader.Offset(), version, n % 2 == 0);
        CheckDump(message, reader.Offset());
      } else {
        bool kept = result == zivo::ReadResult::kUnreadable;
        line = zivo::FaultJson(reader.Offset(), reader.Fault(), kept ? message.data() : nullptr, message.size(), true);
      }
      FUZZ_CHECK(WellFormedLine(line));
      if (result == zivo::ReadResult::kBroken) break;
      whole += message.size();
      FUZZ_CHECK(reader.Consumed() == whole);
    }
    std::fclose(in);
  }
  return 0;
}
