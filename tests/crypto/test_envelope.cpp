// Envelopes checked against OpenSSL EVP run directly: EVP opens what the library makes and the library
// opens what EVP makes, for every cipher OpenSSL has here; then every way an envelope can be damaged.
#include <gtest/gtest.h>

#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "crypto/backend/backend.h"
#include "crypto/context.h"
#include "crypto/crypto_support.h"

namespace {

using cryptotest::Bytes;
using cryptotest::GetBE32;
using cryptotest::PutBE32;

struct ContextDeleter {
  void operator()(DAZO_ENCRYPTION_CONTEXT *c) const { DestroyEncryptionContext(c); }
};
using ContextPtr = std::unique_ptr<DAZO_ENCRYPTION_CONTEXT, ContextDeleter>;

const BYTE kIv[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

Bytes KeyBytes(size_t n, BYTE seed) {
  Bytes key(n);
  for (size_t i = 0; i < n; ++i) key[i] = static_cast<BYTE>(seed + i * 37);
  return key;
}

ContextPtr MakeContext(int cipher, BYTE seed = 1) {
  const int length = zivozazor::detail::kSessionKeyLength[cipher];
  const Bytes key = KeyBytes(static_cast<size_t>(length), seed);
  return ContextPtr(zivozazor::detail::NewEncryptionContext(cipher, key.data(), length, kIv));
}

std::vector<int> AvailableCiphers() {
  std::vector<int> list;
  for (int c = 0; c < 4; ++c) {
    EVP_CIPHER *evp = cryptotest::FetchEvp(c);
    if (evp != nullptr) list.push_back(c);
    EVP_CIPHER_free(evp);
  }
  return list;
}

using cryptotest::Envelope;
using cryptotest::Open;

TEST(Envelope, EvpOpensWhatTheLibraryMakesAndTheLibraryOpensWhatEvpMakes) {
  const std::vector<int> ciphers = AvailableCiphers();
  ASSERT_FALSE(ciphers.empty());
  for (int cipher : ciphers) {
    ContextPtr context = MakeContext(cipher);
    ASSERT_NE(context, nullptr);
    for (size_t n : {size_t{1}, size_t{7}, size_t{8}, size_t{100}, size_t{1024}, size_t{65536}, size_t{100000}}) {
      for (bool binary : {false, true}) {
        SCOPED_TRACE(testing::Message() << "cipher " << cipher << ", " << n << " bytes, "
                                        << (binary ? "binary" : "structured"));
        const Bytes message = binary ? cryptotest::BinaryMessage(n) : cryptotest::StructuredMessage(n);
        const Bytes envelope = Envelope(context.get(), message);
        ASSERT_GE(envelope.size(), 16u);
        EXPECT_EQ(envelope[0], 0x00);
        EXPECT_EQ(envelope[1], 0x83);
        EXPECT_EQ(envelope[3], 0x00);
        EXPECT_EQ(envelope.size() % 8, 0u);
        const size_t padding = envelope[2];
        ASSERT_LE(padding, 7u);

        // The cipher text is CRC-32, a zero word and the message, under the context's key and IV.
        bool ok = false;
        const Bytes cipherText(envelope.begin() + 8, envelope.end() - static_cast<long>(padding));
        const Bytes plain = cryptotest::EvpRun(cipher, false, context->key, kIv, cipherText, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(plain.size(), message.size() + 8);
        EXPECT_EQ(GetBE32(plain.data()), cryptotest::PlainCrc32(message.data(), message.size()));
        EXPECT_EQ(GetBE32(plain.data() + 4), 0u);
        EXPECT_TRUE(std::equal(message.begin(), message.end(), plain.begin() + 8));

        Bytes inner;
        ASSERT_TRUE(Open(context.get(), envelope, &inner));
        EXPECT_EQ(inner, message);

        // The other direction: an envelope EVP made, padded to 8 where the block is shorter than that.
        Bytes evpPlain(8);
        PutBE32(evpPlain.data(), cryptotest::PlainCrc32(message.data(), message.size()));
        evpPlain.insert(evpPlain.end(), message.begin(), message.end());
        const Bytes evpCipher = cryptotest::EvpRun(cipher, true, context->key, kIv, evpPlain, &ok);
        ASSERT_TRUE(ok);
        Bytes evpEnvelope(8);
        evpEnvelope[1] = 0x83;
        evpEnvelope.insert(evpEnvelope.end(), evpCipher.begin(), evpCipher.end());
        PutBE32(&evpEnvelope[4], static_cast<DWORD>(evpEnvelope.size()));
        inner.clear();
        ASSERT_TRUE(Open(context.get(), evpEnvelope, &inner));
        EXPECT_EQ(inner, message);
      }
    }
  }
}

TEST(Envelope, BlowfishTakesTheFirstSixteenKeyBytesAtBothEnds) {
  ContextPtr context = MakeContext(CIPHER_BLOWFISH);
  if (!context || !(zivozazor::detail::backend::AvailableCipherMask() & 0x02)) GTEST_SKIP() << "no Blowfish here";
  const Bytes message = cryptotest::BinaryMessage(300);
  const Bytes envelope = Envelope(context.get(), message);
  ASSERT_FALSE(envelope.empty());
  // EVP BF-CBC given exactly 16 key bytes opens it.
  EVP_CIPHER *bf = cryptotest::FetchEvp(CIPHER_BLOWFISH);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  const bool ok = EVP_DecryptInit_ex2(ctx, bf, nullptr, nullptr, nullptr) == 1 &&
       EVP_CIPHER_CTX_set_key_length(ctx, 16) == 1 &&
       EVP_DecryptInit_ex2(ctx, nullptr, context->key, kIv, nullptr) == 1;
  ASSERT_TRUE(ok);
  Bytes plain(envelope.size());
  int n = 0, last = 0;
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, &envelope[8], static_cast<int>(envelope.size() - 8)), 1);
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx, plain.data() + n, &last), 1);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(bf);
  ASSERT_EQ(static_cast<size_t>(n + last), message.size() + 8);
  EXPECT_TRUE(std::equal(message.begin(), message.end(), plain.begin() + 8));

  // A peer whose last 16 key bytes differ opens it all the same; one whose first 16 differ does not.
  Bytes key(context->key, context->key + 32);
  for (size_t i = 16; i < 32; ++i) key[i] ^= 0x5a;
  ContextPtr tail(zivozazor::detail::NewEncryptionContext(CIPHER_BLOWFISH, key.data(), 32, kIv));
  EXPECT_TRUE(Open(tail.get(), envelope));
  key[0] ^= 1;
  ContextPtr head(zivozazor::detail::NewEncryptionContext(CIPHER_BLOWFISH, key.data(), 32, kIv));
  EXPECT_FALSE(Open(head.get(), envelope));
}

