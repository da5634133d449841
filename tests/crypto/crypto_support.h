// Independent helpers for the encryption tests: OpenSSL EVP run directly (never through the library's
// seam), a CRC-32 from its bitwise definition, wire messages built by hand, and key files written here.
#ifndef ZIVOZAZOR_TESTS_CRYPTO_CRYPTO_SUPPORT_H
#define ZIVOZAZOR_TESTS_CRYPTO_CRYPTO_SUPPORT_H

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace cryptotest {

using Bytes = std::vector<BYTE>;

// The OpenSSL name of each table entry, as a peer would run it.
inline const char *EvpName(int cipher) {
  static const char *const kNames[4] = {"AES-256-CBC", "BF-CBC", "IDEA-CBC", "DES-EDE3-CBC"};
  return kNames[cipher];
}

// Fetched the same way as a peer would; null when OpenSSL here lacks the cipher.
inline EVP_CIPHER *FetchEvp(int cipher) {
  static bool loaded = [] {
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    return true;
  }();
  (void)loaded;
  return EVP_CIPHER_fetch(nullptr, EvpName(cipher), nullptr);
}

// Encrypts or decrypts with EVP in CBC with standard padding; key and iv are used as the cipher takes
// them (its key length and IV length from their start). ok is false when EVP refuses (bad padding).
inline Bytes EvpRun(int cipher, bool encrypt, const BYTE *key, const BYTE *iv, const Bytes &in, bool *ok) {
  EVP_CIPHER *c = FetchEvp(cipher);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n = 0, last = 0;
  *ok = c != nullptr && EVP_CipherInit_ex2(ctx, c, key, iv, encrypt ? 1 : 0, nullptr) == 1 &&
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, out.data() + n, &last) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  out.resize(*ok ? static_cast<size_t>(n + last) : 0);
  return out;
}

// CRC-32 (IEEE, reflected) bit by bit, straight from its definition.
inline DWORD PlainCrc32(const BYTE *data, size_t size) {
  DWORD crc = 0xFFFFFFFF;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void PutBE32(BYTE *p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

inline DWORD GetBE32(const BYTE *p) {
  return (DWORD{p[0]} << 24) | (DWORD{p[1]} << 16) | (DWORD{p[2]} << 8) | DWORD{p[3]};
}

// A binary message (a file-transfer chunk) of n payload bytes, in wire form, padded to 8.
inline Bytes BinaryMessage(size_t n, WORD flags = MSG_FLAG_BINARY) {
  const size_t size = (16 + n + 7) / 8 * 8;
  Bytes m(size, 0);
  m[0] = 0;
  m[1] = static_cast<BYTE>(CMD_FILE_DATA);
  m[2] = static_cast<BYTE>(flags >> 8);
  m[3] = static_cast<BYTE>(flags);
  PutBE32(&m[4], static_cast<DWORD>(size));
  PutBE32(&m[8], 77);
  PutBE32(&m[12], static_cast<DWORD>(n));
  for (size_t i = 0; i < n; ++i) m[16 + i] = static_cast<BYTE>(i * 131 + 7);
  return m;
}

// A structured message with one binary variable of n bytes and a text, from the library's own writer.
inline Bytes StructuredMessage(size_t n) {
  DAZOMessage msg;
  msg.SetCode(CMD_GET_OBJECTS);
  msg.SetId(4242);
  Bytes payload(n);
  for (size_t i = 0; i < n; ++i) payload[i] = static_cast<BYTE>(i * 7 + 1);
  msg.SetVariable(1, payload.data(), static_cast<DWORD>(n));
  msg.SetVariable(2, "text");
  DAZO_MESSAGE *raw = msg.CreateMessage();
  const BYTE *p = reinterpret_cast<const BYTE *>(raw);
  Bytes m(p, p + GetBE32(p + 4));
  std::free(raw);
  return m;
}

// The envelope DAZOEncryptMessage makes of message, as bytes; empty when it makes none.
inline Bytes Envelope(DAZO_ENCRYPTION_CONTEXT *context, Bytes message) {
  DAZO_MESSAGE *made = DAZOEncryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(message.data()));
  if (made == nullptr) return Bytes();
  const BYTE *p = reinterpret_cast<const BYTE *>(made);
  Bytes envelope(p, p + GetBE32(p + 4));
  std::free(made);
  return envelope;
}

// Opens a copy of envelope held in a block of exactly its size field's length (at least the header);
// inner gets the message when it opens.
inline bool Open(DAZO_ENCRYPTION_CONTEXT *context, const Bytes &envelope, Bytes *inner = nullptr) {
  Bytes block(envelope);
  Bytes scratch(block.size() + 1);
  const BOOL ok = DAZODecryptMessage(context, reinterpret_cast<DAZO_MESSAGE *>(block.data()), scratch.data());
  if (ok && inner != nullptr) inner->assign(block.begin(), block.begin() + GetBE32(&block[4]));
  return ok == TRUE;
}

// A new RSA key pair as a key file: length, DER public key, DER private key, SHA-1.
inline Bytes KeyFileBytes(unsigned bits) {
  EVP_PKEY *key = EVP_RSA_gen(bits);
  Bytes data;
  auto append = [&data](int length, const std::function<int(unsigned char **)> &encode) {
    const size_t start = data.size();
    data.resize(start + static_cast<size_t>(length));
    unsigned char *p = data.data() + start;
    encode(&p);
  };
  append(i2d_PublicKey(key, nullptr), [key](unsigned char **p) { return i2d_PublicKey(key, p); });
  append(i2d_PrivateKey(key, nullptr), [key](unsigned char **p) { return i2d_PrivateKey(key, p); });
  EVP_PKEY_free(key);
  // Sized once and filled in place: GCC 12 misreads vector::insert into a short vector as out of bounds.
  const DWORD n = static_cast<DWORD>(data.size());
  Bytes file(4 + data.size() + 20);
  for (int i = 0; i < 4; ++i) file[static_cast<size_t>(i)] = static_cast<BYTE>(n >> (8 * i));
  std::memcpy(file.data() + 4, data.data(), data.size());
  EVP_Digest(data.data(), data.size(), file.data() + 4 + n, nullptr, EVP_sha1(), nullptr);
  return file;
}

// Writes bytes to a new file named for this test and process; returns its path.
inline std::string WriteTempFile(const std::string &stem, const Bytes &bytes) {
  std::string path = ::testing::TempDir() + stem + "_" + std::to_string(getpid()) + ".key";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Loads a key pair made now through a key file, removing the file afterwards.
inline RSA *NewKeyPair(unsigned bits, const std::string &stem) {
  const std::string path = WriteTempFile(stem, KeyFileBytes(bits));
  RSA *key = LoadRSAKeys(path.c_str());
  std::remove(path.c_str());
  return key;
}

}  // namespace cryptotest

#endif
