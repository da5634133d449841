// Serial lines through termios: opening one for this process alone, line settings, and reads and writes
// with a total time-out.
#ifndef ZIVOZAZOR_SRC_PLATFORM_SERIAL_DEVICE_H
#define ZIVOZAZOR_SRC_PLATFORM_SERIAL_DEVICE_H

#include <zivozazor/types.h>

#include <sys/types.h>
#include <termios.h>

namespace zivozazor::detail {

// Opens the existing device for reading and writing, without making it the controlling terminal, and
// holds it alone: TIOCEXCL turns away other openers without privilege, and an advisory lock (flock) turns
// away every other open through this function, root's included. The descriptor, or -1 (errno set; EBUSY
// or EWOULDBLOCK when another holds it). The descriptor is non-blocking; the functions below wait.
int OpenSerialDevice(const char *name);

// Gives up exclusivity and closes; -1 is ignored.
void CloseSerialDevice(int fd);

// Sets speed (bits per second, one of the termios speeds), data bits (5 to 8), parity (0 none, 1 odd,
// 2 even, 3 mark, 4 space) and stop bits (0 one, 1 one and a half, 2 two; termios has one code for
// both longer forms). The line is raw, 8-bit clean, without hardware or software flow control, ignores
// modem status lines and raises DTR and RTS. False when the device refuses or a value has no termios
// equivalent; the device then keeps its earlier settings.
bool ApplySerialLine(int fd, int speed, int dataBits, int parity, int stopBits);

// The termios changes of ApplySerialLine, made to line alone (pseudo-terminals, which tests use, force
// 8 data bits without parity whatever they are given). False, line untouched, for a value without a
// termios equivalent.
bool MakeSerialLine(struct termios *line, int speed, int dataBits, int parity, int stopBits);

// Reads until size bytes have arrived or timeoutMs has passed (0: no time limit). The bytes read (0 when
// nothing arrived in time), or -1 when the read failed with nothing read.
ssize_t ReadSerial(int fd, char *buffer, size_t size, DWORD timeoutMs);

// Writes until size bytes are out or timeoutMs has passed (0: no time limit). The bytes written, fewer
// than size when the time ran out, or -1 when the write failed.
ssize_t WriteSerial(int fd, const char *data, size_t size, DWORD timeoutMs);

// Waits until the output already written has been sent (tcdrain); failures are ignored.
void DrainSerial(int fd);

}  // namespace zivozazor::detail

#endif