TEST(Envelope, MessageMarkedDontEncryptComesBackAsAnExactCopy) {
  ContextPtr context = MakeContext(CIPHER_AES_256);
  const Bytes message = cryptotest::BinaryMessage(50, MSG_FLAG_BINARY | MSG_FLAG_DONT_ENCRYPT);
  EXPECT_EQ(Envelope(context.get(), message), message);
}

TEST(Envelope, AbsentCipherMakesNothingAndOpensNothing) {
  for (int cipher : {-1, 2, 5, 99}) {
    if (cipher == CIPHER_IDEA && (zivozazor::detail::backend::AvailableCipherMask() & 0x04)) continue;
    const Bytes key = KeyBytes(32, 3);
    ContextPtr context(zivozazor::detail::NewEncryptionContext(cipher, key.data(), 32, kIv));
    ASSERT_NE(context, nullptr);
    Bytes message = cryptotest::BinaryMessage(10);
    EXPECT_TRUE(Envelope(context.get(), message).empty()) << cipher;
    // A well-formed envelope of another context stays untouched, size field included.
    ContextPtr aes = MakeContext(CIPHER_AES_256);
    Bytes envelope = Envelope(aes.get(), message);
    Bytes copy = envelope;
    Bytes scratch(envelope.size());
    EXPECT_FALSE(DAZODecryptMessage(context.get(), reinterpret_cast<DAZO_MESSAGE *>(copy.data()), scratch.data()));
    EXPECT_EQ(copy, envelope) << cipher;
  }
}

