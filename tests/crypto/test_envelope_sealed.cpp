// Sealed envelopes (AES-256-GCM, a key per direction) checked against OpenSSL run directly: its HKDF
// derives the direction keys from the session key, its EVP AES-256-GCM opens what the library seals and
// seals what the library opens. Then the documented vectors, damage, replay, reflection, an earlier
// session, and threads sharing one connection.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <zivozazor/crypto.h>
#include <zivozazor/net.h>
#include <zivozazor/protocol.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "crypto/backend/backend.h"
#include "crypto/context.h"
#include "crypto/crypto_support.h"
#include "support/socket_pair.h"

namespace {

using cryptotest::Bytes;
using cryptotest::GetBE32;
using zivozazor::detail::SessionRole;

struct ContextDeleter {
  void operator()(DAZO_ENCRYPTION_CONTEXT *c) const { DestroyEncryptionContext(c); }
};
using ContextPtr = std::unique_ptr<DAZO_ENCRYPTION_CONTEXT, ContextDeleter>;

const char kToResponder[] = "VADE sealed envelope: requester to responder";
const char kToRequester[] = "VADE sealed envelope: responder to requester";

Bytes Pattern(size_t n, BYTE seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 29);
  return b;
}

// Both ends of one session: the same key and IV, one context per role.
struct Session {
  explicit Session(BYTE seed = 1) : key(Pattern(32, seed)), iv(Pattern(16, static_cast<BYTE>(seed + 100))) {
    requester.reset(zivozazor::detail::NewEncryptionContext(CIPHER_AES_256_GCM, key.data(), 32, iv.data(),
                                                            SessionRole::kRequester));
    responder.reset(zivozazor::detail::NewEncryptionContext(CIPHER_AES_256_GCM, key.data(), 32, iv.data(),
                                                            SessionRole::kResponder));
  }
  Bytes key, iv;
  ContextPtr requester, responder;
};

using cryptotest::Open;
const auto Seal = cryptotest::Envelope;

// ---- OpenSSL on its own ----

Bytes OpenSslHkdf(const Bytes &key, const Bytes &salt, const char *info) {
  EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<BYTE *>(key.data()), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<BYTE *>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char *>(info), std::strlen(info)),
      OSSL_PARAM_construct_end()};
  Bytes out(32);
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ok ? out : Bytes();
}

// Four zero bytes, then the envelope's 8 counter bytes.
Bytes NonceOf(const BYTE *counter) {
  Bytes nonce(12, 0);
  std::memcpy(&nonce[4], counter, 8);
  return nonce;
}

