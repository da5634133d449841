// Variable records as a message object keeps them: in wire order, so that building the wire form and
// parsing it are copies, with values converted when they are read or set.
#ifndef ZIVOZAZOR_SRC_PROTOCOL_MESSAGE_RECORD_H
#define ZIVOZAZOR_SRC_PROTOCOL_MESSAGE_RECORD_H

#include <zivozazor/protocol.h>

#include <cstddef>
#include <cstring>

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

// Zeroes the bytes of a record's slot from length up to the next multiple of 8, which travel as its
// protocol-2 padding, with one masked store rather than a call.
inline void ZeroRecordTail(BYTE *slot, size_t length) {
  const size_t keep = length % 8;
  if (keep == 0) return;
  BYTE *word = slot + (length - keep);
  QWORD w;
  std::memcpy(&w, word, 8);
  // The mask keeps the first keep bytes in memory order, whatever the host's byte order.
  w &= __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ~QWORD{0} >> (8 * (8 - keep)) : ~(~QWORD{0} >> (8 * keep));
  std::memcpy(word, &w, 8);
}

// Copies a received record of length bytes, at most kPooledRecord, into its slot, its padding zero. The
// record's own wire padding follows it in protocol 2, so where the message holds those bytes the copy is
// whole 16-byte moves: records are short, and a general copy's start-up would cost more than the move.
inline void CopyRecord(BYTE *slot, const BYTE *wire, size_t length, size_t available) {
  const size_t padded = static_cast<size_t>(RoundUp8(length));
  if (padded <= 16 && available >= 16) {
    std::memcpy(slot, wire, 16);  // the slot holds at least 16 bytes
  } else if (available >= padded) {
    size_t i = 0;
    for (; i + 16 <= padded; i += 16) std::memcpy(slot + i, wire + i, 16);
    if (i < padded) std::memcpy(slot + i, wire + i, 8);
  } else {
    std::memcpy(slot, wire, length);
  }
  ZeroRecordTail(slot, length);
}

// Turns count UTF-16 units at units in place from the host's order to big-endian (and back): swaps their
// two bytes on a little-endian host, leaves them on a big-endian one.
void HostUnitsToBigEndian(BYTE *units, size_t count);

// UTF-8 length of, and conversion from, count big-endian UTF-16 units, with Utf16ToUtf8's rules.
size_t Utf16BEToUtf8Length(const BYTE *units, size_t count);
size_t Utf16BEToUtf8(const BYTE *units, size_t count, char *dst, size_t dstSize);

}  // namespace zivozazor::detail

#endif