TEST(Envelope, WrongKeyOrWrongIvIsRefused) {
  for (int cipher : AvailableCiphers()) {
    ContextPtr context = MakeContext(cipher, 1);
    ContextPtr other = MakeContext(cipher, 2);
    const Bytes envelope = Envelope(context.get(), cryptotest::StructuredMessage(200));
    EXPECT_FALSE(Open(other.get(), envelope)) << cipher;
    BYTE iv[16];
    std::memcpy(iv, kIv, 16);
    iv[0] ^= 1;
    ContextPtr otherIv(zivozazor::detail::NewEncryptionContext(cipher, context->key, context->keyLength, iv));
    EXPECT_FALSE(Open(otherIv.get(), envelope)) << cipher;
  }
}

// Every byte of a 1 KiB envelope flipped in turn (one bit, then all bits) is refused. A flipped size field
// describes an envelope of that size, so the block handed over is that long (zero-filled beyond).
TEST(Envelope, EveryFlippedByteOfAKibEnvelopeIsRefused) {
  for (int cipher : AvailableCiphers()) {
    ContextPtr context = MakeContext(cipher);
    const Bytes envelope = Envelope(context.get(), cryptotest::BinaryMessage(1024 - 16 - 8 - 16));
    ASSERT_FALSE(envelope.empty());
    for (size_t i = 0; i < envelope.size(); ++i) {
      for (BYTE mask : {BYTE{0x01}, BYTE{0xFF}}) {
        Bytes damaged(envelope);
        damaged[i] ^= mask;
        const size_t claimed = GetBE32(&damaged[4]);
        if (claimed > (size_t{64} << 20)) continue;  // a size beyond what any receiver would take in
        damaged.resize(std::max(claimed, damaged.size()), 0);
        Bytes scratch(damaged.size());
        EXPECT_FALSE(DAZODecryptMessage(context.get(), reinterpret_cast<DAZO_MESSAGE *>(damaged.data()),
                                        scratch.data()))
            << "cipher " << cipher << ", byte " << i << " ^ " << int(mask);
      }
    }
  }
}

TEST(Envelope, InconsistentLengthsAreRefusedAndLeaveTheSizeInHostOrder) {
  ContextPtr context = MakeContext(CIPHER_AES_256);
  const Bytes envelope = Envelope(context.get(), cryptotest::StructuredMessage(100));
  ASSERT_FALSE(envelope.empty());
  const DWORD size = static_cast<DWORD>(envelope.size());
  struct Row {
    const char *what;
    DWORD size;
    BYTE padding;
  } rows[] = {
      {"no cipher text", 8, 0},           {"shorter than the header", 4, 0},
      {"zero size", 0, 0},                {"part of a block", 9, 0},
      {"one block short", size - 16, 0},  {"a byte short", size - 1, 0},
      {"padding 8", size, 8},             {"padding 255", size, 255},
      {"padding past the size", 12, 7},   {"padding eats a block", size, 7},
  };
  for (const Row &r : rows) {
    Bytes damaged(envelope.begin(), envelope.begin() + std::max<DWORD>(std::min(r.size, size), 8));
    PutBE32(&damaged[4], r.size);
    damaged[2] = r.padding;
    Bytes scratch(size);
    EXPECT_FALSE(DAZODecryptMessage(context.get(), reinterpret_cast<DAZO_MESSAGE *>(damaged.data()),
                                    scratch.data()))
        << r.what;
    DWORD field;
    std::memcpy(&field, &damaged[4], 4);
    EXPECT_EQ(field, r.size) << r.what;
  }
}