// The envelope's layout as an outside reader takes it: 16-byte header (the additional data, counter at
// 8), cipher text, 16-byte tag. Returns the plain text, or nothing when EVP refuses the tag.
bool EvpOpen(const Bytes &key, const Bytes &envelope, Bytes *plain) {
  if (envelope.size() < 32) return false;
  const size_t n = envelope.size() - 32;
  const Bytes nonce = NonceOf(&envelope[8]);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  plain->assign(n, 0);
  int len = 0;
  BYTE tag[16];
  std::memcpy(tag, &envelope[16 + n], 16);
  const bool ok = EVP_DecryptInit_ex2(ctx, EVP_aes_256_gcm(), key.data(), nonce.data(), nullptr) == 1 &&
                  EVP_DecryptUpdate(ctx, nullptr, &len, envelope.data(), 16) == 1 &&
                  EVP_DecryptUpdate(ctx, plain->data(), &len, &envelope[16], static_cast<int>(n)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1 &&
                  EVP_DecryptFinal_ex(ctx, plain->data() + n, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

Bytes EvpSeal(const Bytes &key, BYTE mark, QWORD counter, const Bytes &message) {
  Bytes envelope(16, 0);
  envelope[1] = 0x83;
  envelope[3] = mark;
  cryptotest::PutBE32(&envelope[4], static_cast<DWORD>(32 + message.size()));
  for (int i = 0; i < 8; ++i) envelope[8 + i] = static_cast<BYTE>(counter >> (56 - 8 * i));
  const Bytes nonce = NonceOf(&envelope[8]);
  envelope.resize(32 + message.size());
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  const bool ok = EVP_EncryptInit_ex2(ctx, EVP_aes_256_gcm(), key.data(), nonce.data(), nullptr) == 1 &&
                  EVP_EncryptUpdate(ctx, nullptr, &len, envelope.data(), 16) == 1 &&
                  EVP_EncryptUpdate(ctx, &envelope[16], &len, message.data(), static_cast<int>(message.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx, &envelope[16 + message.size()], &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, &envelope[16 + message.size()]) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? envelope : Bytes();
}

TEST(SealedEnvelope, OpenSslOpensWhatTheLibrarySealsAndTheLibraryOpensWhatOpenSslSeals) {
  Session s;
  ASSERT_NE(s.requester, nullptr);
  ASSERT_NE(s.requester->encryptor, nullptr) << "AES-256-GCM is expected on this platform";
  const Bytes toResponder = OpenSslHkdf(s.key, s.iv, kToResponder);
  const Bytes toRequester = OpenSslHkdf(s.key, s.iv, kToRequester);
  ASSERT_EQ(toResponder.size(), 32u);
  QWORD counter = 0;
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{1000}, size_t{65536}, size_t{100000}}) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, " << (binary ? "binary" : "structured"));
      const Bytes message = binary ? cryptotest::BinaryMessage(n) : cryptotest::StructuredMessage(n);
      // Requester to responder: the header is clear, the counter counts, nothing is padded.
      const Bytes envelope = Seal(s.requester.get(), message);
      ASSERT_EQ(envelope.size(), message.size() + 32);
      EXPECT_EQ(GetBE32(envelope.data()), 0x00830001u);
      EXPECT_EQ(GetBE32(&envelope[4]), envelope.size());
      EXPECT_EQ(cryptotest::GetBE32(&envelope[8]), 0u);
      EXPECT_EQ(cryptotest::GetBE32(&envelope[12]), counter);
      Bytes plain;
      ASSERT_TRUE(EvpOpen(toResponder, envelope, &plain));
      EXPECT_EQ(plain, message);
      EXPECT_FALSE(EvpOpen(toRequester, envelope, &plain)) << "sealed under the other direction's key";
      Bytes inner;
      ASSERT_TRUE(Open(s.responder.get(), envelope, &inner));
      EXPECT_EQ(inner, message);

      // Responder to requester, sealed by OpenSSL under a counter the requester has not seen.
      const Bytes evpEnvelope = EvpSeal(toRequester, 0x02, counter * 3 + 7, message);
      ASSERT_TRUE(Open(s.requester.get(), evpEnvelope, &inner));
      EXPECT_EQ(inner, message);
      ++counter;
    }
  }
}

// The vectors of docs/sealed-envelope.md, computed there with another implementation: read from the page
// itself, so that the page and the code cannot part.
std::map<std::string, Bytes> DocumentedVectors() {
  std::ifstream page(std::string(ZIVOZAZOR_SOURCE_DIR) + "/docs/sealed-envelope.md");
  std::map<std::string, Bytes> vectors;
  std::string line;
  while (std::getline(page, line)) {
    std::istringstream words(line);
    std::string name, equals, hex;
    if (!(words >> name >> equals >> hex) || equals != "=" || hex.size() % 2 != 0) continue;
    Bytes value;
    for (size_t i = 0; i < hex.size(); i += 2) value.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    vectors[name] = value;
  }
  return vectors;
}

