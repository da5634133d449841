// The VADE wire layout: record lengths, padding, type names and the rule that decides which records of a
// received message are read. Header-only, so that the tools library walks a message exactly as the
// library parses it without linking the library's internals.
#ifndef ZIVOZAZOR_SRC_PROTOCOL_WIRE_H
#define ZIVOZAZOR_SRC_PROTOCOL_WIRE_H

#include <zivozazor/protocol.h>

#include <cstddef>

#include "util/byteorder.h"

namespace zivozazor::detail {

constexpr size_t kMessageHeaderSize = 16;
constexpr size_t kRecordHeaderSize = 8;  // identifier, type, padding, int16 value
constexpr size_t kLengthFieldEnd = 12;   // a string or binary value starts after its length field
constexpr BYTE kLastKnownType = DT_FLOAT;

// The name of a known data type in XML and in tools ("int32", "string", …), or null above DT_FLOAT.
inline const char *DataTypeName(BYTE type) {
  static const char *const kNames[] = {"int32", "string", "int64", "int16", "binary", "float"};
  return type <= kLastKnownType ? kNames[type] : nullptr;
}

inline bool HasLengthField(BYTE type) { return type == DT_STRING || type == DT_BINARY; }

// Length of a record from its type and, for strings and binaries, its length field. 64-bit, so that a
// length field near 2^32 cannot wrap.
inline QWORD RecordLength(BYTE type, DWORD lengthField) {
  switch (type) {
    case DT_INT32:
      return 12;
    case DT_STRING:
    case DT_BINARY:
      return kLengthFieldEnd + QWORD{lengthField};
    case DT_INT64:
    case DT_FLOAT:
      return 16;
    default:  // DT_INT16 and the unknown types
      return kRecordHeaderSize;
  }
}

// Bytes that follow a record of this length: protocol 2 and later align every record to 8.
inline QWORD RecordPadding(QWORD length, int version) { return version >= 2 ? (8 - length % 8) % 8 : 0; }

inline QWORD RoundUp8(QWORD n) { return (n + 7) & ~QWORD{7}; }

// Walks the records of a structured message of declared size and count. The caller guarantees that size
// bytes are readable at message. Reading stops without error at the first record that does not fit.
class WireRecordReader {
 public:
  WireRecordReader(const BYTE *message, DWORD size, DWORD count, int version)
      : m_message(message), m_size(size), m_count(count), m_version(version) {}

  // Gives the offset and length of the next record; false once reading stops.
  bool Next(size_t *offset, size_t *length) {
    if (m_read == m_count || m_offset + kRecordHeaderSize > m_size) return false;
    BYTE type = m_message[m_offset + 4];
    DWORD lengthField = 0;
    if (HasLengthField(type)) {
      if (m_offset + kLengthFieldEnd > m_size) return false;
      lengthField = LoadBE32(m_message + m_offset + 8);
    }
    QWORD recordLength = RecordLength(type, lengthField);
    if (m_offset + recordLength > m_size) return false;
    *offset = static_cast<size_t>(m_offset);
    *length = static_cast<size_t>(recordLength);
    m_offset += recordLength + RecordPadding(recordLength, m_version);
    ++m_read;
    return true;
  }

  DWORD RecordsRead() const { return m_read; }
  QWORD Offset() const { return m_offset; }
  // Continues a walk that an earlier reader of the same message left at offset after read records.
  void Resume(QWORD offset, DWORD read) {
    m_offset = offset;
    m_read = read;
  }

 private:
  const BYTE *m_message;
  QWORD m_size;
  DWORD m_count;
  int m_version;
  QWORD m_offset = kMessageHeaderSize;
  DWORD m_read = 0;
};

}  // namespace zivozazor::detail

#endif