// The inner size must fit the bytes decrypted, not merely the envelope: here it claims four bytes past the
// decrypted ones, and the scratch bytes there are set so that a checksum reading them would match.
TEST(Envelope, InnerSizeBeyondTheDecryptedBytesIsRefused) {
  ContextPtr context = MakeContext(CIPHER_AES_256);
  Bytes message = cryptotest::BinaryMessage(40);  // 56 bytes; with the prefix 64, padded to 80
  const DWORD claimed = static_cast<DWORD>(message.size() + 4);
  PutBE32(&message[4], claimed);
  const BYTE stale[4] = {0xAA, 0xBB, 0xCC, 0xDD};
  Bytes claimedBytes(message);
  claimedBytes.insert(claimedBytes.end(), stale, stale + 4);
  Bytes plain(8);
  PutBE32(plain.data(), cryptotest::PlainCrc32(claimedBytes.data(), claimedBytes.size()));
  plain.insert(plain.end(), message.begin(), message.end());
  bool ok = false;
  const Bytes cipherText = cryptotest::EvpRun(CIPHER_AES_256, true, context->key, kIv, plain, &ok);
  ASSERT_TRUE(ok);
  Bytes envelope(8);
  envelope[1] = 0x83;
  envelope.insert(envelope.end(), cipherText.begin(), cipherText.end());
  PutBE32(&envelope[4], static_cast<DWORD>(envelope.size()));
  ASSERT_LE(claimed, envelope.size());
  Bytes scratch(envelope.size());
  std::memcpy(&scratch[8 + message.size()], stale, 4);
  EXPECT_FALSE(DAZODecryptMessage(context.get(), reinterpret_cast<DAZO_MESSAGE *>(envelope.data()), scratch.data()));
}

// A refused envelope may be kept, logged or handed on, so it must still hold what arrived: every byte but
// the size field, which is in host order. The middle block is the case only the checksum catches; the
// large size spans many of the steps the opener decrypts in, so a fault that overwrote the envelope step
// by step would show there.
// An envelope that EVP made under context's key from a prefix whose checksum is off by one bit: the cipher
// text, its padding and the inner size are all sound, so only the checksum refuses it.
Bytes EnvelopeWithWrongChecksum(int cipher, const DAZO_ENCRYPTION_CONTEXT *context, const Bytes &message) {
  Bytes plain(8);
  PutBE32(plain.data(), cryptotest::PlainCrc32(message.data(), message.size()) ^ 0x100);
  plain.insert(plain.end(), message.begin(), message.end());
  bool ok = false;
  const Bytes cipherText = cryptotest::EvpRun(cipher, true, context->key, kIv, plain, &ok);
  Bytes envelope(8);
  envelope[1] = 0x83;
  envelope.insert(envelope.end(), cipherText.begin(), cipherText.end());
  envelope[2] = static_cast<BYTE>((8 - envelope.size() % 8) % 8);
  envelope.resize(envelope.size() + envelope[2]);
  PutBE32(&envelope[4], static_cast<DWORD>(envelope.size()));
  return ok ? envelope : Bytes();
}

// The opener places the message while it checks it, so a refusal that comes from the checksum has to put
// the cipher text back: every chained cipher (blocks of 8 and 16), short and long messages, each kind of
// damage.
TEST(Envelope, RefusedEnvelopeKeepsItsBytes) {
  enum Damage { kFirstBlock, kMiddleBlock, kLastBlock, kWrongKey, kWrongChecksum };
  const char *const names[] = {"first block", "middle block", "last block", "wrong key", "wrong checksum"};
  for (int cipher : AvailableCiphers()) {
    ContextPtr context = MakeContext(cipher, 1);
    ContextPtr otherKey = MakeContext(cipher, 2);
    ASSERT_TRUE(context && otherKey);
    for (size_t n : {size_t{1024}, size_t{200000}}) {
      const Bytes message = cryptotest::BinaryMessage(n);
      const Bytes envelope = Envelope(context.get(), message);
      ASSERT_FALSE(envelope.empty());
      const size_t cipherEnd = envelope.size() - envelope[2];
      for (Damage damage : {kFirstBlock, kMiddleBlock, kLastBlock, kWrongKey, kWrongChecksum}) {
        SCOPED_TRACE(testing::Message() << "cipher " << cipher << ", " << n << " bytes, " << names[damage]);
        Bytes sent = damage == kWrongChecksum ? EnvelopeWithWrongChecksum(cipher, context.get(), message) : envelope;
        ASSERT_FALSE(sent.empty());
        if (damage == kFirstBlock) sent[8 + 3] ^= 0x40;
        if (damage == kMiddleBlock) sent[8 + (cipherEnd - 8) / 32 * 16 + 5] ^= 0x01;
        if (damage == kLastBlock) sent[cipherEnd - 1] ^= 0x80;
        Bytes block(sent);
        Bytes scratch(block.size());
        DAZO_ENCRYPTION_CONTEXT *opener = damage == kWrongKey ? otherKey.get() : context.get();
        ASSERT_FALSE(DAZODecryptMessage(opener, reinterpret_cast<DAZO_MESSAGE *>(block.data()), scratch.data()));
        DWORD field;
        std::memcpy(&field, &block[4], 4);
        EXPECT_EQ(field, sent.size());
        std::memcpy(&block[4], &sent[4], 4);
        EXPECT_TRUE(block == sent);
        // The cipher state the refusal left behind (part way through a message) opens the next one.
        Bytes inner;
        ASSERT_TRUE(Open(context.get(), envelope, &inner));
        EXPECT_EQ(inner, message);
      }
    }
  }
}

