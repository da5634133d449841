/*
 * Checks the ICE block cipher and the stored-password decoder built on it. ICEEncryptData and
 * ICEDecryptData are tested on a fixed 8-byte vector, on multi-block round trips that behave as
 * independent 8-byte blocks, on a cut tail and on zero or negative lengths. DecryptPassword is fed
 * strings made with OpenSSL's MD5 and base64 by StorePassword, then malformed variants and null
 * arguments. A last test runs the first encryption on four threads at once.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <zivozazor/crypto.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const BYTE kKey[8] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x23, 0x45, 0x67};
const BYTE kPlain[8] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const BYTE kCipher[8] = {0x7d, 0x6e, 0xf1, 0xef, 0x30, 0xd4, 0x7a, 0x96};

// Bytes i*29+3 kept to their low eight bits, so no two of any 256 in a row repeat: i=0 gives 3,
// i=1 gives 32, i=9 gives 264, kept as 8.
std::vector<BYTE> Pattern(size_t n) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(i * 29 + 3);
  return v;
}

// A stored password made the way the suite's programs make one, with OpenSSL's MD5 and base64 as the
// independent reference: the 32-byte block (text, then NULs) ICE-encrypted under MD5(login)[0..8].
std::string StorePassword(const std::string &login, const BYTE block[32]) {
  // MD5 fills 16 of these bytes; ICE reads only the first 8 as its key.
  BYTE digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(login.data(), login.size(), digest, &digestLength, EVP_md5(), nullptr);
  BYTE encrypted[32];
  // Four independent 8-byte blocks, since 32 is a whole number of blocks.
  ICEEncryptData(block, 32, encrypted, digest);
  unsigned char text[64];
  // 32 bytes make ten full 3-byte groups and one 2-byte group, so the text is 44 characters ending
  // in exactly one '='; text[64] leaves room for the NUL that EVP_EncodeBlock adds.
  const int n = EVP_EncodeBlock(text, encrypted, 32);
  return std::string(reinterpret_cast<char *>(text), static_cast<size_t>(n));
}

// The password must fit in 32 bytes; the rest of the block stays zero, which is what
// DecryptPassword returns as its terminator.
std::string StorePassword(const std::string &login, const std::string &password) {
  BYTE block[32] = {0};
  memcpy(block, password.data(), password.size());
  return StorePassword(login, block);
}

}  // namespace

TEST(Ice, PublishedLevelOneVector) {
  BYTE out[8];
  ICEEncryptData(kPlain, 8, out, kKey);
  EXPECT_EQ(0, memcmp(out, kCipher, 8));
  ICEDecryptData(kCipher, 8, out, kKey);
  EXPECT_EQ(0, memcmp(out, kPlain, 8));

  // In place, and with a longer key whose bytes after the eighth play no part.
  BYTE longKey[16];
  memcpy(longKey, kKey, 8);
  memset(longKey + 8, 0xAA, 8);
  BYTE block[8];
  memcpy(block, kPlain, 8);
  // Source and destination are the same buffer here.
  ICEEncryptData(block, 8, block, longKey);
  EXPECT_EQ(0, memcmp(block, kCipher, 8));
}

TEST(Ice, WholeBlocksRoundTripAsIndependentBlocks) {
  for (int len : {8, 16, 32, 64, 1024}) {
    SCOPED_TRACE(len);
    const std::vector<BYTE> plain = Pattern(static_cast<size_t>(len));
    std::vector<BYTE> enc(plain.size()), dec(plain.size());
    ICEEncryptData(plain.data(), len, enc.data(), kKey);
    EXPECT_NE(enc, plain);
    ICEDecryptData(enc.data(), len, dec.data(), kKey);
    EXPECT_EQ(dec, plain);
    // ECB: each block is the single-block encryption of its own plaintext.
    BYTE single[8];
    // The last block alone; with len 8 it is the only block.
    ICEEncryptData(plain.data() + len - 8, 8, single, kKey);
    EXPECT_EQ(0, memcmp(single, enc.data() + len - 8, 8));
  }
}

TEST(Ice, PartialTailAndEmptyInput) {
  const std::vector<BYTE> plain = Pattern(13);
  // 0x5A fills the bytes past 13 so that any write beyond the input shows.
  std::vector<BYTE> enc(16, 0x5A), dec(16, 0x5A);
  ICEEncryptData(plain.data(), 13, enc.data(), kKey);
  EXPECT_EQ(enc[13], 0x5A) << "wrote past the 13 bytes";
  EXPECT_NE(0, memcmp(enc.data() + 8, plain.data() + 8, 5));
  ICEDecryptData(enc.data(), 13, dec.data(), kKey);
  EXPECT_EQ(0, memcmp(dec.data(), plain.data(), 8));
  EXPECT_NE(0, memcmp(dec.data() + 8, plain.data() + 8, 5)) << "a cut block does not come back";
  EXPECT_EQ(dec[13], 0x5A);

  // Neither call may write anything for a zero or negative length.
  for (int len : {0, -8}) {
    BYTE untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ICEEncryptData(kPlain, len, untouched, kKey);
    ICEDecryptData(kPlain, len, untouched, kKey);
    EXPECT_EQ(untouched[0], 1);
  }
}

TEST(Ice, DecryptPasswordRecoversTheText) {
  const std::string stored = StorePassword("admin", "s3cret!");
  ASSERT_EQ(stored.size(), 44u);
  ASSERT_EQ(stored.back(), '=');
  ASSERT_NE(stored[42], '=');
  char out[32];
  // Filled with 'x' so that the zero bytes checked below can only come from the decoder.
  memset(out, 'x', sizeof out);
  ASSERT_EQ(DecryptPassword("admin", stored.c_str(), out), 1);
  EXPECT_STREQ(out, "s3cret!");
  // "s3cret!" is 7 characters, so out[7] is the terminator and every later byte is the block's
  // zero padding.
  for (size_t i = 7; i < 32; ++i) EXPECT_EQ(out[i], 0) << i;

  // Another login yields other bytes, and still says 1: nothing checks the result makes sense.
  char other[32];
  // "Admin" hashes to another MD5 and so to another ICE key.
  ASSERT_EQ(DecryptPassword("Admin", stored.c_str(), other), 1);
  EXPECT_NE(std::string(other), "s3cret!");
  // Even a garbled result ends in a NUL at byte 31.
  EXPECT_EQ(other[31], 0);
}

TEST(Ice, DecryptPasswordCutsAtThirtyOneBytes) {
  BYTE block[32];
  memset(block, 'p', sizeof block);  // no NUL at all, even in byte 31
  char out[32];
  // Out of 32 bytes without a NUL, the decoder keeps 31 and writes the terminator into the last.
  ASSERT_EQ(DecryptPassword("", StorePassword("", block).c_str(), out), 1);
  EXPECT_EQ(std::string(out), std::string(31, 'p'));
}

TEST(Ice, DecryptPasswordRejectsOtherForms) {
  const std::string valid = StorePassword("user", "pw");
  struct Case {
    std::string text;
    const char *why;
  } cases[] = {
      {valid.substr(0, 43), "43 characters"},
      {valid + "A", "45 characters"},
      {valid.substr(0, 42) + "==", "'==' decodes to 31 bytes"},
      {valid.substr(0, 43) + "A", "no '=' decodes to 33 bytes"},
      {"plain text password held in clear!!!!!!!!!!", "44 characters, not base64 at the start"},
      {"", "empty"},
      {valid.substr(0, 43) + "!", "43 base64 characters and a stray last byte"},
      {valid.substr(0, 43) + std::string(1, '\xC3'), "43 base64 characters and a non-ASCII byte"},
      {valid.substr(0, 20) + "*" + valid.substr(21), "a stray byte inside"},
      {valid.substr(0, 43) + "\n", "a line break instead of the padding"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    char out[32];
    // Filled with 'u' so that both ends can show that a refused input writes nothing.
    memset(out, 'u', sizeof out);
    EXPECT_EQ(DecryptPassword("user", c.text.c_str(), out), 0);
    EXPECT_EQ(out[0], 'u');
    EXPECT_EQ(out[31], 'u');
  }
  // With any argument null the call returns 0 and out keeps its text.
  char out[32] = "unchanged";
  EXPECT_EQ(DecryptPassword(nullptr, valid.c_str(), out), 0);
  EXPECT_EQ(DecryptPassword("user", nullptr, out), 0);
  EXPECT_EQ(DecryptPassword("user", valid.c_str(), nullptr), 0);
  EXPECT_STREQ(out, "unchanged");
}

TEST(IceThreads, FirstUseFromManyThreads) {
  // Run alone (as the ThreadSanitizer run does), this is the process's first use of the cipher tables.
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own slot of ok, so the threads share no written state.
    threads.emplace_back([&ok, t] {
      BYTE out[8];
      ICEEncryptData(kPlain, 8, out, kKey);
      ok[static_cast<size_t>(t)] = memcmp(out, kCipher, 8) == 0;
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(ok, std::vector<int>(4, 1));
}
