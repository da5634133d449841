#include <zivozazor/net.h>

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/serial_device.h"

namespace {

const int kDefaultSpeed = 38400;
const int kDefaultDataBits = 8;
const DWORD kPauseBeforeWriteMs = 100;
const DWORD kPauseBeforeReopenMs = 500;

char *CopyName(const char *name) {
  size_t size = std::strlen(name) + 1;
  char *copy = static_cast<char *>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, name, size);
  return copy;
}

}  // namespace

using namespace zivozazor::detail;

// The settings are undefined until the first Set; the defaults of Open keep them from being garbage.
Serial::Serial()
    : portName(nullptr),
      timeout(0),
      speed(kDefaultSpeed),
      dataBits(kDefaultDataBits),
      stopBits(ONESTOPBIT),
      parity(NOPARITY),
      flowControl(0),
      handle(-1) {}

Serial::~Serial() {
  Close();
  std::free(portName);
}

bool Serial::Open(const char *device) {
  Close();
  if (device == nullptr) return false;
  // Copied before the old name goes, since Restart passes the remembered name itself.
  char *copy = CopyName(device);
  if (copy == nullptr) return false;
  std::free(portName);
  portName = copy;
  handle = OpenSerialDevice(portName);
  if (handle < 0) return false;
  Set(kDefaultSpeed, kDefaultDataBits, NOPARITY, ONESTOPBIT, 0);
  return true;
}

bool Serial::Set(int speed, int dataBits, int parity, int stopBits) {
  return Set(speed, dataBits, parity, stopBits, 0);
}

bool Serial::Set(int newSpeed, int newDataBits, int newParity, int newStopBits, int newFlowControl) {
  speed = newSpeed;
  dataBits = newDataBits;
  parity = newParity;
  stopBits = newStopBits;
  flowControl = newFlowControl;
  if (handle < 0) return false;
  // The time-out needs nothing from the device: Read and Write apply the stored value themselves.
  return ApplySerialLine(handle, speed, dataBits, parity, stopBits);
}

void Serial::SetTimeout(int newTimeout) { timeout = newTimeout; }

int Serial::Read(char *buffer, int size) {
  if (buffer == nullptr || size < 0) return -1;
  std::memset(buffer, 0, static_cast<size_t>(size));
  if (handle < 0) return -1;
  ssize_t got = ReadSerial(handle, buffer, static_cast<size_t>(size), timeout > 0 ? static_cast<DWORD>(timeout) : 0);
  return static_cast<int>(got);
}

int Serial::ReadAll(char *buffer, int size) { return Read(buffer, size); }

bool Serial::Write(const char *data, int size) {
  if (handle < 0 || size < 0 || (data == nullptr && size > 0)) return false;
  SleepMs(kPauseBeforeWriteMs);
  ssize_t put = WriteSerial(handle, data, static_cast<size_t>(size), timeout > 0 ? static_cast<DWORD>(timeout) : 0);
  if (put < 0) {
    Restart();
    return false;
  }
  return put == size;
}

void Serial::Flush() { DrainSerial(handle); }

bool Serial::Restart() {
  Close();
  SleepMs(kPauseBeforeReopenMs);
  if (portName == nullptr) return false;
  // Open applies the defaults through Set, which overwrites the remembered settings: keep them first.
  const int oldSpeed = speed, oldDataBits = dataBits, oldParity = parity, oldStopBits = stopBits;
  const int oldFlowControl = flowControl;
  if (!Open(portName)) return false;
  return Set(oldSpeed, oldDataBits, oldParity, oldStopBits, oldFlowControl);
}

void Serial::Close() {
  if (handle < 0) return;
  CloseSerialDevice(handle);
  handle = -1;
}
