// The session-key exchange: a key request carries the requester's public key and ciphers; the answer
// carries a session key and IV encrypted with that key.
#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "crypto/backend/backend.h"
#include "crypto/context.h"

namespace detail = zivozazor::detail;

namespace {

// A received key or IV is read into a block of this size; a longer one is cut and then fails to decode.
constexpr DWORD kReceiveBuffer = 4096;

// Bounds on a requester's public key, which the responder uses before anything proves the requester
// honest. Sealing costs one public operation per value, and its cost grows with the exponent's length: a
// 3,072-bit exponent makes it some sixty times dearer than 65537, so the exponent is held to 32 bits, which
// every key generator's choice (3, 17, 65537) fits. An even exponent or one below 3 makes no RSA key (1
// seals nothing). Below 1,024 bits a modulus protects nothing; above 8,192 bits it only buys the requester
// more of our time, since the cost grows with the square of its length.
constexpr QWORD kMinPublicExponent = 3;
constexpr QWORD kMaxPublicExponent = 0xFFFFFFFF;
constexpr int kMinModulusBits = 1024;
constexpr int kMaxModulusBits = 8192;

bool UsablePublicKey(RSA *key) {
  const int bits = detail::backend::RsaModulusBits(key);
  QWORD exponent = 0;
  return bits >= kMinModulusBits && bits <= kMaxModulusBits && detail::backend::RsaPublicExponent(key, &exponent) &&
         exponent >= kMinPublicExponent && exponent <= kMaxPublicExponent && (exponent & 1) != 0;
}

// The sealed envelope when both ends have it; otherwise the lowest set bit, the table's order being the
// order of preference among the chained ciphers.
int PreferredCipher(DWORD common) {
  if (common & (1u << CIPHER_AES_256_GCM)) return CIPHER_AES_256_GCM;
  for (int i = 0; i < 4; ++i) {
    if (common & (1u << i)) return i;
  }
  return -1;
}

// A received binary variable cut to kReceiveBuffer bytes, in buffer; returns its length.
DWORD ReceivedBinary(DAZOMessage *message, DWORD id, BYTE *buffer) {
  const DWORD length = message->GetVariableBinary(id, buffer, kReceiveBuffer);
  return length < kReceiveBuffer ? length : kReceiveBuffer;
}

// A block of RsaSize(publicKey) bytes holding size bytes encrypted with the public key (its length in
// *length), or null when the key cannot take them (too small a modulus for OAEP) or memory runs out.
BYTE *Seal(RSA *publicKey, const BYTE *data, int size, DWORD *length) {
  const int room = detail::backend::RsaSize(publicKey);
  BYTE *out = room > 0 ? static_cast<BYTE *>(std::malloc(static_cast<size_t>(room))) : nullptr;
  if (out == nullptr) return nullptr;
  const int n = detail::backend::RsaEncryptOaep(publicKey, data, size, out);
  if (n <= 0) {
    std::free(out);
    return nullptr;
  }
  *length = static_cast<DWORD>(n);
  return out;
}

// Decrypts variable id with the private key into out, which has room for want bytes; true only when it
// decrypts to exactly want bytes.
bool DecryptExactly(DAZOMessage *answer, DWORD id, RSA *privateKey, BYTE *out, int want) {
  const int room = detail::backend::RsaSize(privateKey);
  if (room <= 0) return false;
  BYTE *received = static_cast<BYTE *>(std::malloc(kReceiveBuffer));
  BYTE *plain = static_cast<BYTE *>(std::malloc(static_cast<size_t>(room)));
  bool ok = false;
  if (received != nullptr && plain != nullptr) {
    const DWORD length = ReceivedBinary(answer, id, received);
    const int n = detail::backend::RsaDecryptOaep(privateKey, received, static_cast<int>(length), plain);
    ok = n == want;
    if (ok) std::memcpy(out, plain, static_cast<size_t>(want));
    detail::backend::SecureWipe(plain, static_cast<size_t>(room));
  }
  std::free(received);
  std::free(plain);
  return ok;
}

DWORD AnswerKeyRequest(DAZOMessage *request, DAZO_ENCRYPTION_CONTEXT **context, DAZOMessage *answer) {
  // A cipher we cannot run is never chosen, even before InitCryptoLib has removed it from the mask.
  const DWORD common =
      request->GetVariableLong(VID_SUPPORTED_CIPHERS) & DAZOGetSupportedCiphers() & detail::backend::AvailableCipherMask();
  const int cipher = PreferredCipher(common);
  if (cipher < 0) {
    answer->SetVariable(VID_RESULT_CODE, RC_NO_CIPHERS);
    return RC_NO_CIPHERS;
  }
  const int keyLength = detail::kSessionKeyLength[cipher];
  DAZO_ENCRYPTION_CONTEXT *made = detail::NewEncryptionContext(cipher, nullptr, keyLength, nullptr);
  if (made == nullptr) {
    answer->SetVariable(VID_RESULT_CODE, RC_NO_CIPHERS);
    return RC_NO_CIPHERS;
  }
  // Handed back at once, so that a failure below releases it with whatever else the handle held.
  *context = made;
  if (!detail::backend::RandomBytes(made->key, static_cast<size_t>(keyLength)) ||
      !detail::backend::RandomBytes(made->iv, sizeof made->iv)) {
    answer->SetVariable(VID_RESULT_CODE, RC_NO_CIPHERS);
    return RC_NO_CIPHERS;
  }
  detail::KeyEncryptionContext(made, detail::SessionRole::kResponder);

  BYTE *der = static_cast<BYTE *>(std::malloc(kReceiveBuffer));
  const DWORD derLength = der != nullptr ? ReceivedBinary(request, VID_PUBLIC_KEY, der) : 0;
  RSA *publicKey = detail::backend::RsaDecodePublicKey(der, derLength, nullptr);
  std::free(der);
  if (publicKey != nullptr && !UsablePublicKey(publicKey)) {
    detail::backend::RsaFree(publicKey);
    publicKey = nullptr;
  }
  // A key too small to carry the session key under OAEP is as useless as one that does not decode: an
  // answer without the sealed key would announce a session the requester cannot open.
  DWORD keyBytes = 0, ivBytes = 0;
  BYTE *sealedKey = publicKey != nullptr ? Seal(publicKey, made->key, keyLength, &keyBytes) : nullptr;
  BYTE *sealedIv = sealedKey != nullptr ? Seal(publicKey, made->iv, detail::kSessionIvLength, &ivBytes) : nullptr;
  detail::backend::RsaFree(publicKey);
  const bool sealed = sealedIv != nullptr;
  if (sealed) {
    answer->SetVariable(VID_RESULT_CODE, RC_SUCCESS);
    answer->SetVariable(VID_SESSION_KEY, sealedKey, keyBytes);
    answer->SetVariable(VID_SESSION_IV, sealedIv, ivBytes);
    answer->SetVariable(VID_CIPHER, static_cast<WORD>(cipher));
    answer->SetVariable(VID_KEY_LENGTH, static_cast<WORD>(keyLength));
    answer->SetVariable(VID_IV_LENGTH, static_cast<WORD>(detail::kSessionIvLength));
  } else {
    answer->SetVariable(VID_RESULT_CODE, RC_INVALID_PUBLIC_KEY);
  }
  std::free(sealedKey);
  std::free(sealedIv);
  return sealed ? RC_SUCCESS : RC_INVALID_PUBLIC_KEY;
}

DWORD OpenKeyAnswer(DAZOMessage *answer, DAZO_ENCRYPTION_CONTEXT **context, RSA *privateKey) {
  const DWORD result = answer->GetVariableLong(VID_RESULT_CODE);
  if (result != RC_SUCCESS) return result;
  // The announced values are checked before they are used: a context of another cipher or key length
  // could not be used safely.
  const int cipher = answer->GetVariableShortAsInt32(VID_CIPHER);
  if (cipher < 0 || cipher > CIPHER_AES_256_GCM || !(detail::backend::AvailableCipherMask() & (1u << cipher))) {
    return RC_NO_CIPHERS;
  }
  const int keyLength = answer->GetVariableShort(VID_KEY_LENGTH);
  if (keyLength != detail::kSessionKeyLength[cipher]) return RC_INVALID_SESSION_KEY;

  DAZO_ENCRYPTION_CONTEXT *made = detail::NewEncryptionContext(cipher, nullptr, keyLength, nullptr);
  if (made == nullptr) return RC_INVALID_SESSION_KEY;
  *context = made;
  if (!DecryptExactly(answer, VID_SESSION_KEY, privateKey, made->key, keyLength)) return RC_INVALID_SESSION_KEY;
  // The responder always sends 16 bytes, more than an 8-byte block uses; a longer IV keeps its first 16.
  int ivLength = answer->GetVariableShort(VID_IV_LENGTH);
  if (ivLength == 0) ivLength = detail::kSessionIvLength;
  BYTE *iv = static_cast<BYTE *>(std::malloc(static_cast<size_t>(ivLength)));
  const bool ok = iv != nullptr && DecryptExactly(answer, VID_SESSION_IV, privateKey, iv, ivLength);
  if (ok) std::memcpy(made->iv, iv, ivLength < 16 ? static_cast<size_t>(ivLength) : 16u);
  std::free(iv);
  if (!ok) return RC_INVALID_SESSION_KEY;
  detail::KeyEncryptionContext(made, detail::SessionRole::kRequester);
  return RC_SUCCESS;
}

}  // namespace

