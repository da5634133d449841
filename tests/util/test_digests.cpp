// MD5 and SHA-1 against RFC 1321 and FIPS 180 vectors, the RFC 3414 password expansions through the pattern
// digests, and the file digests (CRC-32 included) on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zivozazor/util.h>

#include "util/digests.h"

namespace {

// Digests of empty input. The sizes of zero or less, empty patterns and missing patterns below are
// all expected to give these.
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";
const char kEmptySha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

// Two lowercase hex digits per byte, the same form as the expected strings.
std::string Hex(const BYTE *bytes, size_t size) {
  std::string text;
  char two[3];
  for (size_t i = 0; i < size; i++) {
    std::snprintf(two, sizeof(two), "%02x", bytes[i]);
    text += two;
  }
  return text;
}

const BYTE *Bytes(const std::string &s) { return reinterpret_cast<const BYTE *>(s.data()); }

std::string Md5(const std::string &s) {
  BYTE hash[16];
  CalculateMD5Hash(Bytes(s), static_cast<int>(s.size()), hash);
  return Hex(hash, 16);
}

std::string Sha1(const std::string &s) {
  BYTE hash[20];
  CalculateSHA1Hash(Bytes(s), static_cast<DWORD>(s.size()), hash);
  return Hex(hash, 20);
}

// Always eight zero-padded lowercase digits, so file and memory CRCs compare as equal strings.
std::string CrcText(DWORD crc) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(crc));
  return text;
}

// The byte value is i*31+7 reduced modulo 256 by the char conversion, so the content is repeatable
// at any length.
std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; i++) data[i] = static_cast<char>(i * 31 + 7);
  return data;
}

TEST(Md5, Rfc1321TestSuite) {
  const char *rows[][2] = {
      {"", kEmptyMd5},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &row : rows) EXPECT_EQ(Md5(row[0]), row[1]) << '"' << row[0] << '"';
}

TEST(Md5, SizeOfZeroOrLessDigestsEmptyInput) {
  BYTE hash[16];
  CalculateMD5Hash(nullptr, 0, hash);
  EXPECT_EQ(Hex(hash, 16), kEmptyMd5);
  // A negative size is treated like zero, so the three bytes at the pointer are not digested.
  CalculateMD5Hash(reinterpret_cast<const BYTE *>("abc"), -5, hash);
  EXPECT_EQ(Hex(hash, 16), kEmptyMd5);
}

