/// \file
/// \brief zivozazor: network and device I/O.
///
/// Socket helpers, the VADE message receiver and file transfer, ICMP echo and serial lines. Each function
/// states its threads; none is async-signal-safe.
#ifndef ZIVOZAZOR_NET_H
#define ZIVOZAZOR_NET_H

#include <zivozazor/types.h>

#include <cstddef>

/// \name Socket helpers
/// Thin, stateless wrappers over the system's sockets: any thread may call them; one thread at a time
/// should read a given socket.
///@{
struct sockaddr;

/// A socket is the system's descriptor; the invalid one is -1.
typedef int SOCKET;
constexpr SOCKET INVALID_SOCKET = -1;  ///< The descriptor no socket has.
/// A time-out that never runs out.
constexpr DWORD INFINITE = 0xFFFFFFFF;

extern "C" {

/// Sends all length bytes, waiting up to 60 s each time the socket's buffer is full (a non-blocking
/// socket). length when everything went out; otherwise 0 (the 60 s passed) or -1 (an error, errno set),
/// even when part of the data went out. A peer that has gone gives -1 (EPIPE), never SIGPIPE. length 0
/// sends nothing and gives 0; a length above INT_MAX gives -1. Any thread; concurrent senders on one socket
/// serialise themselves.
ZIVOZAZOR_API int SendEx(SOCKET socket, const void *data, size_t length, int flags);

/// One recv after waiting up to timeout ms for data (INFINITE: recv blocks as the socket does; 0: polls).
/// Bytes received, 0 when the peer closed, -1 for INVALID_SOCKET or a failed recv (errno set), -2 when no
/// data came in time or the wait failed. Waits on the monotonic clock.
ZIVOZAZOR_API int RecvEx(SOCKET socket, void *buffer, size_t size, int flags, DWORD timeout);

/// Connects, waiting up to timeout ms when the socket is non-blocking (a blocking socket waits as long as
/// the system does). 0 when connected, with the socket left non-blocking; -1 when refused, timed out or
/// failed, with errno the reason (ECONNREFUSED, ETIMEDOUT, ENETUNREACH, ...; EINVAL for a null address);
/// the socket is then unusable for another attempt. Never closes the socket.
ZIVOZAZOR_API int ConnectEx(SOCKET socket, struct sockaddr *address, int length, DWORD timeout);

/// The IPv4 address (network order) of a dotted address or a host name, or INADDR_NONE (0xFFFFFFFF). A
/// dotted address other than 0.0.0.0 is taken without a look-up.
ZIVOZAZOR_API DWORD ResolveHostName(const char *name);

/// inet_addr of a dotted address given as UTF-16 text; INADDR_NONE for anything else, text of 256 or more
/// units or null included.
ZIVOZAZOR_API DWORD inet_addr_w(const WCHAR *text);

}  // extern "C"
///@}

/// \name Message receiver and raw messages
///@{
struct DAZO_MESSAGE;
struct DAZO_ENCRYPTION_CONTEXT;

/// The receive buffer of one connection, kept by the caller between calls and used by one reading thread.
/// It holds received bytes of messages not yet returned, or the state of a message whose receive was cut
/// short (see RecvVADEMessage), or marks a lost stream.
struct DAZO_RECV_BUFFER {
  DWORD pending;   ///< received bytes not yet handed out; while a message is cut short, the bytes of it taken
  DWORD position;  ///< offset in data of the first pending byte; 0xFFFFFFFF: a message is cut short;
                   ///< 0xFFFFFFFE: the stream is lost
  BYTE data[65536];  ///< received bytes, pending of them from position on; while a message is cut short, its
                     ///< 16-byte header and a byte saying whether it is being dropped as too large
};

