// zivozazor: network and device I/O.
#ifndef ZIVOZAZOR_NET_H
#define ZIVOZAZOR_NET_H

#include <zivozazor/types.h>

// ---- ICMP echo ----

// Results of IcmpPing.
constexpr int PING_SUCCESS = 0;        // the echo reply arrived; the round-trip time is stored
constexpr int PING_UNREACHABLE = 1;    // a host-unreachable report quoting a packet to the target arrived
constexpr int PING_TIMEOUT = 2;        // no attempt was answered (also: no attempt made, or none could be sent)
constexpr int PING_SOCKET_FAILED = 3;  // no raw socket: the process lacks root or CAP_NET_RAW

extern "C" {

// Sends up to attempts ICMP echo requests to address (IPv4, network byte order), one at a time, each
// answered within timeoutMs or given up followed by a 500 ms pause; a time-out of 0 sends without waiting.
// packetSize counts the 20-byte IP header and is clamped into 32 ... 8192. On PING_SUCCESS the round trip
// in whole milliseconds goes to *roundTripMs when it is not null. Blocks the calling thread for at most
// about attempts * (timeoutMs + 500) ms; any thread, nothing allocated. Every call uses identifier 0x5050
// and starts at sequence 1, so two calls pinging one target at once may take each other's replies.
ZIVOZAZOR_API int IcmpPing(DWORD address, int attempts, DWORD timeoutMs, DWORD *roundTripMs, DWORD packetSize);

}  // extern "C"
// (end of ICMP echo)

// ---- Serial port ----

// Parity codes for Serial::Set.
constexpr int NOPARITY = 0;
constexpr int ODDPARITY = 1;
constexpr int EVENPARITY = 2;
constexpr int MARKPARITY = 3;
constexpr int SPACEPARITY = 4;
// Stop-bit codes for Serial::Set.
constexpr int ONESTOPBIT = 0;
constexpr int ONE5STOPBITS = 1;
constexpr int TWOSTOPBITS = 2;

// One serial line (a terminal device), used by one thread at a time. Not copyable: one owner per device.
class ZIVOZAZOR_API Serial {
 public:
  // No device, time-out 0; the line settings are undefined until the first Set.
  Serial();
  // Closes the device and releases the remembered name.
  ~Serial();
  Serial(const Serial &) = delete;
  Serial &operator=(const Serial &) = delete;

  // Closes any open device, remembers a copy of device (Restart may pass the remembered name itself) and
  // opens it for this process alone: a second Open of the same device, from any object or process and
  // even as root, fails while this one holds it. On success applies 38400 bits per second, 8 data bits,
  // no parity, one stop bit and no flow control, and returns true even when the device refuses those.
  // False when the device cannot be opened (or device is null, or the copy cannot be made); the object
  // is then closed.
  bool Open(const char *device);
  // Set with flow control 0.
  bool Set(int speed, int dataBits, int parity, int stopBits);
  // Remembers all five values whatever happens, then applies speed (a termios speed such as 9600 or
  // 115200), data bits (5 to 8), parity and stop bits (the codes above) and the time-out. The line always
  // runs without hardware or software flow control: flowControl is only remembered for Restart. False
  // when no device is open, a value has no terminal equivalent or the device refuses the settings.
  bool Set(int speed, int dataBits, int parity, int stopBits, int flowControl);
  // The total time-out in milliseconds of each Read and Write; 0 (the default, and any negative value)
  // means no limit: a read then waits until its buffer is full. Takes effect at once, open or not.
  void SetTimeout(int timeout);
  // Zeroes size bytes of buffer, then reads until size bytes arrived or the time-out passed. The bytes
  // read (0: nothing in time), or -1 when no device is open, the arguments are bad or the read fails.
  int Read(char *buffer, int size);
  // The same as Read.
  int ReadAll(char *buffer, int size);
  // Waits 100 ms, then writes size bytes. True when all went out in time. A failed write restarts the
  // line (see Restart) and still returns false; a write cut short by the time-out returns false alone.
  bool Write(const char *data, int size);
  // Waits until what was written has been sent; the result is not reported.
  void Flush();
  // Closes the device, waits 500 ms, opens the remembered device again and applies the remembered
  // settings. True only when both the open and the settings succeed.
  bool Restart();
  // Closes the device if one is open; the remembered name stays.
  void Close();

 private:
  char *portName;
  int timeout;
  int speed;
  int dataBits;
  int stopBits;
  int parity;
  int flowControl;
  int handle;
};
// (end of Serial port)

#endif  // ZIVOZAZOR_NET_H