TEST(Sha1, Fips180Vectors) {
  EXPECT_EQ(Sha1(""), kEmptySha1);
  EXPECT_EQ(Sha1("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the padding boundary (55 fits the length field, 56 does not), digests from Python hashlib.
TEST(Digests, PaddingBoundariesAndPiecewiseUpdates) {
  struct Row {
    size_t size;
    const char *md5;
    const char *sha1;
  } rows[] = {
      {55, "c9e512626618c9980ef21a96597af94c", "749bbefb28edc4638b28b2b9a9e03ab9a4032b90"},
      {56, "ecde7caa08e9f5657c863df107cac60a", "a5b6e9c29d201c774753ff8e7fb64931656f5e63"},
      {63, "2f0301069e1c40af7f6c8f843b1b13f2", "d1a454409359fc372b4d22b3cea6488d6ba1be00"},
      {64, "b6bf87c24b1bc334e2541387a92b981b", "39a0d8b645ad85f1f976731ed112ac9455e28b78"},
      {65, "f168246f08b6134d66bd2a10343fa9f1", "d0c96e18890114a14716e9686528d2e3fdba8d9e"},
      {1000, "2b1e78d5765de9e10495a01412a1cf22", "414475341017ec91703435a6f290324818f983e9"},
  };
  for (const Row &r : rows) {
    std::string data = Pattern(r.size);
    EXPECT_EQ(Md5(data), r.md5) << r.size;
    EXPECT_EQ(Sha1(data), r.sha1) << r.size;
    // Piece sizes below, at and above the 64-byte block size, so Update calls start and end at
    // every kind of block boundary. Each split must match the one-shot digest.
    for (size_t piece : {1, 7, 63, 64, 65}) {
      zivozazor::detail::Md5 md5;
      zivozazor::detail::Sha1 sha1;
      for (size_t at = 0; at < r.size; at += piece) {
        size_t n = r.size - at < piece ? r.size - at : piece;
        md5.Update(Bytes(data) + at, n);
        sha1.Update(Bytes(data) + at, n);
      }
      // One 20-byte array serves both finals, since MD5 writes 16 bytes and SHA-1 writes 20.
      BYTE hash[20];
      md5.Final(hash);
      EXPECT_EQ(Hex(hash, 16), r.md5) << r.size << " in pieces of " << piece;
      sha1.Final(hash);
      EXPECT_EQ(Hex(hash, 20), r.sha1) << r.size << " in pieces of " << piece;
    }
  }
}

// Describes the pattern digest inputs: `pattern`'s first patternSize bytes are repeated until
// fullSize bytes have been digested.
struct PatternCase {
  const char *pattern;
  int patternSize;
  int fullSize;
  const char *md5;
  const char *sha1;
};

TEST(Digests, PatternDigests) {
  const PatternCase cases[] = {
      // RFC 3414 A.3.1 and A.3.2: the password expanded to 1,048,576 bytes.
      {"maplesyrup", 10, 1048576, "9faf3283884e92834ebc9847d8edd963", "9fb5cc0381497b3793528939ff788d5d79145211"},
      // FIPS 180: a million 'a', a whole number of blocks.
      {"a", 1, 1000000, "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // 100 rounds up to 128 bytes of pattern.
      {"abcdefg", 7, 100, "f08ce0c5b255fbd958e4599178754f38", "d68663db88e3a9279187294fb694f22e422463e2"},
      {"abcdefg", 7, 0, kEmptyMd5, kEmptySha1},
      {"abcdefg", 7, -64, kEmptyMd5, kEmptySha1},
      // No pattern bytes: nothing to repeat, and nothing read past the pattern.
      {"", 0, 128, kEmptyMd5, kEmptySha1},
      {nullptr, 5, 128, kEmptyMd5, kEmptySha1},
  };
  for (const PatternCase &c : cases) {
    const BYTE *pattern = reinterpret_cast<const BYTE *>(c.pattern);
    BYTE hash[20];
    MD5HashForPattern(pattern, c.patternSize, c.fullSize, hash);
    EXPECT_EQ(Hex(hash, 16), c.md5) << c.fullSize << " of \"" << (c.pattern ? c.pattern : "(null)") << '"';
    SHA1HashForPattern(pattern, c.patternSize, c.fullSize, hash);
    EXPECT_EQ(Hex(hash, 20), c.sha1) << c.fullSize << " of \"" << (c.pattern ? c.pattern : "(null)") << '"';
  }
}

// Writes real files into the test temp directory and removes every one it created in TearDown.
// Names combine the process id with a running count, so files from one test, or from processes
// running at the same time, do not collide.
class FileDigests : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string &path : paths_) std::remove(path.c_str());
  }

  std::string WriteFile(const std::string &contents) {
    std::string path = ::testing::TempDir() + "zivozazor_digest_" + std::to_string(getpid()) + "_" +
                       std::to_string(paths_.size());
    std::FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    // On a failed open the path is returned without being recorded, so TearDown does not try to
    // remove it and the EXPECT above reports the failure.
    if (file == nullptr) return path;
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
    paths_.push_back(path);
    return path;
  }

  // All three file digests of path, as hex; "fail" for a function that returned 0.
  static std::vector<std::string> DigestsOf(const std::string &path) {
    // Each result is converted to hex before the next call reuses `hash`.
    BYTE hash[20];
    DWORD crc = 0;
    std::vector<std::string> out;
    out.push_back(CalculateFileMD5Hash(path.c_str(), hash) ? Hex(hash, 16) : "fail");
    out.push_back(CalculateFileSHA1Hash(path.c_str(), hash) ? Hex(hash, 20) : "fail");
    out.push_back(CalculateFileCRC32(path.c_str(), &crc) ? CrcText(crc) : "fail");
    return out;
  }

 private:
  std::vector<std::string> paths_;
};

TEST_F(FileDigests, EqualTheMemoryDigestsOfTheSameBytes) {
  // Sizes 4095 and 4096 sit on either side of 4096, 0 and 1 are the smallest cases, and 10000
  // spans several multiples of 4096.
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{10000}}) {
    std::string data = Pattern(size);
    std::vector<std::string> expected = {Md5(data), Sha1(data),
                                         CrcText(CalculateCRC32(Bytes(data), static_cast<DWORD>(size), 0))};
    EXPECT_EQ(DigestsOf(WriteFile(data)), expected) << size << " bytes";
  }
}

// Both a missing path and a directory make all three functions return 0. The 0xAB fill and the
// 0xDEADBEEF value show that a failed call writes nothing to its output.
TEST_F(FileDigests, UnreadableFilesFailAndLeaveTheOutputAlone) {
  std::string missing = ::testing::TempDir() + "zivozazor_no_such_file";
  std::string directory = ::testing::TempDir();  // opens, but every read fails
  for (const std::string &path : {missing, directory}) {
    BYTE hash[20];
    std::memset(hash, 0xAB, sizeof(hash));
    DWORD crc = 0xDEADBEEF;
    EXPECT_EQ(CalculateFileMD5Hash(path.c_str(), hash), 0) << path;
    EXPECT_EQ(CalculateFileSHA1Hash(path.c_str(), hash), 0) << path;
    EXPECT_EQ(CalculateFileCRC32(path.c_str(), &crc), 0) << path;
    EXPECT_EQ(Hex(hash, 20), "abababababababababababababababababababab") << path;
    EXPECT_EQ(crc, 0xDEADBEEFu) << path;
  }
}

}  // namespace