extern "C" {

/// Receives one whole message into message (maxSize bytes, at least 16). Call once with a null message to
/// reset buffer (returns 0, socket untouched). Results: the message's size (the decrypted message's for an
/// envelope; the envelope as it came with CONTEXT_PASS_THROUGH); 0 peer closed; -1 socket error, maxSize
/// below 16, or a lost stream; 1 larger than maxSize, read and dropped, its header in message; 2 an
/// envelope that cannot be opened (no context, wrong key, damage); 3 no data within timeout ms (per
/// receive; INFINITE waits). A message cut short by 0, -1 or 3 is kept, and the next call goes on with it,
/// so a slow peer's message arrives whole and its rest is never taken for a new one: a partial header stays
/// in buffer; once the header came, the bytes so far stay in message, so the next call must pass the same
/// message block untouched. The stream is lost, and every call gives -1 until buffer is reset, once a
/// header declares a size below 16 or a call goes on with a block whose header is not the cut message's.
/// *context is read only for an envelope, once it is whole; decryptionBuffer holds maxSize bytes. The
/// header stays in network order.
ZIVOZAZOR_API int RecvVADEMessage(SOCKET socket, DAZO_MESSAGE *message, DAZO_RECV_BUFFER *buffer, DWORD maxSize,
                                  DAZO_ENCRYPTION_CONTEXT **context, BYTE *decryptionBuffer, DWORD timeout);

/// A binary message (MSG_FLAG_BINARY added to flags) of dataSize bytes of data (zeros when data is null),
/// padded to 8 bytes with zeros, header in network order. In buffer (which holds 16 + dataSize + 7 bytes)
/// or, when buffer is null, in a malloc'ed block the caller frees; null when that fails or dataSize is
/// too large for the size field.
ZIVOZAZOR_API DAZO_MESSAGE *CreateRawVADEMessage(WORD code, DWORD id, WORD flags, DWORD dataSize, const void *data,
                                                 DAZO_MESSAGE *buffer);

/// Sends the file at path from offset (negative: that many bytes before its end) as CMD_FILE_DATA messages
/// of 32,768 data bytes carrying id, the last one shorter (possibly empty) and flagged
/// MSG_FLAG_END_OF_FILE; in envelopes when context is a real context, in clear when it is null. progress,
/// when given, gets the running total after each chunk sent. TRUE when all was sent; FALSE after sending
/// one CMD_ABORT_FILE_TRANSFER when the file cannot be opened, positioned or read, a chunk cannot be sent
/// or sealed, or context is CONTEXT_PASS_THROUGH (then nothing is sent). The caller serialises senders.
ZIVOZAZOR_API BOOL SendFileOverVADE(SOCKET socket, DWORD id, const char *path, DAZO_ENCRYPTION_CONTEXT *context,
                                    long offset, void (*progress)(INT64 bytesSent, void *arg), void *callbackArg);

/// Asks the peer's protocol version with a control message before any other traffic on the socket. TRUE
/// with *version from a CMD_VADE_CAPS control answer, or 1 for any other 16-byte answer, a larger
/// message of up to 65,536 bytes (read and dropped) or no answer within 30 s; FALSE (nothing stored) when
/// the send fails, the peer closes or errs, the answer declares a size below 16 or above 65,536, is a
/// 16-byte envelope, or is cut short by the 30 s (the stream is then out of step: close it). Reads exactly
/// the answer: what the peer sent after it stays in the socket for the connection's receiver.
ZIVOZAZOR_API BOOL VADEGetPeerProtocolVersion(SOCKET socket, int *version);

}  // extern "C"
///@}

/// \name ICMP echo
///@{


/// Results of IcmpPing.
constexpr int PING_SUCCESS = 0;        ///< the echo reply arrived; the round-trip time is stored
constexpr int PING_UNREACHABLE = 1;    ///< a host-unreachable report quoting a packet to the target arrived
constexpr int PING_TIMEOUT = 2;        ///< no attempt was answered (also: no attempt made, or none could be sent)
constexpr int PING_SOCKET_FAILED = 3;  ///< no raw socket: the process lacks root or CAP_NET_RAW

