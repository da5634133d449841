#include "platform/serial_device.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/socket_wait.h"

namespace zivozazor::detail {

namespace {

struct SpeedCode {
  int bitsPerSecond;
  speed_t code;
};

const SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedFor(int bitsPerSecond, speed_t *code) {
  for (const SpeedCode &s : kSpeeds) {
    if (s.bitsPerSecond == bitsPerSecond) {
      *code = s.code;
      return true;
    }
  }
  return false;
}

bool DataBitsFor(int dataBits, tcflag_t *flag) {
  switch (dataBits) {
    case 5: *flag = CS5; return true;
    case 6: *flag = CS6; return true;
    case 7: *flag = CS7; return true;
    case 8: *flag = CS8; return true;
    default: return false;
  }
}

// The control-mode bits for a parity code; mark and space parity are the sticky parity of CMSPAR.
bool ParityFor(int parity, tcflag_t *flags) {
  switch (parity) {
    case 0: *flags = 0; return true;
    case 1: *flags = PARENB | PARODD; return true;
    case 2: *flags = PARENB; return true;
    case 3: *flags = PARENB | PARODD | CMSPAR; return true;
    case 4: *flags = PARENB | CMSPAR; return true;
    default: return false;
  }
}

// Milliseconds left until deadline, at least 1 while any time is left so that a wait never polls early.
DWORD Remaining(QWORD deadline) {
  QWORD now = MonotonicMs();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

const DWORD kNoLimit = 0xFFFFFFFF;

}  // namespace

int OpenSerialDevice(const char *name) {
  if (name == nullptr) {
    errno = EINVAL;
    return -1;
  }
  int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // TIOCEXCL does not stop root; the lock does, for every opener that goes through here.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

void CloseSerialDevice(int fd) {
  if (fd < 0) return;
  // The exclusive flag belongs to the terminal, not to this descriptor: left set it would turn away the
  // next opener without privilege while anyone else still holds the line.
  ioctl(fd, TIOCNXCL);
  close(fd);
}

bool MakeSerialLine(struct termios *line, int speed, int dataBits, int parity, int stopBits) {
  speed_t speedCode;
  tcflag_t sizeFlag, parityFlags;
  if (!SpeedFor(speed, &speedCode) || !DataBitsFor(dataBits, &sizeFlag) || !ParityFor(parity, &parityFlags) ||
      stopBits < 0 || stopBits > 2)
    return false;
  struct termios made = *line;
  // Raw and 8-bit clean; break, parity-error marking and ignoring stay as the device had them.
  made.c_iflag &= ~static_cast<tcflag_t>(INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  made.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  made.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
  made.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  made.c_cflag |= sizeFlag | parityFlags | CREAD | CLOCAL | (stopBits != 0 ? CSTOPB : 0);
  made.c_cc[VMIN] = 1;
  made.c_cc[VTIME] = 0;
  if (cfsetispeed(&made, speedCode) != 0 || cfsetospeed(&made, speedCode) != 0) return false;
  *line = made;
  return true;
}

bool ApplySerialLine(int fd, int speed, int dataBits, int parity, int stopBits) {
  struct termios line;
  if (tcgetattr(fd, &line) != 0) return false;
  if (!MakeSerialLine(&line, speed, dataBits, parity, stopBits)) {
    errno = EINVAL;
    return false;
  }
  if (tcsetattr(fd, TCSANOW, &line) != 0) return false;
  // Pseudo-terminals have no modem lines; a device without them still runs.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
  return true;
}

ssize_t ReadSerial(int fd, char *buffer, size_t size, DWORD timeoutMs) {
  const QWORD deadline = DeadlineAfterMs(timeoutMs);
  size_t total = 0;
  bool hungUp = false;
  while (total < size) {
    ssize_t got = read(fd, buffer + total, size - total);
    if (got > 0) {
      total += static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // A hung-up line reads as end of file: nothing more will come.
    if ((got < 0 && errno != EAGAIN) || (got == 0 && hungUp)) return total > 0 ? static_cast<ssize_t>(total) : -1;
    DWORD wait = timeoutMs == 0 ? kNoLimit : Remaining(deadline);
    if (wait == 0) break;
    unsigned ready = 0;
    int rc = WaitForDescriptor(fd, kWaitRead, wait, &ready);
    if (rc < 0) return total > 0 ? static_cast<ssize_t>(total) : -1;
    if (rc == 0) break;
    hungUp = (ready & kWaitError) != 0;
  }
  return static_cast<ssize_t>(total);
}

ssize_t WriteSerial(int fd, const char *data, size_t size, DWORD timeoutMs) {
  const QWORD deadline = DeadlineAfterMs(timeoutMs);
  size_t total = 0;
  while (total < size) {
    ssize_t put = write(fd, data + total, size - total);
    if (put > 0) {
      total += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return -1;
    DWORD wait = timeoutMs == 0 ? kNoLimit : Remaining(deadline);
    if (wait == 0) break;
    int rc = WaitForDescriptor(fd, kWaitWrite, wait);
    if (rc < 0) return -1;
    if (rc == 0) break;
  }
  return static_cast<ssize_t>(total);
}

void DrainSerial(int fd) {
  if (fd >= 0) tcdrain(fd);
}

}  // namespace zivozazor::detail
