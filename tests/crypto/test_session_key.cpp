// The session-key exchange between two parties in one process, every refusal on either side, the key
// file reader and signing with a certificate's key (verified by OpenSSL directly).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <zivozazor/crypto.h>
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "crypto/backend/backend.h"
#include "crypto/crypto_support.h"
#include "util/byteorder.h"

namespace {

using cryptotest::Bytes;

// Lets std::unique_ptr release a key pair through ReleaseRSAKeys.
struct KeyDeleter {
  void operator()(RSA *key) const { ReleaseRSAKeys(key); }
};
using KeyPtr = std::unique_ptr<RSA, KeyDeleter>;

// Two 1024-bit key pairs are made once for the whole suite. Each test owns the two contexts and
// the answer, which TearDown frees. TearDown does not null them, so every test that calls it
// mid-way resets the three pointers itself.
class SessionKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pair_ = cryptotest::NewKeyPair(1024, "session_key_pair");
    other_ = cryptotest::NewKeyPair(1024, "session_key_other");
  }
  static void TearDownTestSuite() {
    ReleaseRSAKeys(pair_);
    ReleaseRSAKeys(other_);
  }
  void SetUp() override {
    // NewKeyPair may return null; asserting here stops each test before it uses a missing key.
    ASSERT_NE(pair_, nullptr);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    // DestroyEncryptionContext accepts nullptr, as MaskStartsFullAndOnlyNarrows shows, so a test
    // that made no context still tears down.
    DestroyEncryptionContext(responderContext_);
    DestroyEncryptionContext(requesterContext_);
    delete answer_;
  }

  // The responder's side of a request announcing mask (the process's own mask when mask is ~0).
  DWORD Respond(DWORD mask = 0xFFFFFFFF, RSA *key = nullptr) {
    DAZOMessage request;
    // With no key given, the request carries pair_'s public key.
    PrepareKeyRequestMsg(&request, key != nullptr ? key : pair_);
    // Id 31 lets a test check that the answer carries the request's id back.
    request.SetId(31);
    // Without this override the request keeps the mask PrepareKeyRequestMsg put in it, the
    // process's own.
    if (mask != 0xFFFFFFFF) request.SetVariable(VID_SUPPORTED_CIPHERS, mask);
    // No private key on this side; the new context and the answer land in the fixture's fields,
    // overwriting what they held.
    return SetupEncryptionContext(&request, &responderContext_, &answer_, nullptr, 2);
  }

  // The requester's side, on the answer after a round trip through the wire form.
  DWORD Receive(RSA *key) {
    // CreateMessage yields a heap block freed with std::free; parsing it again tests the answer as
    // it would arrive over the wire.
    DAZO_MESSAGE *raw = answer_->CreateMessage();
    DAZOMessage received(raw, 2);
    std::free(raw);
    // No answer pointer on the requester's side; the private key given must be the one whose
    // public half was in the request.
    return SetupEncryptionContext(&received, &requesterContext_, nullptr, key, 2);
  }

  static RSA *pair_;
  static RSA *other_;
  DAZO_ENCRYPTION_CONTEXT *responderContext_ = nullptr;
  DAZO_ENCRYPTION_CONTEXT *requesterContext_ = nullptr;
  DAZOMessage *answer_ = nullptr;

  // A member function, so that the death-test body can use the fixture's keys and Respond.
  void RequestAnnouncesTheNarrowedMask();
};

RSA *SessionKey::pair_ = nullptr;
RSA *SessionKey::other_ = nullptr;

bool SameSession(const DAZO_ENCRYPTION_CONTEXT *a, const DAZO_ENCRYPTION_CONTEXT *b) {
  // Two ends share a session when cipher, key length, key bytes and all 16 IV bytes match.
  return a->cipher == b->cipher && a->keyLength == b->keyLength &&
         std::memcmp(a->key, b->key, static_cast<size_t>(a->keyLength)) == 0 && std::memcmp(a->iv, b->iv, 16) == 0;
}

// The two contexts talk: an envelope from one opens with the other.
bool Talk(DAZO_ENCRYPTION_CONTEXT *from, DAZO_ENCRYPTION_CONTEXT *to) {
  Bytes message = cryptotest::StructuredMessage(500);
  DAZO_MESSAGE *envelope = DAZOEncryptMessage(from, reinterpret_cast<DAZO_MESSAGE *>(message.data()));
  if (envelope == nullptr) return false;
  // Bytes 4..7 of an envelope hold its total length, big-endian, which sizes the scratch buffer
  // for decryption.
  Bytes scratch(cryptotest::GetBE32(reinterpret_cast<BYTE *>(envelope) + 4));
  // After a successful decryption the plain message lies at the start of the envelope's own
  // buffer, which is what the memcmp compares.
  const bool ok = DAZODecryptMessage(to, envelope, scratch.data()) &&
                  std::memcmp(envelope, message.data(), message.size()) == 0;
  std::free(envelope);
  return ok;
}

