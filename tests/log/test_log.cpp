// The log writer: policy, records, markers, rotation, console echo, reopening and the system log.
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <functional>

#include "log/log_fixture.h"

namespace zivozazor::testing {
namespace {

TEST_F(LogTest, RotationPolicyRefusesBadValuesWhole) {
  struct Case {
    int maxSize, depth;
    BOOL expected;
  } cases[] = {{1000, 3, FALSE}, {2048, 10, FALSE}, {-1, 4, FALSE}, {1024, -1, FALSE},
               {0, 0, TRUE},     {1024, 9, TRUE},   {1024, 0, TRUE}};
  for (const Case &c : cases) {
    EXPECT_EQ(qvlog_set_rotation_policy(c.maxSize, c.depth), c.expected) << c.maxSize << "," << c.depth;
  }
  // A refused policy leaves the previous one in force: depth 1 keeps test.log.0 and .1 only.
  ASSERT_TRUE(qvlog_set_rotation_policy(1024, 1));
  EXPECT_FALSE(qvlog_set_rotation_policy(1000, 5));
  ASSERT_TRUE(Open());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(qvlog_rotate());
  EXPECT_TRUE(Exists(file_ + ".1"));
  EXPECT_FALSE(Exists(file_ + ".2"));
}

TEST_F(LogTest, WritesOutsideAnOpenLogAreDropped) {
  qvlog_write(1, EVENTLOG_INFORMATION_TYPE, nullptr);
  EXPECT_FALSE(Exists(file_));
  ASSERT_TRUE(Open());
  qvlog_write(1, EVENTLOG_INFORMATION_TYPE, nullptr);
  qvlog_close();
  qvlog_write(1, EVENTLOG_INFORMATION_TYPE, nullptr);
  EXPECT_EQ(Records(file_), std::vector<std::string>{"Plain message"});
  EXPECT_FALSE(qvlog_rotate()) << "rotation after close";
}

TEST_F(LogTest, OpeningMarkerIsAnEmptyLineAndAStampedLine) {
  ASSERT_TRUE(Open());
  qvlog_close();
  ASSERT_TRUE(Open());
  std::vector<std::string> lines = ReadLines(file_);
  ASSERT_EQ(lines.size(), 4u);
  for (int i : {0, 2}) EXPECT_EQ(lines[i], "");
  for (int i : {1, 3}) EXPECT_EQ(RecordText(lines[i]), "Log file opened") << lines[i];
}

TEST_F(LogTest, ArgumentLettersAndMarkers) {
  struct Case {
    const char *name;
    std::function<void()> write;
    const char *expected;
  } cases[] = {
      {"sdx", [] { qvlog_write(2, 4, "sdx", "abc", -5, 255); }, "Three: abc -5 0x000000FF"},
      {"address", [] { qvlog_write(2, 4, "a", 167772161u); }, "Three: 10.0.0.1 %2 %3"},
      {"bad letter", [] { qvlog_write(2, 4, "qs", 16, "z"); }, "Three: BAD FORMAT (0x00000010) z %3"},
      {"error text", [] { qvlog_write(2, 4, "e", ENOENT); }, "Three: No such file or directory %2 %3"},
      {"null string", [] { qvlog_write(2, 4, "s", static_cast<const char *>(nullptr)); }, "Three: (null) %2 %3"},
      {"percent", [] { qvlog_write(7, 4, "ss", "a", "b"); }, "100% sure, %3 not given"},
      {"no text", [] { qvlog_write(42, 4, "d", 1); }, "MSG 0x0000002A - Unable to find message text"},
      {"two lines", [] { qvlog_write(3, 4, "s", "x"); }, "First line x"},
      {"LF only", [] { qvlog_write(4, 4, nullptr); }, "Unix line end"},
      {"no line end", [] { qvlog_write(5, 4, "s", "y"); }, "No line end y"},
      {"line end in argument", [] { qvlog_write(2, 4, "sss", "p\nq", "r", "s"); }, "Three: p"},
  };
  ASSERT_TRUE(Open());
  for (const Case &c : cases) c.write();
  std::vector<std::string> records = Records(file_);
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], cases[i].expected) << cases[i].name;
}

