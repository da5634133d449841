// What the project's own tools need beyond the public API: walking the records of a wire message as the
// library reads them, and decoding their text. Built only into tools, from header-only parts of the
// library, so a tool links the shared library and nothing of its internals twice. Not installed.
#ifndef ZIVOZAZOR_TOOLKIT_H
#define ZIVOZAZOR_TOOLKIT_H

#include <zivozazor/types.h>

#include <cstddef>

namespace zivozazor::toolkit {

constexpr size_t kWireHeaderSize = 16;

// Big-endian loads of 2, 4 and 8 bytes at any alignment.
WORD LoadBE16(const BYTE *p);
DWORD LoadBE32(const BYTE *p);
QWORD LoadBE64(const BYTE *p);

// The name of a known data type ("int32", "string", …), or null for types above DT_FLOAT.
const char *DataTypeName(BYTE type);

// One record of a structured message. data points at the value: the 2-byte int16 field, the 4 or 8 bytes
// of int32, int64 and float, the bytes after the length field of a string (big-endian UTF-16) or binary,
// or for an unknown type the 4 bytes from the type on, which carry it opaquely.
struct WireRecord {
  DWORD id;
  BYTE type;
  const BYTE *data;
  size_t dataLength;
};

// Walks the records of a structured message exactly as the library reads them: size bytes at message,
// count records declared; reading stops at the first record that does not fit.
class RecordWalker {
 public:
  RecordWalker(const BYTE *message, DWORD size, DWORD count, int version)
      : m_message(message), m_size(size), m_count(count), m_version(version) {}

  // The next record; false once reading stops.
  bool Next(WireRecord *record);
  DWORD RecordsRead() const { return m_read; }

 private:
  const BYTE *m_message;
  DWORD m_size;
  DWORD m_count;
  int m_version;
  QWORD m_offset = kWireHeaderSize;
  DWORD m_read = 0;
};

// The character of big-endian UTF-16 text (count units at units) that starts at unit *i; advances *i past
// it. A lone surrogate comes back as itself.
char32_t NextCodePoint(const BYTE *units, size_t count, size_t *i);

// Writes the UTF-8 form of cp (not a surrogate, at most U+10FFFF) into out; returns its length.
size_t EncodeUtf8(char32_t cp, char out[4]);

}  // namespace zivozazor::toolkit

#endif  // ZIVOZAZOR_TOOLKIT_H
