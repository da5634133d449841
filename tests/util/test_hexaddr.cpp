/*
 * Checks the address and byte-buffer helpers from zivozazor/util.h against fixed expectations and,
 * for dotted IPv4 text, against the C library's inet_ntop. Output buffers are pre-filled with a
 * marker byte ('#' or 0x55), so each test can see exactly where a helper stops writing. The
 * IpToStr tests also fix what a null buffer means: storage owned by the helper that is reused by
 * later calls on the same thread but differs between threads.
 */
#include <gtest/gtest.h>

#include <zivozazor/util.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// The expected counts are 32 minus the number of trailing zero bits, not the number of set bits:
// 0xFF00FF00 has its lowest set bit at bit 8, so 24; 0x00000001 gives 32 and zero gives 0.
TEST(HexAddr, BitsInMask) {
  const struct {
    DWORD mask;
    int bits;
  } cases[] = {
      {0xFFFFFF00, 24}, {0xFFFFFFFF, 32}, {0, 0}, {0xFF00FF00, 24}, {0x80000000, 1}, {0x00000001, 32},
  };
  for (const auto &c : cases) EXPECT_EQ(BitsInMask(c.mask), c.bits) << std::hex << c.mask;
}

// The C library's inet_ntop is the reference for the dotted form.
TEST(HexAddr, IpToStrMatchesInetNtop) {
  const DWORD addresses[] = {0x0A000001, 0, 0xFFFFFFFF, 0xC0A80164, 0x7F000001, 0x01020304};
  for (DWORD ip : addresses) {
    struct in_addr a;
    a.s_addr = htonl(ip);
    char expected[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &a, expected, sizeof(expected)), nullptr);
    char buffer[32];
    EXPECT_EQ(IpToStr(ip, buffer), buffer);
    EXPECT_STREQ(buffer, expected);
    // With a null buffer the helper returns storage of its own holding the same text.
    EXPECT_STREQ(IpToStr(ip, nullptr), expected);
  }
}

// Both calls return the same storage, so the second text overwrites the first; callers must copy a
// result before formatting again.
TEST(HexAddr, IpToStrNullBufferIsReusedOnOneThread) {
  char *first = IpToStr(0x0A000001, nullptr);
  char *second = IpToStr(0x0A000002, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "10.0.0.2");
}

// Two threads formatting without a buffer must never see each other's texts.
TEST(HexAddrThreads, IpToStrNullBufferIsPerThread) {
  const DWORD ips[2] = {0x0A000001, 0xC0A80101};
  const char *texts[2] = {"10.0.0.1", "192.168.1.1"};
  char *buffers[2] = {nullptr, nullptr};
  int mismatches[2] = {0, 0};
  // Each thread writes only its own slot of buffers and mismatches, so the lambda needs no
  // locking.
  auto run = [&](int t) {
    for (int i = 0; i < 20000; ++i) {
      buffers[t] = IpToStr(ips[t], nullptr);
      if (strcmp(buffers[t], texts[t]) != 0) ++mismatches[t];
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_NE(buffers[0], buffers[1]);
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
}

TEST(HexAddr, MACToStr) {
  const BYTE mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  // Six bytes give 17 characters plus the terminator, so index 18 must keep its marker.
  char buffer[19];
  memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(MACToStr(mac, buffer), buffer);
  EXPECT_STREQ(buffer, "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(buffer[18], '#');
}

TEST(HexAddr, BinToStr) {
  const BYTE data[] = {0xDE, 0xAD, 0x01, 0x00, 0xFF, 0x7a};
  char buffer[16];
  memset(buffer, '#', sizeof(buffer));
  // Each byte becomes two upper-case digits (0x7a comes out as 7A); three bytes put the terminator
  // at index 6 and leave index 7 untouched.
  EXPECT_EQ(BinToStr(data, 3, buffer), buffer);
  EXPECT_STREQ(buffer, "DEAD01");
  EXPECT_EQ(buffer[7], '#');
  EXPECT_STREQ(BinToStr(data, 6, buffer), "DEAD0100FF7A");
  EXPECT_STREQ(BinToStr(data, 0, buffer), "");
}

TEST(HexAddr, StrToBin) {
  const struct {
    const char *str;
    DWORD size;
    std::vector<BYTE> bytes;  // all size bytes of data after the call
    DWORD decoded;
  } cases[] = {
      {"dead01", 3, {0xDE, 0xAD, 0x01}, 3},
      {"DEAD01", 2, {0xDE, 0xAD}, 2},  // stops at size
      {"de", 4, {0xDE, 0, 0, 0}, 1},
      {"ABC", 4, {0xAB, 0xC0, 0, 0}, 2},  // odd length: the last digit is the high nibble
      {"zz", 1, {0x00}, 1},               // non-digits count as 0
      {"g1x2", 2, {0x01, 0x02}, 2},
      {"", 2, {0, 0}, 0},
      {"ff", 0, {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.str);
    BYTE data[8];
    // The 0x55 fill shows that StrToBin clears all size bytes, even those left without digits, and
    // the check after the call shows it writes nothing past size; the return value counts the
    // bytes that got at least one digit.
    memset(data, 0x55, sizeof(data));
    EXPECT_EQ(StrToBin(c.str, data, c.size), c.decoded);
    EXPECT_EQ(std::vector<BYTE>(data, data + c.size), c.bytes);
    EXPECT_EQ(data[c.size], 0x55) << "wrote past size";
  }
}

TEST(HexAddr, BinToStrAndStrToBinRoundTrip) {
  BYTE data[256];
  for (int i = 0; i < 256; ++i) data[i] = static_cast<BYTE>(i);
  char text[513];
  BinToStr(data, 256, text);
  BYTE back[256];
  EXPECT_EQ(StrToBin(text, back, 256), 256u);
  EXPECT_EQ(memcmp(back, data, 256), 0);
}

TEST(HexAddr, MemDupCopiesAndZeroSizeIsABlock) {
  const char text[] = "abc\0def";
  void *copy = qv_memdup(text, sizeof(text));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, static_cast<const void *>(text));
  EXPECT_EQ(memcmp(copy, text, sizeof(text)), 0);
  free(copy);
  void *empty = qv_memdup(text, 0);
  EXPECT_NE(empty, nullptr);
  free(empty);
}

TEST(HexAddr, MemSwap) {
  char a[] = "abc", b[] = "xyz";
  qv_memswap(a, b, 3);
  EXPECT_STREQ(a, "xyz");
  EXPECT_STREQ(b, "abc");
  // Larger than any scratch area the swap may use internally.
  std::vector<BYTE> big1(1000), big2(1000);
  for (size_t i = 0; i < big1.size(); ++i) big1[i] = static_cast<BYTE>(i), big2[i] = static_cast<BYTE>(i * 7 + 3);
  std::vector<BYTE> want1 = big2, want2 = big1;
  qv_memswap(big1.data(), big2.data(), 1000);
  EXPECT_EQ(big1, want1);
  EXPECT_EQ(big2, want2);
}