// What a peer's text may hold that would move a terminal's cursor or start a new line in a viewer. The
// catalogue's own text is the program's and passes unchanged; only inserted texts are escaped.
TEST_F(LogTest, InsertedControlsAreEscapedOnOneLine) {
  struct Case {
    const char *name, *insert, *expected;
  } cases[] = {
      {"ESC sequence", "a\x1B[2J\x1B]0;t\x07z", R"(a\x1B[2J\x1B]0;t\x07z)"},
      {"VT FF BS", "1\v2\f3\b", R"(1\x0B2\x0C3\x08)"},
      {"tab kept, DEL escaped", "x\ty\x7F", "x\ty\\x7F"},
      {"C1 as UTF-8", "\xC2\x85.\xC2\x9B.\xC2\x80.\xC2\x9F", R"(\u0085.\u009B.\u0080.\u009F)"},
      {"line and paragraph separators", "\xE2\x80\xA8|\xE2\x80\xA9", R"(\u2028|\u2029)"},
      {"printable text kept", "\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x80\xB0\xF0\x9F\x98\x80 C:\\x41\\",
       "\xC2\xA0\xC3\xA9\xE2\x80\xA7\xE2\x80\xB0\xF0\x9F\x98\x80 C:\\x41\\"},
      {"ill-formed UTF-8 bytes", "\x85|\xFF|\xC0\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x80",
       R"(\x85|\xFF|\xC0\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x80)"},
      {"CR still ends the record", "p\x1B\rq", R"(p\x1B)"},
  };
  ASSERT_TRUE(Open());
  for (const Case &c : cases) qvlog_write(5, 4, "s", c.insert);
  std::vector<std::string> records = Records(file_);
  ASSERT_EQ(records.size(), std::size(cases));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i], std::string("No line end ") + cases[i].expected) << cases[i].name;
  }
}

TEST_F(LogTest, OnlySixteenArgumentsAreRead) {
  ASSERT_TRUE(Open());
  // Twenty letters, sixteen values: reading a seventeenth would take garbage or crash under ASan.
  qvlog_write(6, 4, "dddddddddddddddddddd", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_EQ(Records(file_), std::vector<std::string>{"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"});
}

// The test program exports no catalogue: the log says so once, in the file and on stderr, and then every
// record falls back.
TEST_F(LogTest, MainProgramWithoutCatalogueGivesTheFallback) {
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(qvlog_open(file_.c_str(), 0, nullptr), TRUE);
  qvlog_write(1, 4, nullptr);
  qvlog_write(1, 4, nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> records = Records(file_);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].rfind("No message catalogue: ", 0), 0u) << records[0];
  EXPECT_EQ(records[1], "MSG 0x00000001 - Unable to find message text");
  EXPECT_EQ(records[2], records[1]);
  EXPECT_EQ(err, "zivozazor: " + records[0] + "\n");
}

// Whether the kernel runs programs built for this test program's processor. Under qemu-user without a
// binfmt_misc entry it does not: the emulator runs only the program it was started with, and exec of
// another one fails with ENOEXEC.
bool KernelRunsOurPrograms(const char *path) {
  constexpr int kNoExecFormat = 125;
  pid_t child = fork();
  if (child == 0) {
    execl(path, path, static_cast<char *>(nullptr));  // no arguments: the program returns at once
    _exit(errno == ENOEXEC ? kNoExecFormat : 127);
  }
  int status = 0;
  return child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
         WEXITSTATUS(status) != kNoExecFormat;
}

// A program linked without -rdynamic: its catalogue counts only when handed over, and then no warning.
TEST_F(LogTest, UnexportedCatalogueWorksOnlyWhenHandedOver) {
  if (!KernelRunsOurPrograms(ZIVOZAZOR_TEST_CATALOGUE_PROGRAM))
    GTEST_SKIP() << "exec of a program of this processor fails with ENOEXEC (qemu-user without binfmt_misc)";
  struct Case {
    const char *mode;
    std::vector<std::string> records;
  };
  const std::string fallback = "MSG 0x00000001 - Unable to find message text";
  for (const Case &c : {Case{"register", {"Started with 4 workers", "Started with 5 workers"}},
                        Case{"none", {"<warning>", fallback, fallback}}}) {
    std::string log = dir_ + "/" + c.mode + ".log";
    std::string err = dir_ + "/" + c.mode + ".err";
    std::string command = std::string(ZIVOZAZOR_TEST_CATALOGUE_PROGRAM) + " " + c.mode + " " + log + " 2>" + err;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> records = Records(log);
    std::string stderrText = ReadText(err);
    if (c.records[0] == "<warning>") {
      ASSERT_FALSE(records.empty());
      EXPECT_NE(records[0].find("qvlog_set_message_catalogue"), std::string::npos) << records[0];
      EXPECT_NE(records[0].find("-rdynamic"), std::string::npos) << records[0];
      EXPECT_EQ(stderrText, "zivozazor: " + records[0] + "\n");
      records[0] = "<warning>";
    } else {
      EXPECT_EQ(stderrText, "");
    }
    EXPECT_EQ(records, c.records) << c.mode;
  }
}

// Handed over, the program's catalogue wins over the module qvlog_open names, also once the log is open.
TEST_F(LogTest, HandedOverCatalogueWinsOverTheNamedModule) {
  ASSERT_TRUE(Open());
  qvlog_set_message_catalogue([](DWORD) -> const char * { return "Handed over\r\n"; });
  qvlog_write(1, 4, nullptr);
  qvlog_close();
  ASSERT_TRUE(Open());
  qvlog_write(2, 4, nullptr);
  EXPECT_EQ(Records(file_), (std::vector<std::string>{"Handed over", "Handed over"}));
}

