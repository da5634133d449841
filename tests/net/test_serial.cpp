// Serial on a real pseudo-terminal: the test holds the master side, Serial drives the slave device.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <zivozazor/net.h>

#include "platform/serial_device.h"

namespace {

using Clock = std::chrono::steady_clock;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(0, grantpt(master_));
    ASSERT_EQ(0, unlockpt(master_));
    const char *name = ptsname(master_);
    ASSERT_NE(nullptr, name);
    device_ = name;
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
  }

  // The slave's settings, read through the master (the terminal's side the test owns).
  struct termios Settings() {
    struct termios t;
    std::memset(&t, 0, sizeof(t));
    EXPECT_EQ(0, tcgetattr(master_, &t));
    return t;
  }

  // What the master receives within ms milliseconds.
  std::string Drain(int ms = 200) {
    std::string got;
    struct pollfd p = {master_, POLLIN, 0};
    char buffer[256];
    while (poll(&p, 1, ms) > 0) {
      ssize_t n = read(master_, buffer, sizeof(buffer));
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  void Send(const std::string &text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(master_, text.data(), text.size()));
  }

  int master_ = -1;
  std::string device_;
};

const tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
// A pseudo-terminal forces 8 data bits without parity, whatever it is given; the other bits stay.
const tcflag_t kForcedByPty = CSIZE | PARENB;

// The line runs at speed with the control bits lineBits (of kLineBits) and no software flow control.
void ExpectLine(const struct termios &t, speed_t speed, tcflag_t lineBits, tcflag_t unseen = kForcedByPty) {
  EXPECT_EQ(speed, cfgetispeed(&t));
  EXPECT_EQ(speed, cfgetospeed(&t));
  EXPECT_EQ(lineBits & ~unseen, t.c_cflag & kLineBits & ~unseen);
  EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | IXANY));
}

TEST(SerialLine, EveryCodeMapsOrIsRefused) {
  struct Case {
    int speed, dataBits, parity, stopBits;
    bool ok;
    speed_t code;
    tcflag_t lineBits;
  };
  const Case kCases[] = {
      {38400, 8, NOPARITY, ONESTOPBIT, true, B38400, CS8},
      {9600, 7, EVENPARITY, TWOSTOPBITS, true, B9600, CS7 | PARENB | CSTOPB},
      {115200, 8, ODDPARITY, ONESTOPBIT, true, B115200, CS8 | PARENB | PARODD},
      {1200, 5, MARKPARITY, ONE5STOPBITS, true, B1200, CS5 | PARENB | PARODD | CMSPAR | CSTOPB},
      {4000000, 6, SPACEPARITY, ONESTOPBIT, true, B4000000, CS6 | PARENB | CMSPAR},
      {12345, 8, NOPARITY, ONESTOPBIT, false, B50, CS5 | CRTSCTS},
      {9600, 4, NOPARITY, ONESTOPBIT, false, B50, CS5 | CRTSCTS},
      {9600, 9, NOPARITY, ONESTOPBIT, false, B50, CS5 | CRTSCTS},
      {9600, 8, 5, ONESTOPBIT, false, B50, CS5 | CRTSCTS},
      {9600, 8, -1, ONESTOPBIT, false, B50, CS5 | CRTSCTS},
      {9600, 8, NOPARITY, 3, false, B50, CS5 | CRTSCTS},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.speed << " " << c.dataBits << " " << c.parity << " " << c.stopBits);
    // Start from a cooked line with flow control, which a refusal must leave exactly as it was.
    struct termios line;
    std::memset(&line, 0, sizeof(line));
    line.c_iflag = IXON | IXOFF | ICRNL;
    line.c_oflag = OPOST;
    line.c_lflag = ICANON | ECHO;
    line.c_cflag = CS5 | CRTSCTS;
    cfsetspeed(&line, B50);
    struct termios before = line;
    EXPECT_EQ(c.ok, zivozazor::detail::MakeSerialLine(&line, c.speed, c.dataBits, c.parity, c.stopBits));
    if (!c.ok) {
      EXPECT_EQ(0, std::memcmp(&before, &line, sizeof(line)));
      continue;
    }
    ExpectLine(line, c.code, c.lineBits, 0);
    EXPECT_EQ(0u, line.c_lflag & (ICANON | ECHO));
    EXPECT_EQ(0u, line.c_oflag & OPOST);
    EXPECT_EQ(0u, line.c_iflag & ICRNL);
    EXPECT_NE(0u, line.c_cflag & CLOCAL);
  }
}

TEST_F(SerialTest, NeverOpenedObjectTouchesNothing) {
  Serial serial;
  char buffer[8];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(-1, serial.Read(buffer, sizeof(buffer)));
  EXPECT_EQ(std::string(8, '\0'), std::string(buffer, 8));
  EXPECT_FALSE(serial.Write("abc", 3));
  EXPECT_FALSE(serial.Set(9600, 8, NOPARITY, ONESTOPBIT));
  EXPECT_FALSE(serial.Restart());
  serial.Flush();
  serial.Close();
  EXPECT_FALSE(serial.Open(nullptr));
  EXPECT_FALSE(serial.Open("/nonexistent/serial-device"));
}

