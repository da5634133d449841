// Opening sealed envelopes with one fixed session, as its responder. The first input byte picks the form:
// 0, the rest is an envelope as it came off the wire (a size field beyond the input is cut to the input);
// 1, the rest is a message the requester seals, after which the byte at the position of the next two
// bytes is xored with the third (0: left alone) before the responder opens it. An untouched envelope must
// open to the message, a touched one must not.
#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/context.h"

namespace {

using zivozazor::detail::SessionRole;

// Slot 0 seals for the second form; slot 1 opens the first form's envelopes and slot 2 the second's, so
// that what one form accepts does not move the other's window.
DAZO_ENCRYPTION_CONTEXT *Context(int i) {
  static DAZO_ENCRYPTION_CONTEXT *contexts[3] = {};
  const SessionRole role = i == 0 ? SessionRole::kRequester : SessionRole::kResponder;
  if (contexts[i] == nullptr) {
    BYTE key[32], iv[16];
    for (int k = 0; k < 32; ++k) key[k] = static_cast<BYTE>(k * 7 + 1);
    for (int k = 0; k < 16; ++k) iv[k] = static_cast<BYTE>(k * 13 + 2);
    contexts[i] = zivozazor::detail::NewEncryptionContext(CIPHER_AES_256_GCM, key, 32, iv, role);
  }
  return contexts[i];
}

void PutSize(std::vector<BYTE> &bytes, DWORD n) {
  bytes[4] = static_cast<BYTE>(n >> 24);
  bytes[5] = static_cast<BYTE>(n >> 16);
  bytes[6] = static_cast<BYTE>(n >> 8);
  bytes[7] = static_cast<BYTE>(n);
}

bool Open(int opener, std::vector<BYTE> &envelope) {
  std::vector<BYTE> scratch(envelope.size());
  return DAZODecryptMessage(Context(opener), reinterpret_cast<DAZO_MESSAGE *>(envelope.data()), scratch.data()) == TRUE;
}

void OpenAsItCame(const uint8_t *data, size_t size) {
  if (size < 8) return;
  std::vector<BYTE> envelope(data, data + size);
  const DWORD claimed = (DWORD{envelope[4]} << 24) | (DWORD{envelope[5]} << 16) | (DWORD{envelope[6]} << 8) | envelope[7];
  if (claimed > envelope.size()) {
    PutSize(envelope, static_cast<DWORD>(envelope.size()));
  } else {
    envelope.resize(claimed < 8 ? 8 : claimed);
  }
  Open(1, envelope);
}

void SealDamageOpen(const uint8_t *data, size_t size) {
  if (size < 3 + 16) return;
  const size_t position = (size_t{data[0]} << 8) | data[1];
  const BYTE flip = data[2];
  std::vector<BYTE> message(data + 3, data + size);
  PutSize(message, static_cast<DWORD>(message.size()));
  message[2] &= static_cast<BYTE>(~(MSG_FLAG_DONT_ENCRYPT >> 8));
  message[3] &= static_cast<BYTE>(~MSG_FLAG_DONT_ENCRYPT);
  DAZO_MESSAGE *made = DAZOEncryptMessage(Context(0), reinterpret_cast<DAZO_MESSAGE *>(message.data()));
  if (made == nullptr) std::abort();
  const BYTE *p = reinterpret_cast<const BYTE *>(made);
  std::vector<BYTE> envelope(p, p + message.size() + 32);
  std::free(made);
  const bool touched = flip != 0 && position < envelope.size();
  if (touched) envelope[position] ^= flip;
  // A changed size field describes an envelope of that size: hand over that many bytes, as a receiver would.
  const DWORD claimed = (DWORD{envelope[4]} << 24) | (DWORD{envelope[5]} << 16) | (DWORD{envelope[6]} << 8) | envelope[7];
  if (claimed > (1u << 20)) return;
  envelope.resize(claimed < 8 ? 8 : claimed, 0);
  const bool opened = Open(2, envelope);
  if (opened == touched) std::abort();
  if (opened && std::memcmp(envelope.data(), message.data(), message.size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    SealDamageOpen(data + 1, size - 1);
  } else {
    OpenAsItCame(data + 1, size - 1);
  }
  return 0;
}