TEST_F(SessionKey, BothEndsAgreeOnTheFirstCommonCipher) {
  // Cipher number c is bit 1<<c of a mask: 0 AES-256, 1 Blowfish, 2 IDEA, 3 triple DES, 4
  // AES-256-GCM.
  const DWORD available = zivozazor::detail::backend::AvailableCipherMask();
  struct Row {
    DWORD requested;
    int cipher;  // -1: no common cipher
  } rows[] = {{0x0F, CIPHER_AES_256}, {0x0E, CIPHER_BLOWFISH}, {0x0C, CIPHER_IDEA},      {0x08, CIPHER_3DES},
              {0x04, CIPHER_IDEA},    {0x00, -1},              {0xE0, -1},               {0x1F, CIPHER_AES_256_GCM},
              {0x18, CIPHER_AES_256_GCM}, {0x10, CIPHER_AES_256_GCM}};
  // The GCM cipher wins over all others when requested; otherwise the lowest requested bit wins.
  // So 0x0E (bits 1, 2, 3) gives Blowfish, 0x1F gives GCM, and 0xE0 names no cipher at all.
  for (Row r : rows) {
    // IDEA where OpenSSL lacks it is never chosen: the next common cipher is.
    int expected = r.cipher;
    // Where the row's cipher is missing, the lowest available bit from 0 to 3 is taken instead:
    // 0x0C without IDEA gives triple DES, and 0x04 without IDEA gives none.
    if (expected >= 0 && !(available & (1u << expected))) {
      expected = -1;
      for (int c = 0; c < 4 && expected < 0; ++c)
        if (r.requested & available & (1u << c)) expected = c;
    }
    SCOPED_TRACE(testing::Message() << "mask " << r.requested);
    // Each row needs fresh contexts and a fresh answer; TearDown frees and the next two lines
    // null.
    TearDown();
    responderContext_ = requesterContext_ = nullptr;
    answer_ = nullptr;
    const DWORD rc = Respond(r.requested);
    ASSERT_NE(answer_, nullptr);
    // The answer keeps the session-key code and the request's id even on a refusal.
    EXPECT_EQ(answer_->GetCode(), CMD_SESSION_KEY);
    EXPECT_EQ(answer_->GetId(), 31u);
    if (expected < 0) {
      EXPECT_EQ(rc, RC_NO_CIPHERS);
      EXPECT_EQ(responderContext_, nullptr);
      EXPECT_EQ(answer_->GetVariableLong(VID_RESULT_CODE), RC_NO_CIPHERS);
      EXPECT_FALSE(answer_->IsVariableExist(VID_SESSION_KEY));
      // The requester reads the refusal code from the answer and returns it unchanged.
      EXPECT_EQ(Receive(pair_), RC_NO_CIPHERS);
      EXPECT_EQ(requesterContext_, nullptr);
      continue;
    }
    ASSERT_EQ(rc, RC_SUCCESS);
    ASSERT_NE(responderContext_, nullptr);
    EXPECT_EQ(responderContext_->cipher, expected);
    EXPECT_EQ(answer_->GetVariableShort(VID_CIPHER), expected);
    // Every cipher gets 16 IV bytes, including triple DES with its 8-byte block.
    EXPECT_EQ(answer_->GetVariableShort(VID_IV_LENGTH), 16);
    ASSERT_EQ(Receive(pair_), RC_SUCCESS);
    ASSERT_NE(requesterContext_, nullptr);
    EXPECT_TRUE(SameSession(responderContext_, requesterContext_));
    // Envelopes must open in both directions.
    EXPECT_TRUE(Talk(responderContext_, requesterContext_));
    EXPECT_TRUE(Talk(requesterContext_, responderContext_));
  }
}

