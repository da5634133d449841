/*
 * These tests check the platform helpers against the host they run on. They compare the wall clock
 * with time(), error texts with strerror and a fixed fallback, and dynamic loading against the C
 * math library. They also cover the resident size of the process, crypto error text in UTF-16, and
 * the OS and distribution version strings. File tests go through the Portability fixture: SetUp
 * makes a fresh temporary directory, and each WriteFile records its path so that TearDown can
 * unlink the files before rmdir, which only removes an empty directory. Internal helpers in
 * zivozazor::detail are called directly where a case would be hard to reach through the public
 * calls.
 */
#include <gtest/gtest.h>

#include <zivozazor/platform.h>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/portability.h"

namespace {

// A fresh directory per test for the real files these tests read.
class Portability : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zivo-portability-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the name of the directory it
    // created.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  // Writes in binary mode and records the path even when fopen failed, so TearDown tries to unlink
  // every name handed out.
  std::string WriteFile(const char *name, const std::string &contents) {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      fwrite(contents.data(), 1, contents.size(), f);
      fclose(f);
    }
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

// The uname release string, or empty when uname fails; the version tests build their expected text
// from it.
std::string KernelRelease() {
  struct utsname u;
  return uname(&u) == 0 ? u.release : "";
}

}  // namespace

TEST(PortabilityClock, WallClockMatchesTime) {
  // before is the current second in milliseconds and after is the end of the second read
  // afterwards. For example, with both reads at 1000 s, GetCurrentTimeMs must fall in [1000000,
  // 1001000).
  QWORD before = static_cast<QWORD>(time(nullptr)) * 1000;
  QWORD now = GetCurrentTimeMs();
  QWORD after = (static_cast<QWORD>(time(nullptr)) + 1) * 1000;
  EXPECT_GE(now, before);
  EXPECT_LT(now, after);
}

TEST(PortabilityErrorText, KnownCodeGivesCLibraryText) {
  char buffer[256];
  // The return value is the caller's buffer itself, not a separate string.
  EXPECT_EQ(GetSystemErrorText(ENOENT, buffer, sizeof(buffer)), buffer);
  EXPECT_STREQ(buffer, strerror(ENOENT));
}

TEST(PortabilityErrorText, UnknownCodeGivesFallback) {
  char buffer[256];
  // Unknown codes print as eight upper-case hex digits, for example 65535 as 0x0000FFFF.
  EXPECT_STREQ(GetSystemErrorText(65535, buffer, sizeof(buffer)), "MSG 0x0000FFFF - Unable to find message text");
  EXPECT_STREQ(GetSystemErrorText(0xFFFFFFFF, buffer, sizeof(buffer)),
               "MSG 0xFFFFFFFF - Unable to find message text");
}

TEST(PortabilityErrorText, CutToBufferAndTerminated) {
  const std::string full = strerror(ENOENT);
  const std::string fallback = "MSG 0x0000FFFF - Unable to find message text";
  for (size_t size : {1u, 2u, 5u, 12u}) {
    SCOPED_TRACE(size);
    char buffer[16];
    memset(buffer, '#', sizeof(buffer));
    GetSystemErrorText(ENOENT, buffer, size);
    // A buffer of size n holds at most n-1 characters plus the terminator, and byte n stays '#'.
    // For example, size 5 keeps the first 4 characters, and size 1 gives an empty string.
    EXPECT_EQ(std::string(buffer), full.substr(0, size - 1));
    EXPECT_EQ(buffer[size], '#');
    memset(buffer, '#', sizeof(buffer));
    GetSystemErrorText(65535, buffer, size);
    EXPECT_EQ(std::string(buffer), fallback.substr(0, size - 1));
    EXPECT_EQ(buffer[size], '#');
  }
  char untouched = '#';
  // Size 0 writes nothing at all but still returns the pointer.
  EXPECT_EQ(GetSystemErrorText(ENOENT, &untouched, 0), &untouched);
  EXPECT_EQ(untouched, '#');
}