TEST(SealedEnvelope, DocumentedVectorsReproduce) {
  std::map<std::string, Bytes> v = DocumentedVectors();
  for (const char *name : {"session_key", "session_iv", "key_requester_to_responder", "key_responder_to_requester",
                           "message", "envelope_requester_counter_0", "envelope_responder_counter_5"}) {
    ASSERT_EQ(v.count(name), 1u) << name << " missing from the page";
  }
  EXPECT_EQ(OpenSslHkdf(v["session_key"], v["session_iv"], kToResponder), v["key_requester_to_responder"]);
  EXPECT_EQ(OpenSslHkdf(v["session_key"], v["session_iv"], kToRequester), v["key_responder_to_requester"]);
  ContextPtr requester(zivozazor::detail::NewEncryptionContext(CIPHER_AES_256_GCM, v["session_key"].data(), 32,
                                                               v["session_iv"].data(), SessionRole::kRequester));
  ContextPtr responder(zivozazor::detail::NewEncryptionContext(CIPHER_AES_256_GCM, v["session_key"].data(), 32,
                                                               v["session_iv"].data(), SessionRole::kResponder));
  EXPECT_EQ(Seal(requester.get(), v["message"]), v["envelope_requester_counter_0"]);
  for (int i = 0; i < 5; ++i) Seal(responder.get(), v["message"]);
  EXPECT_EQ(Seal(responder.get(), v["message"]), v["envelope_responder_counter_5"]);
  Bytes inner;
  EXPECT_TRUE(Open(responder.get(), v["envelope_requester_counter_0"], &inner));
  EXPECT_EQ(inner, v["message"]);
  EXPECT_TRUE(Open(requester.get(), v["envelope_responder_counter_5"], &inner));
  EXPECT_EQ(inner, v["message"]);
}

// Every bit of a 1 KiB envelope flipped in turn is refused; a flipped size field describes an envelope of
// that size, so the block handed over is that long (zero-filled beyond). The untouched envelope opens
// afterwards: none of the refusals was a replay's.
TEST(SealedEnvelope, EveryFlippedBitOfAKibEnvelopeIsRefused) {
  Session s;
  const Bytes envelope = Seal(s.requester.get(), cryptotest::BinaryMessage(1024 - 32 - 16));
  ASSERT_EQ(envelope.size(), 1024u);
  for (size_t bit = 0; bit < envelope.size() * 8; ++bit) {
    Bytes damaged(envelope);
    damaged[bit / 8] ^= static_cast<BYTE>(1u << (bit % 8));
    const size_t claimed = GetBE32(&damaged[4]);
    if (claimed > (size_t{64} << 20)) continue;  // a size beyond what any receiver would take in
    damaged.resize(std::max(claimed, damaged.size()), 0);
    Bytes scratch(damaged.size());
    ASSERT_FALSE(DAZODecryptMessage(s.responder.get(), reinterpret_cast<DAZO_MESSAGE *>(damaged.data()),
                                    scratch.data()))
        << "bit " << bit;
    DWORD field;
    std::memcpy(&field, &damaged[4], 4);
    EXPECT_EQ(field, claimed) << "the size field is left in host order";
  }
  EXPECT_TRUE(Open(s.responder.get(), envelope));
}

TEST(SealedEnvelope, ReplayedReflectedEarlierSessionAndTruncatedEnvelopesAreRefused) {
  Session s(1), earlier(2);
  const Bytes message = cryptotest::StructuredMessage(300);
  const Bytes old = Seal(earlier.requester.get(), message);
  const Bytes first = Seal(s.requester.get(), message);
  const Bytes second = Seal(s.requester.get(), message);
  EXPECT_NE(first, second) << "the same message sealed twice";
  const Bytes answer = Seal(s.responder.get(), message);
  Bytes shortened(first.begin(), first.end() - 1);
  cryptotest::PutBE32(&shortened[4], static_cast<DWORD>(shortened.size()));
  Bytes headerOnly(first.begin(), first.begin() + 16);
  cryptotest::PutBE32(&headerOnly[4], 16);

  EXPECT_FALSE(Open(s.responder.get(), old)) << "earlier session";
  EXPECT_FALSE(Open(s.requester.get(), first)) << "reflected to its sender";
  EXPECT_FALSE(Open(s.responder.get(), answer)) << "reflected to its sender";
  EXPECT_FALSE(Open(s.responder.get(), shortened)) << "a byte cut off";
  EXPECT_FALSE(Open(s.responder.get(), headerOnly)) << "header only";
  EXPECT_TRUE(Open(s.responder.get(), second));
  EXPECT_TRUE(Open(s.responder.get(), first)) << "an older counter not yet seen";
  EXPECT_FALSE(Open(s.responder.get(), first)) << "replayed";
  EXPECT_FALSE(Open(s.responder.get(), second)) << "replayed";
  EXPECT_TRUE(Open(s.requester.get(), answer));
  EXPECT_FALSE(Open(s.requester.get(), answer)) << "replayed";
}