// Writes records of about 100 bytes until the file has rotated `rotations` times.
void WriteUntilRotated(const std::string &file, int rotations) {
  std::string payload(70, 'p');
  for (int i = 0, seen = 0; seen < rotations; ++i) {
    qvlog_write(2, 4, "dss", i, payload.c_str(), "end");
    std::vector<std::string> lines = ReadLines(file);
    if (lines.size() == 1 && RecordText(lines[0]) == "Log file truncated.") ++seen;
    ASSERT_LT(i, 10000);
  }
}

TEST_F(LogTest, RotationBySizeKeepsTheCompleteRecordAndStartsWithTheMarker) {
  ASSERT_TRUE(qvlog_set_rotation_policy(1024, 4));
  ASSERT_TRUE(Open());
  WriteUntilRotated(file_, 1);
  std::string rotated = ReadText(file_ + ".0");
  EXPECT_GE(rotated.size(), 1024u);
  EXPECT_LT(rotated.size(), 1024u + 120u) << "grows past the limit by one record at most";
  std::vector<std::string> records = Records(file_ + ".0");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().substr(records.back().size() - 4), " end");
  EXPECT_EQ(rotated.back(), '\n');
}

TEST_F(LogTest, HistoryDepthBoundsTheCopies) {
  for (int depth : {4, 0}) {
    SCOPED_TRACE(depth);
    ASSERT_TRUE(qvlog_set_rotation_policy(1024, depth));
    ASSERT_TRUE(Open());
    WriteUntilRotated(file_, 7);
    for (int k = 0; k <= 9; ++k) {
      EXPECT_EQ(Exists(file_ + "." + std::to_string(k)), k <= depth) << k;
    }
    qvlog_close();
    TearDown();
    SetUp();
  }
}

TEST_F(LogTest, EchoPrintsTheSameLineAsTheFile) {
  ASSERT_TRUE(Open(QVLOG_ECHO_CONSOLE));
  ::testing::internal::CaptureStdout();
  qvlog_write(2, 4, "sdx", "echo", 1, 2);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines = ReadLines(file_);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(out, lines.back() + "\n");
  EXPECT_EQ(RecordText(lines.back()), "Three: echo 1 0x00000002");
}

TEST_F(LogTest, ReopenAfterRenameWritesToTheNewFile) {
  ASSERT_TRUE(Open());
  qvlog_write(2, 4, "d", 1);
  ASSERT_EQ(rename(file_.c_str(), (file_ + ".moved").c_str()), 0);
  qvlog_write(2, 4, "d", 2);  // still into the renamed file, as logrotate expects until it signals
  ASSERT_TRUE(qvlog_reopen());
  qvlog_write(2, 4, "d", 3);
  EXPECT_EQ(Records(file_ + ".moved"), (std::vector<std::string>{"Three: 1 %2 %3", "Three: 2 %2 %3"}));
  EXPECT_EQ(Records(file_), std::vector<std::string>{"Three: 3 %2 %3"});
  // A name that cannot be opened keeps the old file.
  ASSERT_EQ(rename(file_.c_str(), (file_ + ".again").c_str()), 0);
  ASSERT_EQ(mkdir(file_.c_str(), 0700), 0);
  EXPECT_FALSE(qvlog_reopen());
  qvlog_write(2, 4, "d", 4);
  EXPECT_EQ(Records(file_ + ".again"), (std::vector<std::string>{"Three: 3 %2 %3", "Three: 4 %2 %3"}));
  rmdir(file_.c_str());
}

// A file name of exactly `length` bytes under dir, in folders made for it (each name within NAME_MAX).
std::string NestedName(const std::string &dir, size_t length) {
  std::string path = dir;
  while (length - path.size() > 254) {
    path += "/" + std::string(200, 'd');
    if (mkdir(path.c_str(), 0700) != 0) return "";
  }
  return path + "/" + std::string(length - path.size() - 1, 'f');
}

TEST_F(LogTest, LongNameIsKeptWholeForRotationAndReopening) {
  std::string name = NestedName(dir_, 310);
  ASSERT_EQ(name.size(), 310u);
  std::string cut = name.substr(0, 259);
  ASSERT_TRUE(qvlog_set_rotation_policy(1024, 4));
  ASSERT_TRUE(qvlog_open(name.c_str(), 0, ZIVOZAZOR_TEST_CATALOGUE));
  WriteUntilRotated(name, 3);
  ASSERT_FALSE(HasFatalFailure());
  for (int k = 0; k <= 3; ++k) EXPECT_EQ(Exists(name + "." + std::to_string(k)), k < 3) << k;
  EXPECT_FALSE(Exists(cut));
  EXPECT_FALSE(Exists(cut + ".0"));
  ASSERT_EQ(rename(name.c_str(), (name + ".moved").c_str()), 0);
  ASSERT_TRUE(qvlog_reopen());
  qvlog_write(2, 4, "d", 7);
  EXPECT_EQ(Records(name), std::vector<std::string>{"Three: 7 %2 %3"});
  EXPECT_FALSE(Exists(cut));
}

