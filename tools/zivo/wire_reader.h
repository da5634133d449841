// Wire messages cut out of a byte stream, and what decode needs to know of their headers.
#ifndef ZIVO_WIRE_READER_H
#define ZIVO_WIRE_READER_H

#include <zivozazor/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zivo {

struct FlagName {
  WORD bit;
  const char *name;
};
extern const FlagName kFlagNames[6];

// The tool's name for code: the library's where the code has a name of its own, otherwise "CMD_0x%04X",
// the one form protocol.h gives unnamed codes (the table's placeholder rows included). buffer holds 64
// bytes; returns buffer.
const char *CodeName(WORD code, char *buffer);
// True when code has a name of its own in the library's table.
bool HasName(WORD code);

// How a message's bytes are to be read. An envelope is told apart by its code alone: its bytes 2 and 3
// are a padding count, not flags.
enum class MessageKind { kStructured, kBinary, kControl, kEncrypted };
MessageKind KindOf(const BYTE *header);

// The clear fields of a sealed envelope (AES-256-GCM: byte 3 names the end that sealed it, a 64-bit
// counter follows the size, a 16-byte tag ends it).
struct SealedFields {
  const char *sealer;  // "requester" or "responder"
  QWORD counter;
  size_t cipherLength;
  const BYTE *tag;  // 16 bytes within the message
};
// True, with *fields filled, when the envelope of size bytes is a sealed one; false for a chained
// envelope, any other message, or one too short to hold the sealed fields.
bool ReadSealedFields(const BYTE *message, size_t size, SealedFields *fields);

// What keeps the whole message of size bytes (header included) from being read completely, worded alike
// for every output form; empty when nothing does. An envelope has no key to open it here; a structured
// message may declare more records than its bytes hold.
std::string BodyFault(const BYTE *message, size_t size, int version);

enum class ReadResult {
  kMessage,     // a whole message
  kEnd,         // clean end of input
  kUnreadable,  // a whole message whose header is impossible (lenient reading only); Fault() says why
  kBroken,      // the stream cannot be read on; Fault() says why
};

// Cuts whole messages out of a stream. The body is read in bounded chunks, so a hostile size field costs
// no more memory than the bytes that actually follow it. Strict reading stops at the first impossible
// header; lenient reading hands over such a message whole when its size can still be trusted to find the
// next one, and stops only where it cannot.
class MessageReader {
 public:
  MessageReader(std::FILE *in, bool lenient) : m_in(in), m_lenient(lenient) {}

  ReadResult Next(std::vector<BYTE> *message);
  // Where the message last handed over (or the fault) starts in the stream.
  QWORD Offset() const { return m_offset; }
  // Bytes of the stream read so far.
  QWORD Consumed() const { return m_consumed; }
  const std::string &Fault() const { return m_fault; }

 private:
  ReadResult Broken(const char *format, ...) __attribute__((format(printf, 2, 3)));
  bool ReadBody(std::vector<BYTE> *message, DWORD size);

  std::FILE *m_in;
  bool m_lenient;
  QWORD m_offset = 0;
  QWORD m_consumed = 0;
  std::string m_fault;
};

}  // namespace zivo

#endif
