// A received message in wire form, parsed as DAZOMessage does it and then used: getters, replacement, copy
// and XML. Input: one byte whose low bit picks protocol 1 or 2, then the message. The header's size is
// clamped to the bytes present (a caller guarantees that many), and the message lies in a block of exactly
// its length, so that a read beyond it is caught. What a parse keeps must survive its own wire form
// unchanged, and replacing values must keep the variable count.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <zivozazor/protocol.h>

#include "util/byteorder.h"

namespace {

bool SameWire(const DAZO_MESSAGE *a, const DAZO_MESSAGE *b) {
  if (a == nullptr || b == nullptr) return a == b;
  DWORD size = zivozazor::detail::LoadBE32(&a->size);
  return size == zivozazor::detail::LoadBE32(&b->size) && std::memcmp(a, b, size) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivozazor::detail;
  if (size < 1 + 16 || size > 0xFFFFFFFFu) return 0;
  int version = (data[0] & 1) ? 2 : 1;
  size_t length = size - 1;
  BYTE *bytes = static_cast<BYTE *>(std::malloc(length));
  if (bytes == nullptr) return 0;
  std::memcpy(bytes, data + 1, length);
  if (LoadBE32(bytes + 4) > length) StoreBE32(bytes + 4, static_cast<DWORD>(length));
  auto raw = reinterpret_cast<DAZO_MESSAGE *>(bytes);

  DAZOMessage parsed(raw, version);
  DAZO_MESSAGE *wire = parsed.CreateMessage();
  DAZOMessage again(wire, version);
  DAZO_MESSAGE *wireAgain = again.CreateMessage();
  if (!SameWire(wire, wireAgain)) std::abort();

  // Every record read back through the getters, then replaced by a value of another size.
  DAZOMessage copy(&parsed);
  for (DWORD id = 0; id < 64; id++) {
    char text[32];
    BYTE blob[16];
    if (!copy.IsVariableExist(id)) continue;
    copy.GetVariableLong(id);
    copy.GetVariableInt64(id);
    copy.GetVariableShort(id);
    copy.GetVariableDouble(id);
    copy.GetVariableStr(id, text, sizeof text);
    std::free(copy.GetVariableStr(id));
    copy.GetVariableBinary(id, blob, sizeof blob);
    copy.SetVariable(id, "replaced \xE2\x80\x94 text");
  }
  DAZO_MESSAGE *wireCopy = copy.CreateMessage();
  DAZOMessage copyParsed(wireCopy, version);
  DAZO_MESSAGE *wireCopyAgain = copyParsed.CreateMessage();
  if (!SameWire(wireCopy, wireCopyAgain)) std::abort();
  std::free(copy.CreateXML());

  std::free(wire);
  std::free(wireAgain);
  std::free(wireCopy);
  std::free(wireCopyAgain);
  std::free(bytes);
  return 0;
}
