// The wire form of messages as a connection delivers them: a stream of messages back to back, each parsed
// under both protocol versions. Building the wire form of what was parsed and parsing that again must
// give the same bytes, and every getter must cope with whatever each record holds.
#include <zivozazor/protocol.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "protocol/wire.h"

using zivozazor::detail::kMessageHeaderSize;
using zivozazor::detail::LoadBE32;
using zivozazor::detail::StoreBE32;
using zivozazor::detail::WireRecordReader;

namespace {

// Identifiers of the first records, as the parser walks them; getters are asked about each.
std::vector<DWORD> RecordIds(const BYTE *raw, int version) {
  WireRecordReader reader(raw, LoadBE32(raw + 4), LoadBE32(raw + 12), version);
  std::vector<DWORD> ids;
  size_t offset, length;
  while (ids.size() < 64 && reader.Next(&offset, &length)) ids.push_back(LoadBE32(raw + offset));
  return ids;
}

void ReadEveryWay(DAZOMessage &msg, DWORD id) {
  msg.GetVariableLong(id);
  msg.GetVariableShortAsInt32(id);
  msg.GetVariableInt64(id);
  msg.GetVariableDouble(id);
  std::free(msg.GetVariableStr(id));
  // A buffer of a few bytes cuts the text between characters, never inside one.
  char small[7];
  for (DWORD size : {1u, 2u, 4u, 7u}) {
    FUZZ_CHECK(msg.GetVariableStr(id, small, size) == small);
    FUZZ_CHECK(std::strlen(small) < size);
  }
  BYTE bytes[16];
  DWORD length = msg.GetVariableBinary(id, bytes, sizeof bytes);
  DWORD values[4];
  DWORD count = msg.GetVariableInt32Array(id, 4, values);
  FUZZ_CHECK(count == length / 4);
}

// The wire form of msg, which must exist for anything parsed from under 4 GiB.
DAZO_MESSAGE *WireOf(DAZOMessage &msg) {
  DAZO_MESSAGE *raw = msg.CreateMessage();
  FUZZ_CHECK(raw != nullptr);
  return raw;
}

void RoundTrip(const BYTE *raw, int version) {
  DAZOMessage first(reinterpret_cast<DAZO_MESSAGE *>(const_cast<BYTE *>(raw)), version);
  for (DWORD id : RecordIds(raw, version)) ReadEveryWay(first, id);

  DAZO_MESSAGE *once = WireOf(first);
  DWORD size = LoadBE32(&once->size);
  DAZOMessage second(once, version);
  DAZO_MESSAGE *twice = WireOf(second);
  FUZZ_CHECK(LoadBE32(&twice->size) == size);
  FUZZ_CHECK(std::memcmp(once, twice, size) == 0);

  DAZOMessage copy(&first);
  DAZO_MESSAGE *copied = WireOf(copy);
  FUZZ_CHECK(std::memcmp(once, copied, size) == 0);

  std::free(first.CreateXML());
  std::free(once);
  std::free(twice);
  std::free(copied);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  while (size >= kMessageHeaderSize) {
    // A size field that does not fit what is left is what a receiver refuses; here the last message takes
    // the rest instead, so that the fuzzer need not get the field right to reach the records.
    DWORD declared = LoadBE32(data + 4);
    bool fits = declared >= kMessageHeaderSize && declared <= size;
    size_t length = fits ? declared : size;
    // Each message in a block of its own exact size: a read past it is a finding.
    std::unique_ptr<BYTE[]> raw(new BYTE[length]);
    std::memcpy(raw.get(), data, length);
    StoreBE32(raw.get() + 4, static_cast<DWORD>(length));
    RoundTrip(raw.get(), 1);
    RoundTrip(raw.get(), 2);
    data += length;
    size -= length;
  }
  return 0;
}