// InitCryptoLib narrows the mask for good, so the tests that call it run in a child process of their own.
TEST_F(SessionKey, RequestAnnouncesTheNarrowedMask) {
  // EXPECT_EXIT runs the body in a child process, so the narrowed mask does not reach the other
  // tests.
  EXPECT_EXIT(
      {
        RequestAnnouncesTheNarrowedMask();
        TearDown();  // the child's leak check runs at its exit
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void SessionKey::RequestAnnouncesTheNarrowedMask() {
  // The process mask becomes 0x07 & available, and the request announces exactly that.
  EXPECT_EQ(InitCryptoLib(0x07), TRUE);
  DAZOMessage request;
  PrepareKeyRequestMsg(&request, pair_);
  EXPECT_EQ(request.GetCode(), CMD_REQUEST_SESSION_KEY);
  EXPECT_EQ(request.GetVariableLong(VID_SUPPORTED_CIPHERS), 0x07u & zivozazor::detail::backend::AvailableCipherMask());
  // A request for 3DES alone finds nothing in common with this process now.
  EXPECT_EQ(Respond(0x08), RC_NO_CIPHERS);
  EXPECT_EQ(answer_->GetVariableLong(VID_RESULT_CODE), RC_NO_CIPHERS);
  EXPECT_EQ(responderContext_, nullptr);
}

// The AES-256-CBC envelope both ends made before the sealed one existed: 8-byte header, then EVP's
// AES-256-CBC of (CRC-32, zero word, message) under the session key and IV, padded to 8.
bool IsTheChainedEnvelope(DAZO_ENCRYPTION_CONTEXT *context) {
  // The expected bytes are built beside the library's envelope and compared whole.
  const Bytes message = cryptotest::StructuredMessage(123);
  const Bytes envelope = cryptotest::Envelope(context, message);
  // Eight zero bytes; the CRC fills the first four, and the last four stay the zero word.
  Bytes plain(8);
  cryptotest::PutBE32(plain.data(), cryptotest::PlainCrc32(message.data(), message.size()));
  plain.insert(plain.end(), message.begin(), message.end());
  bool ok = false;
  // The 8-byte header; byte 2 takes the pad count and bytes 4..7 take the total length below.
  Bytes expected = {0x00, 0x83, 0, 0, 0, 0, 0, 0};
  const Bytes cipherText = cryptotest::EvpRun(CIPHER_AES_256, true, context->key, context->iv, plain, &ok);
  expected.insert(expected.end(), cipherText.begin(), cipherText.end());
  // Pads the envelope to a multiple of 8: a size of 150 gives (8 - 6) % 8 = 2, and a size of 152
  // gives 0.
  expected[2] = static_cast<BYTE>((8 - expected.size() % 8) % 8);
  expected.resize(expected.size() + expected[2], 0);
  // The length is stored after padding, so it counts the pad bytes.
  cryptotest::PutBE32(&expected[4], static_cast<DWORD>(expected.size()));
  return ok && envelope == expected;
}

// A requester announcing only the four chained ciphers, and a responder without the sealed one, both end
// up with AES-256-CBC and the envelope as it always was.
TEST_F(SessionKey, PeersWithoutTheSealedCipherGetTheChainedEnvelope) {
  // Mask 0x0F leaves out the GCM bit, so AES-256 is the first common cipher.
  ASSERT_EQ(Respond(0x0F), RC_SUCCESS);
  ASSERT_EQ(Receive(pair_), RC_SUCCESS);
  EXPECT_EQ(requesterContext_->cipher, CIPHER_AES_256);
  EXPECT_TRUE(IsTheChainedEnvelope(requesterContext_));
  EXPECT_TRUE(IsTheChainedEnvelope(responderContext_));
  EXPECT_TRUE(Talk(requesterContext_, responderContext_));
  // In the child, the contexts inherited from the parent are freed first, then the process mask
  // drops the GCM bit before a full 0x1F request.
  EXPECT_EXIT(
      {
        TearDown();
        responderContext_ = requesterContext_ = nullptr;
        answer_ = nullptr;
        InitCryptoLib(0x0F);  // this responder lacks the sealed cipher
        const bool ok = Respond(0x1F) == RC_SUCCESS && Receive(pair_) == RC_SUCCESS &&
                        responderContext_->cipher == CIPHER_AES_256 && requesterContext_->cipher == CIPHER_AES_256 &&
                        IsTheChainedEnvelope(requesterContext_) && Talk(responderContext_, requesterContext_);
        TearDown();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SessionKey, ResponderRefusesAPublicKeyItCannotUse) {
  // The no-argument constructor is not used, so tiny owns the pair from its creation and releases
  // it at scope end.
  KeyPtr tiny(cryptotest::NewKeyPair(512, "session_key_tiny"));  // too small for a 32-byte key under OAEP
  ASSERT_NE(tiny, nullptr);
  struct Row {
    const char *what;
    Bytes der;
    RSA *key;
  } rows[] = {{"garbage", Bytes{0x30, 0x03, 0x02, 0x01, 0x05}, nullptr},
              {"empty", Bytes{}, nullptr},
              {"512-bit key", Bytes{}, tiny.get()}};
  for (Row &r : rows) {
    TearDown();
    responderContext_ = nullptr;
    answer_ = nullptr;
    DAZOMessage request;
    // A null key leaves the public key out, and the next line supplies the row's bytes; the
    // 512-bit row keeps its real key.
    PrepareKeyRequestMsg(&request, r.key);
    if (r.key == nullptr) request.SetVariable(VID_PUBLIC_KEY, r.der.data(), static_cast<DWORD>(r.der.size()));
    EXPECT_EQ(SetupEncryptionContext(&request, &responderContext_, &answer_, nullptr, 2), RC_INVALID_PUBLIC_KEY)
        << r.what;
    // A refused request gets no context but still gets an answer carrying the code and no session
    // key.
    EXPECT_EQ(responderContext_, nullptr) << r.what;
    ASSERT_NE(answer_, nullptr);
    EXPECT_EQ(answer_->GetVariableLong(VID_RESULT_CODE), RC_INVALID_PUBLIC_KEY) << r.what;
    EXPECT_FALSE(answer_->IsVariableExist(VID_SESSION_KEY)) << r.what;
  }
}

// DER of a PKCS #1 RSAPublicKey made by hand from big-endian magnitudes: the refusal of a key's size must
// not depend on the key being a real key pair, and OpenSSL would not generate most of these.
Bytes DerInteger(Bytes magnitude) {
  // A leading zero keeps the value positive for DER; a magnitude of {0x80} encodes as 02 02 00 80.
  if (magnitude.empty() || (magnitude[0] & 0x80)) magnitude.insert(magnitude.begin(), 0);
  Bytes der{0x02};
  const size_t n = magnitude.size();
  // Short form for lengths below 128; otherwise two length bytes, enough for the 1,026 bytes of an
  // 8,200-bit modulus with its zero byte.
  if (n < 0x80) {
    der.push_back(static_cast<BYTE>(n));
  } else {
    der.push_back(0x82);  // two length bytes carry every size here
    der.push_back(static_cast<BYTE>(n >> 8));
    der.push_back(static_cast<BYTE>(n));
  }
  der.insert(der.end(), magnitude.begin(), magnitude.end());
  return der;
}

Bytes DerPublicKey(const Bytes &modulus, const Bytes &exponent) {
  Bytes body = DerInteger(modulus);
  const Bytes e = DerInteger(exponent);
  body.insert(body.end(), e.begin(), e.end());
  // The sequence always takes the two-byte length form.
  Bytes der{0x30, 0x82, static_cast<BYTE>(body.size() >> 8), static_cast<BYTE>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  return der;
}

// An odd number of exactly bits bits, big-endian, its other bits a fixed pattern.
Bytes OddNumber(unsigned bits) {
  // (bits+7)/8 bytes: 1,023 bits need 128.
  Bytes n((bits + 7) / 8);
  for (size_t i = 0; i < n.size(); ++i) n[i] = static_cast<BYTE>(0xA5 ^ (i * 29));
  // Bit position of the top bit within the first byte: 1,023 bits give (1022 % 8) = 6, so the
  // first byte keeps bits 0..5, gets bit 6 set and stays below 0x80.
  const unsigned top = (bits - 1) % 8;
  n[0] = static_cast<BYTE>((n[0] & ((1u << top) - 1)) | (1u << top));
  // The lowest bit set makes the number odd.
  n.back() |= 1;
  return n;
}

// The rows show the range kept: an odd exponent from 3 up to 2^32 - 1 and a modulus of 1,024 to
// 8,192 bits. The modulus is not a real product of primes, so only size and form decide.
TEST_F(SessionKey, ResponderHoldsPublicKeysToBoundedSizes) {
  struct Row {
    const char *what;
    unsigned modulusBits;
    Bytes exponent;
    DWORD expected;
  } rows[] = {
      {"exponent 3", 2048, Bytes{3}, RC_SUCCESS},
      {"exponent 65537, 1,024-bit modulus", 1024, Bytes{1, 0, 1}, RC_SUCCESS},
      {"exponent 2^32 - 1", 2048, Bytes{0xFF, 0xFF, 0xFF, 0xFF}, RC_SUCCESS},
      {"8,192-bit modulus", 8192, Bytes{1, 0, 1}, RC_SUCCESS},
      {"exponent 1", 2048, Bytes{1}, RC_INVALID_PUBLIC_KEY},
      {"even exponent", 2048, Bytes{1, 0, 0}, RC_INVALID_PUBLIC_KEY},
      {"exponent 2^32 + 1", 2048, Bytes{1, 0, 0, 0, 1}, RC_INVALID_PUBLIC_KEY},
      {"3,071-bit exponent", 3072, OddNumber(3071), RC_INVALID_PUBLIC_KEY},
      {"1,023-bit modulus", 1023, Bytes{1, 0, 1}, RC_INVALID_PUBLIC_KEY},
      {"512-bit modulus", 512, Bytes{1, 0, 1}, RC_INVALID_PUBLIC_KEY},
      {"8,200-bit modulus", 8200, Bytes{1, 0, 1}, RC_INVALID_PUBLIC_KEY},
  };
  for (const Row &r : rows) {
    TearDown();
    responderContext_ = nullptr;
    answer_ = nullptr;
    Bytes der = DerPublicKey(OddNumber(r.modulusBits), r.exponent);
    DAZOMessage request;
    // Null key, then the row's hand-made DER in its place.
    PrepareKeyRequestMsg(&request, nullptr);
    request.SetVariable(VID_PUBLIC_KEY, der.data(), static_cast<DWORD>(der.size()));
    EXPECT_EQ(SetupEncryptionContext(&request, &responderContext_, &answer_, nullptr, 2), r.expected) << r.what;
    ASSERT_NE(answer_, nullptr);
    EXPECT_EQ(answer_->GetVariableLong(VID_RESULT_CODE), r.expected) << r.what;
    // A context exists exactly when the code is success.
    EXPECT_EQ(responderContext_ != nullptr, r.expected == RC_SUCCESS) << r.what;
    // An accepted key seals the session key into one block of its modulus.
    BYTE sealed[4096];
    // GetVariableBinary returns 0 when the answer has no sealed key; 4,096 bytes hold the 1,024
    // bytes of an 8,192-bit modulus.
    const DWORD sealedLength = answer_->GetVariableBinary(VID_SESSION_KEY, sealed, sizeof sealed);
    // 2,048 bits seal into 256 bytes and 8,192 into 1,024.
    EXPECT_EQ(sealedLength, r.expected == RC_SUCCESS ? (r.modulusBits + 7) / 8 : 0u) << r.what;
  }
}

// Answers altered on the way: each is refused with its code and leaves the requester's handle null.
TEST_F(SessionKey, RequesterRefusesBadAnswers) {
  ASSERT_EQ(Respond(0x0F), RC_SUCCESS);
  // One wire form, parsed afresh for each row, so each alteration starts from the untouched
  // answer.
  DAZO_MESSAGE *raw = answer_->CreateMessage();
  struct Row {
    const char *what;
    void (*alter)(DAZOMessage *);
    DWORD expected;
  } rows[] = {
      {"error code from the responder", [](DAZOMessage *m) { m->SetVariable(VID_RESULT_CODE, DWORD{42}); }, 42},
      {"other error code", [](DAZOMessage *m) { m->SetVariable(VID_RESULT_CODE, DWORD{1234}); }, 1234},
      {"cipher 7", [](DAZOMessage *m) { m->SetVariable(VID_CIPHER, WORD{7}); }, RC_NO_CIPHERS},
      {"cipher -1", [](DAZOMessage *m) { m->SetVariable(VID_CIPHER, WORD{0xFFFF}); }, RC_NO_CIPHERS},
      {"key length 16", [](DAZOMessage *m) { m->SetVariable(VID_KEY_LENGTH, WORD{16}); }, RC_INVALID_SESSION_KEY},
      {"key length 0", [](DAZOMessage *m) { m->SetVariable(VID_KEY_LENGTH, WORD{0}); }, RC_INVALID_SESSION_KEY},
      {"IV length 8", [](DAZOMessage *m) { m->SetVariable(VID_IV_LENGTH, WORD{8}); }, RC_INVALID_SESSION_KEY},
      {"no session key", [](DAZOMessage *m) { m->SetVariable(VID_SESSION_KEY, nullptr, 0); },
       RC_INVALID_SESSION_KEY},
      {"damaged key", [](DAZOMessage *m) {
         BYTE buffer[4096];
         const DWORD n = m->GetVariableBinary(VID_SESSION_KEY, buffer, sizeof buffer);
         // Flips the low bit of the sealed key's middle byte.
         buffer[n / 2] ^= 1;
         m->SetVariable(VID_SESSION_KEY, buffer, n);
       }, RC_INVALID_SESSION_KEY},
      {"IV swapped for the key", [](DAZOMessage *m) {
         BYTE buffer[4096];
         const DWORD n = m->GetVariableBinary(VID_SESSION_IV, buffer, sizeof buffer);
         m->SetVariable(VID_SESSION_KEY, buffer, n);
       }, RC_INVALID_SESSION_KEY},
  };
  // Runs only where IDEA is absent from the available mask.
  if (!(zivozazor::detail::backend::AvailableCipherMask() & 0x04)) {
    // IDEA is announced nowhere here, so an answer naming it is refused like an unknown cipher.
    DAZOMessage answer(raw, 2);
    answer.SetVariable(VID_CIPHER, WORD{CIPHER_IDEA});
    answer.SetVariable(VID_KEY_LENGTH, WORD{16});
    EXPECT_EQ(SetupEncryptionContext(&answer, &requesterContext_, nullptr, pair_, 2), RC_NO_CIPHERS);
  }
  for (const Row &r : rows) {
    DAZOMessage answer(raw, 2);
    r.alter(&answer);
    // A non-null value in the handle, to show that a failure stores null over it.
    requesterContext_ = CONTEXT_PASS_THROUGH;  // whatever the handle held is cleared
    EXPECT_EQ(SetupEncryptionContext(&answer, &requesterContext_, nullptr, pair_, 2), r.expected) << r.what;
    EXPECT_EQ(requesterContext_, nullptr) << r.what;
  }
  // The wrong private key.
  DAZOMessage answer(raw, 2);
  // The key was sealed for pair_, so other_ cannot open it, and neither can a null key.
  EXPECT_EQ(SetupEncryptionContext(&answer, &requesterContext_, nullptr, other_, 2), RC_INVALID_SESSION_KEY);
  EXPECT_EQ(SetupEncryptionContext(&answer, &requesterContext_, nullptr, nullptr, 2), RC_INVALID_SESSION_KEY);
  // raw came from CreateMessage and is freed with std::free.
  std::free(raw);
}

TEST_F(SessionKey, AnswerWithoutIvLengthCarriesSixteenBytes) {
  ASSERT_EQ(Respond(0x08), RC_SUCCESS);  // 3DES: an 8-byte block, still 16 IV bytes sent
  // A copy of the answer without VID_IV_LENGTH; the requester then takes 16 IV bytes.
  DAZOMessage stripped;
  stripped.SetCode(CMD_SESSION_KEY);
  BYTE buffer[4096];
  stripped.SetVariable(VID_RESULT_CODE, DWORD{0});
  DWORD n = answer_->GetVariableBinary(VID_SESSION_KEY, buffer, sizeof buffer);
  stripped.SetVariable(VID_SESSION_KEY, buffer, n);
  n = answer_->GetVariableBinary(VID_SESSION_IV, buffer, sizeof buffer);
  stripped.SetVariable(VID_SESSION_IV, buffer, n);
  stripped.SetVariable(VID_CIPHER, answer_->GetVariableShort(VID_CIPHER));
  stripped.SetVariable(VID_KEY_LENGTH, answer_->GetVariableShort(VID_KEY_LENGTH));
  ASSERT_EQ(SetupEncryptionContext(&stripped, &requesterContext_, nullptr, pair_, 2), RC_SUCCESS);
  EXPECT_TRUE(SameSession(responderContext_, requesterContext_));
  EXPECT_TRUE(Talk(requesterContext_, responderContext_));
}

TEST_F(SessionKey, HandleIsReplacedOnSuccessAndClearedOnFailure) {
  ASSERT_EQ(Respond(0x0F), RC_SUCCESS);
  DAZO_ENCRYPTION_CONTEXT *first = responderContext_;
  // Respond stores a new answer over answer_, so the old one is freed first.
  delete answer_;
  answer_ = nullptr;
  ASSERT_EQ(Respond(0x0F), RC_SUCCESS);  // success stores over the handle; the caller owned the old one
  // The old context is not reused, and only the test still holds it, so the test destroys it.
  EXPECT_NE(responderContext_, first);
  DestroyEncryptionContext(first);
  delete answer_;
  answer_ = nullptr;
  // A failure destroys what the handle held (the leak checker of the sanitizer build would see it kept).
  EXPECT_EQ(Respond(0x00), RC_NO_CIPHERS);
  EXPECT_EQ(responderContext_, nullptr);
}

TEST_F(SessionKey, OtherMessagesAreUnexpectedAndLeaveTheAnswerAlone) {
  DAZOMessage other;
  other.SetCode(CMD_KEEPALIVE);
  // Never dereferenced; it only shows that the answer pointer is not written.
  DAZOMessage *sentinel = reinterpret_cast<DAZOMessage *>(0x1);
  DAZOMessage *response = sentinel;
  // A message that is not a key request is refused without touching the handle or the answer.
  EXPECT_EQ(SetupEncryptionContext(&other, &responderContext_, &response, pair_, 2), RC_UNEXPECTED_MESSAGE);
  EXPECT_EQ(response, sentinel);
  EXPECT_EQ(responderContext_, nullptr);
}

// Declared ahead so the death-test body below can call it.
void MaskStartsFullAndOnlyNarrows();

TEST(CryptoRegistry, MaskStartsFullAndOnlyNarrows) {
  EXPECT_EXIT(
      {
        MaskStartsFullAndOnlyNarrows();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

void MaskStartsFullAndOnlyNarrows() {
  const DWORD available = zivozazor::detail::backend::AvailableCipherMask();
  EXPECT_EQ(available & 0x0Bu, 0x0Bu) << "AES, Blowfish and triple DES are expected on this platform";
  EXPECT_EQ(available & 0x10u, 0x10u) << "AES-256-GCM is expected on this platform";
  // Before any InitCryptoLib call, all five bits are reported, whatever is available.
  EXPECT_EQ(DAZOGetSupportedCiphers(), 0x1Fu);
  EXPECT_EQ(InitCryptoLib(0xFFFFFFFF), TRUE);
  // The first call intersects its mask with what the backend offers.
  EXPECT_EQ(DAZOGetSupportedCiphers(), available);  // an absent cipher is never announced
  EXPECT_EQ(InitCryptoLib(0x05), TRUE);
  EXPECT_EQ(DAZOGetSupportedCiphers(), 0x05u & available);
  EXPECT_EQ(InitCryptoLib(0x1F), TRUE);
  // A wider mask later does not widen it again: the mask only narrows.
  EXPECT_EQ(DAZOGetSupportedCiphers(), 0x05u & available);
  DestroyEncryptionContext(nullptr);
  // Both null and CONTEXT_PASS_THROUGH are accepted by DestroyEncryptionContext.
  DestroyEncryptionContext(CONTEXT_PASS_THROUGH);
}

// ---- key files ----

class KeyFile : public ::testing::Test {
 protected:
  // The file's layout, as Rehashed and the faults show: a 4-byte little-endian length n, n bytes
  // of key data (public DER, then private), then a 20-byte SHA-1 of those n bytes.
  static void SetUpTestSuite() { good_ = new Bytes(cryptotest::KeyFileBytes(1024)); }
  static void TearDownTestSuite() { delete good_; }
  // Removes the file of the last Load after each test.
  void TearDown() override { std::remove(path_.c_str()); }

  RSA *Load(const Bytes &bytes) {
    path_ = cryptotest::WriteTempFile("key_file", bytes);
    return LoadRSAKeys(path_.c_str());
  }
  // A copy of the good file with its hash made again over the altered key data.
  static Bytes Rehashed(Bytes file) {
    const DWORD n = zivozazor::detail::LoadLE32(file.data());
    // Writes the SHA-1 of the n data bytes into the 20 bytes right after them.
    EVP_Digest(file.data() + 4, n, file.data() + 4 + n, nullptr, EVP_sha1(), nullptr);
    return file;
  }

  static Bytes *good_;
  std::string path_;
};

Bytes *KeyFile::good_ = nullptr;

TEST_F(KeyFile, LoadsAGoodFileIgnoringBytesAfterTheHash) {
  Bytes file = *good_;
  file.push_back(0x99);
  KeyPtr key(Load(file));
  ASSERT_NE(key, nullptr);
  // 128 bytes is a 1,024-bit modulus.
  EXPECT_EQ(zivozazor::detail::backend::RsaSize(key.get()), 128);
}

TEST_F(KeyFile, RefusesEveryFault) {
  const Bytes &g = *good_;
  const DWORD n = zivozazor::detail::LoadLE32(g.data());
  // A copy of the good file with only its length field replaced.
  auto withLength = [&](DWORD length) {
    Bytes f = g;
    for (int i = 0; i < 4; ++i) f[static_cast<size_t>(i)] = static_cast<BYTE>(length >> (8 * i));
    return f;
  };
  size_t used = 0;
  // Decoding the public part alone gives its length, so the private part starts at 4 + used.
  KeyPtr pub(zivozazor::detail::backend::RsaDecodePublicKey(g.data() + 4, n, &used));
  ASSERT_NE(pub, nullptr);
  Bytes damagedPrivate = g;  // its outer length now runs past the data
  damagedPrivate[4 + used + 2] ^= 0x40;
  Bytes damagedPublic = g;
  // Byte 5 is the second byte of the public DER.
  damagedPublic[5] ^= 0xFF;
  Bytes onlyPublic = g;
  {
    // Keeps the length field and the public part, then adds 20 zero bytes for Rehashed to fill
    // with a hash.
    onlyPublic.assign(g.begin(), g.begin() + 4 + static_cast<long>(used));
    onlyPublic.resize(4 + used + 20);
    for (int i = 0; i < 4; ++i) onlyPublic[static_cast<size_t>(i)] = static_cast<BYTE>(used >> (8 * i));
  }
  Bytes big(4 + 10240 + 20, 0);
  // Little-endian 0x00002800 is 10,240.
  big[1] = 0x28;  // 10,240
  EVP_Digest(big.data() + 4, 10240, big.data() + 4 + 10240, nullptr, EVP_sha1(), nullptr);
  Bytes badHash = g;
  // Flips the first byte of the hash.
  badHash[4 + n] ^= 1;
  struct Row {
    const char *what;
    Bytes bytes;
  } rows[] = {
      {"empty file", Bytes{}},
      {"three bytes", Bytes{1, 0, 0}},
      {"length 10,240 with its data and hash", big},
      {"length above what follows", withLength(n + 100)},
      {"hash cut short", Bytes(g.begin(), g.begin() + 4 + n + 10)},
      {"hash does not match", badHash},
      {"damaged data, hash of the original", damagedPrivate},
      {"damaged private key, hash made again", Rehashed(damagedPrivate)},
      {"damaged public key, hash made again", Rehashed(damagedPublic)},
      {"no private key", Rehashed(onlyPublic)},
      {"no key data", Rehashed(withLength(0))},
  };
  // Each fault yields a null key.
  for (const Row &r : rows) EXPECT_EQ(Load(r.bytes), nullptr) << r.what;
  EXPECT_EQ(LoadRSAKeys((::testing::TempDir() + "no_such_key_file").c_str()), nullptr);
  // A directory path fails like a missing file.
  EXPECT_EQ(LoadRSAKeys(::testing::TempDir().c_str()), nullptr);  // a folder
  EXPECT_EQ(LoadRSAKeys(nullptr), nullptr);
}

TEST_F(KeyFile, SignatureVerifiesWithOpenSsl) {
  KeyPtr key(Load(*good_));
  ASSERT_NE(key, nullptr);
  const DWORD n = zivozazor::detail::LoadLE32(good_->data());
  const unsigned char *der = good_->data() + 4;
  // OpenSSL decodes the same public DER on its own, as an independent verifier.
  EVP_PKEY *verifier = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, n);
  ASSERT_NE(verifier, nullptr);
  BYTE data[] = "the data to sign";
  // The certificate carries only the loaded key pair.
  CERT_CONTEXT certificate{key.get()};
  BYTE signature[512];
  DWORD length = 0;
  ASSERT_EQ(SignMessageWithCAPI(data, sizeof data, &certificate, signature, sizeof signature, &length), TRUE);
  // A signature as long as the modulus: 128 bytes.
  EXPECT_EQ(length, 128u);
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  // SHA-1 with OpenSSL's default RSA padding for verification.
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, verifier), 1);
  EXPECT_EQ(EVP_DigestVerify(md, signature, length, data, sizeof data), 1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(verifier);
  // Too small a buffer, or a key without its private part, signs nothing.
  EXPECT_EQ(SignMessageWithCAPI(data, sizeof data, &certificate, signature, 127, &length), FALSE);
  size_t used = 0;
  // Holds the public half only, so signing must fail.
  KeyPtr publicOnly(zivozazor::detail::backend::RsaDecodePublicKey(good_->data() + 4, n, &used));
  CERT_CONTEXT publicCertificate{publicOnly.get()};
  EXPECT_EQ(SignMessageWithCAPI(data, sizeof data, &publicCertificate, signature, sizeof signature, &length), FALSE);
}

}  // namespace