TEST(Envelope, ContextWithoutKeyedStatesStillWorks) {
  // A zeroed context filled by hand keys the cipher per message.
  const Bytes key = KeyBytes(24, 9);
  DAZO_ENCRYPTION_CONTEXT *bare = static_cast<DAZO_ENCRYPTION_CONTEXT *>(std::calloc(1, sizeof(DAZO_ENCRYPTION_CONTEXT)));
  bare->cipher = CIPHER_3DES;
  bare->keyLength = 24;
  bare->key = static_cast<BYTE *>(std::malloc(24));
  std::memcpy(bare->key, key.data(), 24);
  std::memcpy(bare->iv, kIv, 16);
  ContextPtr owned(bare);
  ContextPtr keyed(zivozazor::detail::NewEncryptionContext(CIPHER_3DES, key.data(), 24, kIv));
  const Bytes message = cryptotest::StructuredMessage(333);
  Bytes inner;
  ASSERT_TRUE(Open(keyed.get(), Envelope(bare, message), &inner));
  EXPECT_EQ(inner, message);
  ASSERT_TRUE(Open(bare, Envelope(keyed.get(), message), &inner));
  EXPECT_EQ(inner, message);
  // Refused by the checksum, the envelope gets its cipher text back from a cipher keyed for the purpose.
  const Bytes damaged = [&] {
    Bytes e = Envelope(keyed.get(), message);
    e[8 + 16 + 2] ^= 0x01;  // the message's third 8-byte block: its header and size stay sound
    return e;
  }();
  Bytes block(damaged), scratch(block.size());
  ASSERT_FALSE(DAZODecryptMessage(bare, reinterpret_cast<DAZO_MESSAGE *>(block.data()), scratch.data()));
  std::memcpy(&block[4], &damaged[4], 4);
  EXPECT_TRUE(block == damaged);
  // A key shorter than the cipher takes is refused rather than read past its end.
  bare->keyLength = 8;
  EXPECT_TRUE(Envelope(bare, message).empty());
}

// Eight threads make and open envelopes with one shared context at once; each checks its own round trips.
TEST(EnvelopeThreads, EightThreadsShareOneContext) {
  for (int cipher : {CIPHER_AES_256, CIPHER_BLOWFISH}) {
    ContextPtr context = MakeContext(cipher);
    if (!(zivozazor::detail::backend::AvailableCipherMask() & (1u << cipher))) continue;
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 150; ++i) {
          const Bytes message = cryptotest::BinaryMessage(static_cast<size_t>(1 + (t * 151 + i * 37) % 3000));
          Bytes inner;
          if (!Open(context.get(), Envelope(context.get(), message), &inner) || inner != message) ++failures[t];
        }
      });
    }
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "cipher " << cipher << ", thread " << t;
  }
}

}  // namespace