TEST(PortabilityErrorText, FirstLineOnly) {
  const struct {
    const char *text;
    size_t size;
    const char *expected;
  } cases[] = {
      {"first\r\nsecond", 64, "first"}, {"first\nsecond", 64, "first"}, {"\rsecond", 64, ""},
      {"one line", 64, "one line"},     {"first\nsecond", 4, "fir"},
  };
  for (const auto &c : cases) {
    char buffer[64];
    // CopyFirstLine stops at the first '\r' or '\n', so a leading '\r' gives an empty string; size
    // 4 cuts "first" to "fir".
    zivozazor::detail::CopyFirstLine(c.text, buffer, c.size);
    EXPECT_STREQ(buffer, c.expected) << c.text;
  }
}

TEST(PortabilityFiles, GetCleanFileName) {
  const struct {
    const char *path;
    const char *name;
  } cases[] = {
      {"/usr/lib/libx.so", "libx.so"}, {"dir/", ""},          {"name.txt", "name.txt"},
      {"C:name.txt", "name.txt"},      {"C:\\a\\b.dll", "b.dll"}, {"a/b\\c", "c"},
      {"", ""},
  };
  // The name is what follows the last '/', '\\' or ':', so "C:name.txt" gives "name.txt", "a/b\\c"
  // gives "c" and a trailing separator gives "".
  for (const auto &c : cases) EXPECT_STREQ(GetCleanFileName(c.path), c.name) << c.path;
  const char *path = "x/y";
  EXPECT_EQ(GetCleanFileName(path), path + 2);  // a pointer into the caller's text
  EXPECT_EQ(GetCleanFileName(nullptr), nullptr);
}

TEST_F(Portability, FileSize) {
  EXPECT_EQ(FileSize(WriteFile("five", "12345").c_str()), 5u);
  EXPECT_EQ(FileSize(WriteFile("empty", "").c_str()), 0u);
  EXPECT_EQ(FileSize((dir_ + "/missing").c_str()), 0u);
  // Missing files and directories both report 0, the same as an empty file.
  EXPECT_EQ(FileSize(dir_.c_str()), 0u);
}

TEST_F(Portability, LoadFileWholeContentsWithTerminator) {
  // Binary bytes, zeros included, over several read pieces.
  std::string contents;
  // i*31 % 256 runs through every byte value, zero included, across 40000 bytes.
  for (int i = 0; i < 40000; ++i) contents += static_cast<char>(i * 31 % 256);
  DWORD size = 0;
  BYTE *data = LoadFile(WriteFile("big", contents).c_str(), &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, contents.size());
  EXPECT_EQ(memcmp(data, contents.data(), contents.size()), 0);
  // One zero byte follows the data, so the result can also be read as a C string; the caller
  // releases it with free.
  EXPECT_EQ(data[size], 0);
  free(data);
}

TEST_F(Portability, LoadFileEmptyMissingAndDirectory) {
  DWORD size = 77;
  BYTE *data = LoadFile(WriteFile("empty", "").c_str(), &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 0u);
  // An empty file still gives a buffer holding just the terminator.
  EXPECT_EQ(data[0], 0);
  free(data);

  size = 77;
  EXPECT_EQ(LoadFile((dir_ + "/missing").c_str(), &size), nullptr);
  // On failure the size the caller passed in is left unchanged, here still 77.
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(LoadFile(dir_.c_str(), &size), nullptr);  // opens, but reading fails
  EXPECT_EQ(size, 77u);
}

// A size of 4 GiB or more does not fit the DWORD the caller receives; a sparse file costs no disk.
TEST_F(Portability, LoadFileRefusesSizeBeyondDword) {
  std::string path = WriteFile("huge", "");
  // 0x100000000 bytes is exactly 4 GiB, one more than the largest DWORD.
  if (truncate(path.c_str(), 0x100000000LL) != 0) GTEST_SKIP() << "no sparse 4 GiB file here: " << strerror(errno);
  DWORD size = 77;
  EXPECT_EQ(LoadFile(path.c_str(), &size), nullptr);
  EXPECT_EQ(size, 77u);
}