void PrepareKeyRequestMsg(DAZOMessage *message, RSA *key) {
  if (message == nullptr) return;
  message->SetCode(CMD_REQUEST_SESSION_KEY);
  message->SetVariable(VID_SUPPORTED_CIPHERS, DAZOGetSupportedCiphers());
  BYTE *der = nullptr;
  const size_t length = detail::backend::RsaEncodePublicKey(key, &der);
  if (length > 0) message->SetVariable(VID_PUBLIC_KEY, der, static_cast<DWORD>(length));
  std::free(der);
}

DWORD SetupEncryptionContext(DAZOMessage *message, DAZO_ENCRYPTION_CONTEXT **context, DAZOMessage **response,
                             RSA *privateKey, int protocolVersion) {
  if (context == nullptr) return RC_UNEXPECTED_MESSAGE;
  // The handle is filled only on success; a failure releases whatever it held.
  DAZO_ENCRYPTION_CONTEXT *made = nullptr;
  DWORD result = RC_UNEXPECTED_MESSAGE;
  if (message != nullptr && message->GetCode() == CMD_REQUEST_SESSION_KEY) {
    DAZOMessage *answer = new (std::nothrow) DAZOMessage(protocolVersion);
    if (answer == nullptr) {
      result = RC_NO_CIPHERS;
    } else {
      answer->SetCode(CMD_SESSION_KEY);
      answer->SetId(message->GetId());
      answer->DisableEncryption();
      result = AnswerKeyRequest(message, &made, answer);
      if (response != nullptr) {
        *response = answer;
      } else {
        delete answer;
      }
    }
  } else if (message != nullptr && message->GetCode() == CMD_SESSION_KEY) {
    result = OpenKeyAnswer(message, &made, privateKey);
  }
  if (result == RC_SUCCESS) {
    *context = made;
    return RC_SUCCESS;
  }
  DestroyEncryptionContext(made);
  DestroyEncryptionContext(*context);
  *context = nullptr;
  return result;
}