// The window: any order within it, each counter once, nothing kReplayWindow or more behind the newest.
TEST(SealedEnvelope, ReplayWindowAcceptsEachCounterOnceWithinItsReach) {
  Session s;
  const QWORD w = zivozazor::detail::backend::kReplayWindow;
  const Bytes toRequester = OpenSslHkdf(s.key, s.iv, kToRequester);
  const Bytes message = cryptotest::BinaryMessage(8);
  struct Step {
    QWORD counter;
    bool accepted;
  } steps[] = {
      {5, true},          {5, false},     {3, true},          {4, true},         {3, false},
      {w + 4, true},      {5, false},     {4, false},         {w + 3, true},     {6, true},
      {2 * w + 4, true},  {w + 4, false}, {w + 5, true},      {~QWORD{0}, true}, {~QWORD{0} - w, false},
      {~QWORD{0} - 1, true},
  };
  for (const Step &step : steps) {
    EXPECT_EQ(Open(s.requester.get(), EvpSeal(toRequester, 0x02, step.counter, message)), step.accepted)
        << "counter " << step.counter;
  }
}

// A session through the real exchange with RSA keys: the requester of this process announces the sealed
// cipher, and both ends use it with their own direction.
TEST(SealedEnvelope, ExchangeBetweenTwoEndsOfThisLibraryChoosesIt) {
  RSA *pair = cryptotest::NewKeyPair(1024, "sealed_exchange");
  ASSERT_NE(pair, nullptr);
  DAZOMessage request;
  PrepareKeyRequestMsg(&request, pair);
  EXPECT_EQ(request.GetVariableLong(VID_SUPPORTED_CIPHERS) & 0x10u, 0x10u);
  DAZO_ENCRYPTION_CONTEXT *responder = nullptr, *requester = nullptr;
  DAZOMessage *answer = nullptr;
  ASSERT_EQ(SetupEncryptionContext(&request, &responder, &answer, nullptr, 2), RC_SUCCESS);
  DAZO_MESSAGE *raw = answer->CreateMessage();
  DAZOMessage received(raw, 2);
  std::free(raw);
  ASSERT_EQ(SetupEncryptionContext(&received, &requester, nullptr, pair, 2), RC_SUCCESS);
  EXPECT_EQ(responder->cipher, CIPHER_AES_256_GCM);
  EXPECT_EQ(requester->cipher, CIPHER_AES_256_GCM);
  EXPECT_EQ(answer->GetVariableShort(VID_KEY_LENGTH), 32);
  const Bytes message = cryptotest::StructuredMessage(77);
  Bytes inner;
  EXPECT_TRUE(Open(responder, Seal(requester, message), &inner));
  EXPECT_EQ(inner, message);
  EXPECT_TRUE(Open(requester, Seal(responder, message), &inner));
  EXPECT_FALSE(Open(requester, Seal(requester, message)));
  // The direction keys are those HKDF gives for the exchanged key and IV.
  const Bytes key(requester->key, requester->key + 32), iv(requester->iv, requester->iv + 16);
  EXPECT_TRUE(EvpOpen(OpenSslHkdf(key, iv, kToResponder), Seal(requester, message), &inner));
  delete answer;
  DestroyEncryptionContext(responder);
  DestroyEncryptionContext(requester);
  ReleaseRSAKeys(pair);
}