// The rotated copies add ".9" at most: a name is kept when they still fit PATH_MAX, refused otherwise.
TEST_F(LogTest, NameWhoseRotatedCopiesCannotBeNamedIsRefused) {
  const size_t longest = PATH_MAX - 3;
  for (size_t length : {longest, longest + 1}) {
    SCOPED_TRACE(length);
    std::string name = NestedName(dir_, length);
    ASSERT_EQ(name.size(), length);
    BOOL opened = qvlog_open(name.c_str(), 0, ZIVOZAZOR_TEST_CATALOGUE);
    EXPECT_EQ(opened, length == longest ? TRUE : FALSE);
    EXPECT_EQ(qvlog_rotate(), opened);
    EXPECT_EQ(Exists(name), opened == TRUE);
    EXPECT_EQ(Exists(name + ".0"), opened == TRUE);
    EXPECT_EQ(qvlog_reopen(), opened);
    qvlog_close();
    TearDown();
    SetUp();
  }
}

TEST_F(LogTest, FailedReopeningDuringRotationClosesTheLogUntilTheNextRotation) {
  std::string sub = dir_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  std::string name = sub + "/test.log";
  ASSERT_TRUE(qvlog_open(name.c_str(), 0, ZIVOZAZOR_TEST_CATALOGUE));
  // With its folder gone, the file cannot be made again.
  ASSERT_EQ(unlink(name.c_str()), 0);
  ASSERT_EQ(rmdir(sub.c_str()), 0);
  EXPECT_FALSE(qvlog_rotate());
  qvlog_write(1, 4, nullptr);  // dropped: the log is closed
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  EXPECT_TRUE(qvlog_rotate());
  qvlog_write(1, 4, nullptr);
  EXPECT_EQ(Records(name), std::vector<std::string>{"Plain message"});
  qvlog_close();
  unlink(name.c_str());
  rmdir(sub.c_str());
}

// The system log in a child process with a mount namespace of its own, where a socket the test binds
// stands at /dev/log: syslog(3) itself is observed, not a stand-in for it.
TEST_F(LogTest, EventLogModeReachesTheSystemLogSocket) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    auto fail = [&](const char *why) {
      (void)!write(report[1], why, strlen(why));
      _exit(2);
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("zivolog", "/dev", "tmpfs", 0, nullptr) != 0) {
      fail("SKIP no mount namespace");
    }
    int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) fail("bind");
    if (!qvlog_open("zivotest", QVLOG_EVENT_LOG, ZIVOZAZOR_TEST_CATALOGUE)) fail("open");
    if (qvlog_rotate()) fail("rotate in event-log mode");
    qvlog_write(2, EVENT_TYPE_DEBUG, "sdx", "abc", -5, 255);
    qvlog_write(42, EVENTLOG_ERROR_TYPE, nullptr);
    qvlog_write(1, EVENTLOG_WARNING_TYPE, nullptr);
    qvlog_write(5, EVENTLOG_INFORMATION_TYPE, "s", "\x1B[2J\xC2\x85");
    qvlog_close();
    std::string all;
    for (int i = 0; i < 4; ++i) {
      char datagram[1024];
      ssize_t n = recv(listener, datagram, sizeof datagram, 0);
      if (n <= 0) fail("recv");
      all.append(datagram, static_cast<size_t>(n)).append("\n");
    }
    (void)!write(report[1], all.data(), all.size());
    _exit(0);
  }
  close(report[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (out.rfind("SKIP", 0) == 0) GTEST_SKIP() << out;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // <facility LOG_DAEMON (3) * 8 + level>: debug is information (6), then error (3) and warning (4).
  std::regex expected(
      R"(<30>\w{3} [ \d]\d \d\d:\d\d:\d\d zivotest\[\d+\]: Three: abc -5 0x000000FF\n)"
      R"(<27>.*zivotest\[\d+\]: MSG 0x0000002A - Unable to find message text\n)"
      R"(<28>.*zivotest\[\d+\]: Plain message\n)"
      R"(<30>.*zivotest\[\d+\]: No line end \\x1B\[2J\\u0085\n)");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
  EXPECT_FALSE(Exists("zivotest")) << "event-log mode made a file";
}

}  // namespace
}  // namespace zivozazor::testing