TEST_F(SerialTest, OpenAppliesTheDefaults) {
  // Something else first, so that the defaults are seen to be applied rather than found.
  struct termios t = Settings();
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
  t.c_iflag |= IXON | IXOFF;
  ASSERT_EQ(0, tcsetattr(master_, TCSANOW, &t));
  Serial serial;
  ASSERT_TRUE(serial.Open(device_.c_str()));
  ExpectLine(Settings(), B38400, CS8);
}

TEST_F(SerialTest, SetReachesTheDeviceOrLeavesIt) {
  Serial serial;
  EXPECT_FALSE(serial.Set(9600, 7, ODDPARITY, TWOSTOPBITS)) << "no device yet";
  ASSERT_TRUE(serial.Open(device_.c_str()));
  ASSERT_TRUE(serial.Set(9600, 7, ODDPARITY, TWOSTOPBITS));
  ExpectLine(Settings(), B9600, CS7 | PARENB | PARODD | CSTOPB);
  EXPECT_FALSE(serial.Set(12345, 8, NOPARITY, ONESTOPBIT));
  ExpectLine(Settings(), B9600, CS7 | PARENB | PARODD | CSTOPB);
}

TEST_F(SerialTest, BytesPassUnchangedBothWays) {
  Serial serial;
  ASSERT_TRUE(serial.Open(device_.c_str()));
  serial.SetTimeout(500);
  const std::string out("a\nb\r\x11\x13\x03\x04\xff", 9);
  ASSERT_TRUE(serial.Write(out.data(), static_cast<int>(out.size())));
  serial.Flush();
  EXPECT_EQ(out, Drain());
  Send(out);
  char buffer[16];
  ASSERT_EQ(9, serial.Read(buffer, 9));
  EXPECT_EQ(out, std::string(buffer, 9));
  EXPECT_EQ("", Drain(50)) << "echoed back";
}

TEST_F(SerialTest, ReadTimeOuts) {
  Serial serial;
  serial.SetTimeout(300);  // before Open: the Set that Open performs takes it on
  ASSERT_TRUE(serial.Open(device_.c_str()));
  char buffer[10];
  auto start = Clock::now();
  EXPECT_EQ(0, serial.Read(buffer, sizeof(buffer)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  // A part of what was asked for comes back once the time is up, the rest of the buffer cleared.
  std::memset(buffer, 'x', sizeof(buffer));
  Send("abc");
  EXPECT_EQ(3, serial.ReadAll(buffer, sizeof(buffer)));
  EXPECT_EQ(std::string("abc\0\0\0\0\0\0\0", 10), std::string(buffer, 10));
  // Time-out 0: the read waits until the buffer is full, however long the pieces take.
  serial.SetTimeout(0);
  std::thread sender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Send("12");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    Send("345");
  });
  EXPECT_EQ(5, serial.Read(buffer, 5));
  sender.join();
  EXPECT_EQ("12345", std::string(buffer, 5));
}

TEST_F(SerialTest, ReadOfAGoneLineFails) {
  Serial serial;
  ASSERT_TRUE(serial.Open(device_.c_str()));
  serial.SetTimeout(0);
  close(master_);
  master_ = -1;
  char buffer[4];
  EXPECT_EQ(-1, serial.Read(buffer, sizeof(buffer)));
}

TEST_F(SerialTest, SecondOpenOfTheSameDeviceFails) {
  Serial first, second;
  ASSERT_TRUE(first.Open(device_.c_str()));
  // Also as root, whom the terminal's own exclusive mode lets through.
  EXPECT_FALSE(second.Open(device_.c_str()));
  EXPECT_FALSE(first.Open(device_.c_str()) && second.Open(device_.c_str()));
  first.Close();
  EXPECT_TRUE(second.Open(device_.c_str()));
  second.Close();
  // Closing gives up exclusivity: an ordinary open is let in again.
  int other = open(device_.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(other, 0);
  if (other >= 0) close(other);
}

TEST_F(SerialTest, FailedWriteReopensWithTheLastSettings) {
  Serial serial;
  ASSERT_TRUE(serial.Open(device_.c_str()));
  ASSERT_TRUE(serial.Set(9600, 7, EVENPARITY, TWOSTOPBITS, 1));
  serial.SetTimeout(500);
  // A hang-up makes every open descriptor of the line fail, while the device itself can be opened anew.
  int other = open(device_.c_str(), O_RDWR | O_NOCTTY);
  // Only root gets past the line's exclusive mode, and only root may hang it up.
  if (other < 0 && errno == EBUSY && geteuid() != 0) GTEST_SKIP() << "a second open of an exclusive line needs root";
  ASSERT_GE(other, 0);
  int hangup = ioctl(other, TIOCVHANGUP);
  close(other);
  if (hangup != 0) GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN: " << std::strerror(errno);
  // The defaults of the reopen must not stick: make them visible if they did.
  EXPECT_FALSE(serial.Write("lost", 4));
  ExpectLine(Settings(), B9600, CS7 | PARENB | CSTOPB);
  Drain(50);
  EXPECT_TRUE(serial.Write("again", 5));
  EXPECT_EQ("again", Drain());
}

}  // namespace
