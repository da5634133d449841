// Variable records as a message object keeps them: in wire order, so that building the wire form and
// parsing it are copies, with values converted when they are read or set.
#ifndef ZIVOZAZOR_SRC_PROTOCOL_MESSAGE_RECORD_H
#define ZIVOZAZOR_SRC_PROTOCOL_MESSAGE_RECORD_H

#include <zivozazor/protocol.h>

#include <cstddef>

#include "protocol/wire.h"

namespace zivozazor::detail {

// Records longer than this get a block of their own rather than a place in the message's pool, so that
// replacing a large value gives its memory back at once.
constexpr size_t kPooledRecord = 1024;

// Length in bytes of a wire-order record.
inline size_t WireRecordLength(const DAZO_VARIABLE *record) {
  auto bytes = reinterpret_cast<const BYTE *>(record);
  BYTE type = bytes[4];
  return static_cast<size_t>(RecordLength(type, HasLengthField(type) ? LoadBE32(bytes + 8) : 0));
}

// Bytes a record of length bytes occupies: at least a whole DAZO_VARIABLE, so that reading its fields
// through the structure is defined, and a multiple of 8, so that records stay aligned and carry their
// zero protocol-2 padding with them.
inline size_t RecordSlot(size_t length) {
  return static_cast<size_t>(RoundUp8(length < sizeof(DAZO_VARIABLE) ? sizeof(DAZO_VARIABLE) : length));
}

// Turns count UTF-16 units at units in place from the host's order to big-endian (and back): swaps their
// two bytes on a little-endian host, leaves them on a big-endian one.
void HostUnitsToBigEndian(BYTE *units, size_t count);

// UTF-8 length of, and conversion from, count big-endian UTF-16 units, with Utf16ToUtf8's rules.
size_t Utf16BEToUtf8Length(const BYTE *units, size_t count);
size_t Utf16BEToUtf8(const BYTE *units, size_t count, char *dst, size_t dstSize);

}  // namespace zivozazor::detail

#endif
