// Only header-only parts of the library may be used here: anything else would be a second copy of library
// code inside the tool, beside the one in the shared library.
#include "toolkit.h"

#include "protocol/wire.h"
#include "util/byteorder.h"
#include "util/utf.h"

namespace zivozazor::toolkit {

// The walker starts at kWireHeaderSize and the library's reader at kMessageHeaderSize; equal sizes
// keep both walks on the same records.
static_assert(kWireHeaderSize == detail::kMessageHeaderSize, "one header size");

WORD LoadBE16(const BYTE *p) { return detail::LoadBE16(p); }
DWORD LoadBE32(const BYTE *p) { return detail::LoadBE32(p); }
QWORD LoadBE64(const BYTE *p) { return detail::LoadBE64(p); }

const char *DataTypeName(BYTE type) { return detail::DataTypeName(type); }

// Each call resumes a new reader at the saved offset and count, and copies them back only on
// success, so a false return leaves the walker in place.
bool RecordWalker::Next(WireRecord *record) {
  detail::WireRecordReader reader(m_message, m_size, m_count, m_version);
  reader.Resume(m_offset, m_read);
  size_t offset, length;
  if (!reader.Next(&offset, &length)) return false;
  m_offset = reader.Offset();
  m_read = reader.RecordsRead();
  const BYTE *r = m_message + offset;
  record->id = detail::LoadBE32(r);
  record->type = r[4];
  switch (record->type) {
    // The int16 value lies in the last two bytes of the 8-byte record header.
    case DT_INT16: record->data = r + 6, record->dataLength = 2; break;
    case DT_INT32: record->data = r + detail::kRecordHeaderSize, record->dataLength = 4; break;
    case DT_INT64:
    case DT_FLOAT: record->data = r + detail::kRecordHeaderSize, record->dataLength = 8; break;
    case DT_STRING:
    case DT_BINARY:
      // The record length is 12 plus the length field, so the data length equals that field: a
      // field of 5 gives a 17-byte record and 5 data bytes.
      record->data = r + detail::kLengthFieldEnd, record->dataLength = length - detail::kLengthFieldEnd;
      break;
    default: record->data = r + 4, record->dataLength = detail::kRecordHeaderSize - 4; break;
  }
  return true;
}

char32_t NextCodePoint(const BYTE *units, size_t count, size_t *i) {
  return detail::NextUtf16CodePoint([units](size_t k) { return detail::LoadBE16(units + 2 * k); }, count, *i);
}

size_t EncodeUtf8(char32_t cp, char out[4]) { return detail::EncodeUtf8(cp, out); }

}  // namespace zivozazor::toolkit