extern "C" {

/// Sends up to attempts ICMP echo requests to address (IPv4, network byte order), one at a time, each
/// answered within timeoutMs or given up followed by a 500 ms pause; a time-out of 0 sends without waiting.
/// packetSize counts the 20-byte IP header and is clamped into 32 ... 8192. On PING_SUCCESS the round trip
/// in whole milliseconds goes to *roundTripMs when it is not null. Blocks the calling thread for at most
/// about attempts * (timeoutMs + 500) ms; any thread, nothing allocated. Every call uses identifier 0x5050
/// and starts at sequence 1, so two calls pinging one target at once may take each other's replies.
ZIVOZAZOR_API int IcmpPing(DWORD address, int attempts, DWORD timeoutMs, DWORD *roundTripMs, DWORD packetSize);

}  // extern "C"
///@}

/// \name Serial port
///@{


/// Parity codes for Serial::Set.
constexpr int NOPARITY = 0;     ///< No parity bit.
constexpr int ODDPARITY = 1;    ///< Odd parity.
constexpr int EVENPARITY = 2;   ///< Even parity.
constexpr int MARKPARITY = 3;   ///< Parity bit always 1.
constexpr int SPACEPARITY = 4;  ///< Parity bit always 0.
/// Stop-bit codes for Serial::Set.
constexpr int ONESTOPBIT = 0;    ///< One stop bit.
constexpr int ONE5STOPBITS = 1;  ///< One and a half stop bits (two on a terminal device).
constexpr int TWOSTOPBITS = 2;   ///< Two stop bits.

/// One serial line (a terminal device), used by one thread at a time. Not copyable: one owner per device.
class ZIVOZAZOR_API Serial {
 public:
  /// No device, time-out 0; the line settings are undefined until the first Set.
  Serial();
  /// Closes the device and releases the remembered name.
  ~Serial();
  Serial(const Serial &) = delete;
  Serial &operator=(const Serial &) = delete;

  /// Closes any open device, remembers a copy of device (Restart may pass the remembered name itself) and
  /// opens it for this process alone: a second Open of the same device, from any object or process and
  /// even as root, fails while this one holds it. On success applies 38400 bits per second, 8 data bits,
  /// no parity, one stop bit and no flow control, and returns true even when the device refuses those.
  /// False when the device cannot be opened (or device is null, or the copy cannot be made); the object
  /// is then closed.
  bool Open(const char *device);
  /// Set with flow control 0.
  bool Set(int speed, int dataBits, int parity, int stopBits);
  /// Remembers all five values whatever happens, then applies speed (a termios speed such as 9600 or
  /// 115200), data bits (5 to 8), parity and stop bits (the codes above) and the time-out. The line always
  /// runs without hardware or software flow control: flowControl is only remembered for Restart. False
  /// when no device is open, a value has no terminal equivalent or the device refuses the settings.
  bool Set(int speed, int dataBits, int parity, int stopBits, int flowControl);
  /// The total time-out in milliseconds of each Read and Write; 0 (the default, and any negative value)
  /// means no limit: a read then waits until its buffer is full. Takes effect at once, open or not.
  void SetTimeout(int timeout);
  /// Zeroes size bytes of buffer, then reads until size bytes arrived or the time-out passed. The bytes
  /// read (0: nothing in time), or -1 when no device is open, the arguments are bad or the read fails.
  int Read(char *buffer, int size);
  /// The same as Read.
  int ReadAll(char *buffer, int size);
  /// Waits 100 ms, then writes size bytes. True when all went out in time. A failed write restarts the
  /// line (see Restart) and still returns false; a write cut short by the time-out returns false alone.
  bool Write(const char *data, int size);
  /// Waits until what was written has been sent; the result is not reported.
  void Flush();
  /// Closes the device, waits 500 ms, opens the remembered device again and applies the remembered
  /// settings. True only when both the open and the settings succeed.
  bool Restart();
  /// Closes the device if one is open; the remembered name stays.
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
///@}

#endif  // ZIVOZAZOR_NET_H