// A sealed context made by hand without its keyed states has no direction, so it seals and opens nothing.
TEST(SealedEnvelope, ContextWithoutKeyedStatesIsRefused) {
  Session s;
  ContextPtr bare(zivozazor::detail::NewEncryptionContext(CIPHER_AES_256_GCM, nullptr, 32, nullptr));
  ASSERT_NE(bare, nullptr);
  std::memcpy(bare->key, s.key.data(), 32);
  std::memcpy(bare->iv, s.iv.data(), 16);
  EXPECT_TRUE(Seal(bare.get(), cryptotest::BinaryMessage(10)).empty());
  EXPECT_FALSE(Open(bare.get(), Seal(s.responder.get(), cryptotest::BinaryMessage(10))));
}

// Eight threads on each end seal through their end's one context and send over the one connection, each
// envelope written whole under the connection's lock but in whatever order the threads reach it. Each
// end's reader opens every envelope with the real receiver; every counter is handed out once.
TEST(SealedEnvelopeThreads, EightThreadsEachWaySealAndSendOverOneConnection) {
  constexpr int kThreads = 8, kEach = 60;  // 480 envelopes a way: all within one replay window
  Session s;
  zivozazor::testing::TcpPair pair;
  ASSERT_TRUE(pair.ok());
  struct End {
    int fd;
    DAZO_ENCRYPTION_CONTEXT *context;
    std::mutex sending;
    std::vector<QWORD> counters[kThreads];
    std::set<DWORD> received;
    int failures = 0;
  } ends[2];
  ends[0].fd = pair.a;
  ends[0].context = s.requester.get();
  ends[1].fd = pair.b;
  ends[1].context = s.responder.get();

  auto writer = [&](End &end, int t) {
    std::mt19937 random(static_cast<unsigned>(t * 7 + 1));
    for (int i = 0; i < kEach; ++i) {
      const DWORD id = static_cast<DWORD>(t * kEach + i);
      Bytes message = zivozazor::testing::WireMessage(CMD_GET_OBJECTS, id, 64 + 8 * (id % 50), id);
      const Bytes envelope = Seal(end.context, message);
      if (envelope.empty()) continue;
      end.counters[t].push_back(cryptotest::GetBE32(&envelope[8]) * (QWORD{1} << 32) + GetBE32(&envelope[12]));
      if (random() % 3 == 0) std::this_thread::yield();  // sealed in one order, sent in another
      std::lock_guard<std::mutex> hold(end.sending);
      SendEx(end.fd, envelope.data(), envelope.size(), 0);
    }
  };
  auto reader = [&](End &end) {
    auto buffer = std::make_unique<DAZO_RECV_BUFFER>();
    Bytes message(65536), scratch(65536);
    RecvVADEMessage(end.fd, nullptr, buffer.get(), 0, nullptr, nullptr, 0);
    DAZO_ENCRYPTION_CONTEXT *context = end.context;
    while (end.received.size() + static_cast<size_t>(end.failures) < kThreads * kEach) {
      const int rc = RecvVADEMessage(end.fd, reinterpret_cast<DAZO_MESSAGE *>(message.data()), buffer.get(),
                                     static_cast<DWORD>(message.size()), &context, scratch.data(), 10000);
      if (rc < 16) {
        ++end.failures;
        if (rc != 2) break;
        continue;
      }
      end.received.insert(GetBE32(&message[8]));
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(reader, std::ref(ends[0]));
  threads.emplace_back(reader, std::ref(ends[1]));
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(writer, std::ref(ends[0]), t);
    threads.emplace_back(writer, std::ref(ends[1]), t);
  }
  for (std::thread &th : threads) th.join();
  for (End &end : ends) {
    EXPECT_EQ(end.failures, 0);
    EXPECT_EQ(end.received.size(), size_t{kThreads * kEach});
    std::set<QWORD> counters;
    for (const std::vector<QWORD> &list : end.counters) counters.insert(list.begin(), list.end());
    EXPECT_EQ(counters.size(), size_t{kThreads * kEach}) << "a counter handed out twice";
  }
}

}  // namespace
