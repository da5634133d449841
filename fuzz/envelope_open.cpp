// Opening an envelope with a fixed context: the input is the envelope as it came off the wire. A size
// field beyond the input is cut to the input's length, since a receiver only hands over what it read. A
// refused envelope must come back as it was sent.
#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/context.h"

namespace {

DAZO_ENCRYPTION_CONTEXT *Context(int cipher) {
  static DAZO_ENCRYPTION_CONTEXT *contexts[4] = {};
  if (contexts[cipher] == nullptr) {
    BYTE key[32], iv[16];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<BYTE>(i * 7 + 1);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<BYTE>(i * 13 + 2);
    contexts[cipher] = zivozazor::detail::NewEncryptionContext(cipher, key, zivozazor::detail::kSessionKeyLength[cipher], iv);
  }
  return contexts[cipher];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9) return 0;
  // The first byte picks the cipher; the rest is the envelope.
  const int cipher = data[0] & 3;
  std::vector<BYTE> envelope(data + 1, data + size);
  const DWORD claimed = (DWORD{envelope[4]} << 24) | (DWORD{envelope[5]} << 16) | (DWORD{envelope[6]} << 8) | envelope[7];
  if (claimed > envelope.size()) {
    const DWORD n = static_cast<DWORD>(envelope.size());
    envelope[4] = static_cast<BYTE>(n >> 24);
    envelope[5] = static_cast<BYTE>(n >> 16);
    envelope[6] = static_cast<BYTE>(n >> 8);
    envelope[7] = static_cast<BYTE>(n);
  } else {
    envelope.resize(claimed < 8 ? 8 : claimed);
  }
  std::vector<BYTE> scratch(envelope.size());
  const std::vector<BYTE> sent(envelope);
  DAZO_ENCRYPTION_CONTEXT *context = Context(cipher);
  if (DAZODecryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(envelope.data()), scratch.data())) {
    // What opened is a whole message; making its envelope again must work.
    DAZO_MESSAGE *again = DAZOEncryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(envelope.data()));
    if (again == nullptr) std::abort();
    std::free(again);
  } else if (std::memcmp(envelope.data(), sent.data(), 4) != 0 ||
             std::memcmp(envelope.data() + 8, sent.data() + 8, sent.size() - 8) != 0) {
    std::abort();  // a refused envelope keeps every byte but its size field
  }
  return 0;
}