// A file that shrank after its size was taken: the reader meets its end early.
TEST_F(Portability, LoadFileThatShrankGivesShorterContents) {
  std::string path = WriteFile("short", "abc");
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  DWORD size = 77;
  // ReadOpenFile is told 50000 bytes but finds only 3; it reports 3 and still terminates the text.
  BYTE *data = zivozazor::detail::ReadOpenFile(fd, 50000, &size);
  close(fd);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(reinterpret_cast<char *>(data), "abc");
  free(data);
}

TEST(PortabilityDL, LoadsRealLibraryAndSymbol) {
  char error[255] = "";
  void *libm = DLOpen("libm.so.6", error);
  ASSERT_NE(libm, nullptr) << error;
  auto cosine = reinterpret_cast<double (*)(double)>(DLGetSymbolAddr(libm, "cos", error));
  ASSERT_NE(cosine, nullptr) << error;
  EXPECT_DOUBLE_EQ(cosine(0.5), std::cos(0.5));

  // On a failed lookup the error text names the missing symbol; a null error buffer is also
  // accepted.
  EXPECT_EQ(DLGetSymbolAddr(libm, "no_such_symbol_zivo", error), nullptr);
  EXPECT_NE(strstr(error, "no_such_symbol_zivo"), nullptr) << error;
  EXPECT_EQ(DLGetSymbolAddr(libm, "no_such_symbol_zivo", nullptr), nullptr);
  DLClose(libm);
  // DLClose accepts a null handle.
  DLClose(nullptr);
}

TEST(PortabilityDL, MissingModuleReportsLoaderText) {
  char error[255];
  memset(error, '#', sizeof(error));
  EXPECT_EQ(DLOpen("libzivo-missing.so", error), nullptr);
  EXPECT_NE(strstr(error, "libzivo-missing.so"), nullptr) << error;
  // The error buffer carries the loader's own text, naming the module and the missing file.
  EXPECT_NE(strstr(error, "No such file"), nullptr) << error;
  EXPECT_EQ(DLOpen("libzivo-missing.so", nullptr), nullptr);
}

TEST(PortabilityDL, LongLoaderTextIsCutTo254Bytes) {
  std::string name = "/nonexistent/" + std::string(400, 'x') + ".so";
  char error[256];
  memset(error, '#', sizeof(error));
  EXPECT_EQ(DLOpen(name.c_str(), error), nullptr);
  // The loader text for a 400-character path is longer than the buffer; it is cut to 254
  // characters plus the terminator, and byte 255 is never written.
  EXPECT_EQ(strlen(error), 254u);
  EXPECT_EQ(error[255], '#');
}

TEST(PortabilityDL, NullArgumentsFailWithoutSearchingTheProcess) {
  char error[255] = "";
  // dlopen with a null name returns a handle to the running program itself, so DLOpen must refuse
  // null outright and report EINVAL.
  EXPECT_EQ(DLOpen(nullptr, error), nullptr);
  EXPECT_STREQ(error, strerror(EINVAL));
  EXPECT_EQ(DLGetSymbolAddr(nullptr, "malloc", error), nullptr);
  EXPECT_STREQ(error, strerror(EINVAL));
}

TEST(PortabilityProcess, RssCountsTouchedMemory) {
  QWORD before = GetProcessRSS();
  EXPECT_GT(before, 0u);
  const size_t bytes = 64u << 20;
  auto *block = static_cast<volatile char *>(malloc(bytes));
  ASSERT_NE(block, nullptr);
  // Writing one byte per 4096-byte page makes all 64 MiB resident; a growth of at least half of
  // that only fits a figure in bytes.
  for (size_t i = 0; i < bytes; i += 4096) block[i] = 1;
  QWORD after = GetProcessRSS();
  free(const_cast<char *>(block));
  EXPECT_GE(after, before + bytes / 2) << "RSS is not in bytes";
}

