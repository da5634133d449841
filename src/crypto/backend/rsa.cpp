// RSA through the crypto library's RSA * interface, which the public functions hand out and take. That
// interface is deprecated in the crypto library's current series; this file is the only user, so the
// warnings are silenced here alone.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "crypto/backend/backend.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdlib>

namespace zivozazor::detail::backend {

namespace {

// DER decoders take a long length; anything larger than that cannot be a key of ours anyway.
bool FitsLong(size_t length) { return length > 0 && length <= static_cast<size_t>(LONG_MAX); }

}  // namespace

RSA *RsaDecodePublicKey(const BYTE *der, size_t length, size_t *used) {
  if (der == nullptr || !FitsLong(length)) return nullptr;
  const unsigned char *p = der;
  RSA *key = d2i_RSAPublicKey(nullptr, &p, static_cast<long>(length));
  if (key != nullptr && used != nullptr) *used = static_cast<size_t>(p - der);
  return key;
}

RSA *RsaDecodePrivateKey(const BYTE *der, size_t length) {
  if (der == nullptr || !FitsLong(length)) return nullptr;
  const unsigned char *p = der;
  RSA *key = d2i_RSAPrivateKey(nullptr, &p, static_cast<long>(length));
  return key;
}

size_t RsaEncodePublicKey(RSA *key, BYTE **der) {
  *der = nullptr;
  if (key == nullptr) return 0;
  const int length = i2d_RSAPublicKey(key, nullptr);
  if (length <= 0) return 0;
  BYTE *block = static_cast<BYTE *>(std::malloc(static_cast<size_t>(length)));
  if (block == nullptr) return 0;
  unsigned char *p = block;
  if (i2d_RSAPublicKey(key, &p) != length) {
    std::free(block);
    return 0;
  }
  *der = block;
  return static_cast<size_t>(length);
}

int RsaModulusBits(RSA *key) { return key != nullptr ? RSA_bits(key) : 0; }

bool RsaPublicExponent(RSA *key, QWORD *exponent) {
  const BIGNUM *e = nullptr;
  if (key != nullptr) RSA_get0_key(key, nullptr, &e, nullptr);
  if (e == nullptr || BN_is_negative(e) || BN_num_bits(e) > 64) return false;
  // Through bytes rather than BN_get_word, whose word is 32 bits wide on 32-bit platforms.
  unsigned char bytes[8];
  if (BN_bn2binpad(e, bytes, sizeof bytes) != static_cast<int>(sizeof bytes)) return false;
  QWORD value = 0;
  for (unsigned char b : bytes) value = (value << 8) | b;
  *exponent = value;
  return true;
}

int RsaSize(RSA *key) { return key != nullptr ? RSA_size(key) : 0; }

int RsaEncryptOaep(RSA *key, const BYTE *in, int length, BYTE *out) {
  if (key == nullptr || in == nullptr || length < 0) return -1;
  const int n = RSA_public_encrypt(length, in, out, key, RSA_PKCS1_OAEP_PADDING);
  return n > 0 ? n : -1;
}

int RsaDecryptOaep(RSA *key, const BYTE *in, int length, BYTE *out) {
  // Without the private exponent the crypto library would fail deep inside; say so up front.
  const BIGNUM *d = nullptr;
  if (key != nullptr) RSA_get0_key(key, nullptr, nullptr, &d);
  if (d == nullptr || in == nullptr || length <= 0) return -1;
  const int n = RSA_private_decrypt(length, in, out, key, RSA_PKCS1_OAEP_PADDING);
  return n >= 0 ? n : -1;
}

int RsaSignSha1(RSA *key, const BYTE *data, size_t length, BYTE *out, size_t outSize) {
  const BIGNUM *d = nullptr;
  if (key != nullptr) RSA_get0_key(key, nullptr, nullptr, &d);
  if (d == nullptr || out == nullptr || (data == nullptr && length > 0)) return -1;
  if (outSize < static_cast<size_t>(RSA_size(key))) return -1;
  unsigned char digest[SHA_DIGEST_LENGTH];
  if (EVP_Digest(data, length, digest, nullptr, EVP_sha1(), nullptr) != 1) return -1;
  unsigned int written = 0;
  if (RSA_sign(NID_sha1, digest, sizeof digest, out, &written, key) != 1) return -1;
  return static_cast<int>(written);
}

void RsaFree(RSA *key) { RSA_free(key); }

}  // namespace zivozazor::detail::backend