// Texts as the `openssl errstr` command prints them for the same codes.
TEST(PortabilityCrypto, ErrorStringAsWideText) {
  WCHAR buffer[256];
  // Returns the buffer it was given, filled with the UTF-16 text.
  EXPECT_EQ(ERR_error_string_W(0, buffer), buffer);
  EXPECT_EQ(std::u16string(buffer), u"error:00000000:lib(0)::reason(0)");
  ERR_error_string_W(0x1C8000B4, buffer);
  EXPECT_EQ(std::u16string(buffer), u"error:1C8000B4:Provider routines::failed to create lock");
}

TEST(PortabilityVersion, OsVersionIsKernelRelease) {
  const std::string expected = "Linux " + KernelRelease();
  char buffer[128];
  memset(buffer, '#', sizeof(buffer));
  GetOSVersionString(buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), expected);
  // Every byte after the text is zeroed, not only the one terminator.
  for (size_t i = expected.size(); i < sizeof(buffer); ++i) ASSERT_EQ(buffer[i], 0) << "buffer not cleared";

  memset(buffer, '#', sizeof(buffer));
  GetOSVersionString(buffer, 8);
  // With size 8, seven characters and a terminator are written, and byte 8 stays '#'.
  EXPECT_EQ(std::string(buffer), expected.substr(0, 7));
  EXPECT_EQ(buffer[8], '#');
}

TEST(PortabilityVersion, DistributionVersionOfThisHost) {
  char buffer[256];
  ASSERT_EQ(GetWindowsVersionString(buffer, sizeof(buffer)), 1);
  const std::string text = buffer;
  const std::string suffix = " Build " + KernelRelease();
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  // A buffer of size 0 gives 0, for no text.
  EXPECT_EQ(GetWindowsVersionString(buffer, 0), 0);
}

TEST_F(Portability, ReadPrettyName) {
  const struct {
    const char *file;
    const char *name;  // null: no name
  } cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
      {"PRETTY_NAME=Unquoted\n", "Unquoted"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$x\"\n", "Say \"hi\" \\ $x"},
      {"PRETTY_NAME=\"  padded \t\"\n", "padded"},
      {"PRETTY_NAME=\"No newline\"", "No newline"},
      {"NAME=\"Only name\"\n", nullptr},
      {"PRETTY_NAME=\"\"\n", nullptr},
      {"#PRETTY_NAME=\"Commented\"\n", nullptr},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = WriteFile(("os-release-" + std::to_string(n++)).c_str(), c.file);
    char name[64];
    bool found = zivozazor::detail::ReadPrettyName(path.c_str(), name, sizeof(name));
    EXPECT_EQ(found, c.name != nullptr);
    if (c.name != nullptr) {
      EXPECT_STREQ(name, c.name);
    }
  }
  char name[8];
  EXPECT_FALSE(zivozazor::detail::ReadPrettyName((dir_ + "/missing").c_str(), name, sizeof(name)));
  // An 8-byte buffer cuts "Long name" to seven characters and still reports the name as found.
  EXPECT_TRUE(zivozazor::detail::ReadPrettyName(WriteFile("long", "PRETTY_NAME=\"Long name\"\n").c_str(), name,
                                                sizeof(name)));
  EXPECT_STREQ(name, "Long na");
}

TEST(PortabilityVersion, FormatDistributionVersion) {
  const struct {
    const char *name;
    const char *release;
    size_t size;
    int result;
    const char *text;
  } cases[] = {
      {"Debian 12", "6.1.0", 64, 1, "Debian 12 Build 6.1.0"},
      {"Debian 12", nullptr, 64, 1, "Debian 12"},
      {"", "6.1.0", 64, 1, "6.1.0"},
      {nullptr, nullptr, 64, 0, "#"},
      {"", "", 64, 0, "#"},
      {"Debian 12", "6.1.0", 12, 1, "Debian 12 B"},
      {"Debian 12", "6.1.0", 0, 0, "#"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[65];
    memset(buffer, '#', sizeof(buffer));
    // The zero at index 1 makes an untouched buffer read as "#", which is the text expected
    // whenever the result is 0.
    buffer[1] = 0;
    EXPECT_EQ(zivozazor::detail::FormatDistributionVersion(c.name, c.release, buffer, c.size), c.result);
    EXPECT_STREQ(buffer, c.text);
  }
}
