// The message object's wire form: parsing a received message and building one to send. Records are kept
// in wire order, so both directions copy them as they are.
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>

#include "protocol/message_record.h"
#include "protocol/wire.h"

using namespace zivozazor::detail;

// Two walks: the first sizes the pointer array and the pool chunk, so that the records cost two
// allocations however many there are (and one more per record too long for the pool).
DAZOMessage::DAZOMessage(DAZO_MESSAGE *raw, int version) : DAZOMessage(version) {
  if (!raw) return;
  auto bytes = reinterpret_cast<const BYTE *>(raw);
  m_code = LoadBE16(bytes);
  m_flags = LoadBE16(bytes + 2);
  m_id = LoadBE32(bytes + 8);
  WireRecordReader sizer(bytes, LoadBE32(bytes + 4), LoadBE32(bytes + 12), version);
  size_t offset, length;
  size_t pooled = 0;
  while (sizer.Next(&offset, &length)) {
    if (length <= kPooledRecord) pooled += RecordSlot(length);
  }
  DWORD count = sizer.RecordsRead();
  if (count == 0) return;
  if (!ReserveSlots(count) || (pooled > 0 && !AddChunk(pooled))) {
    DeleteAllVariables();  // out of memory: no variables rather than some of them
    return;
  }
  WireRecordReader reader(bytes, LoadBE32(bytes + 4), LoadBE32(bytes + 12), version);
  size_t size = LoadBE32(bytes + 4);
  while (reader.Next(&offset, &length)) {
    DAZO_VARIABLE *record;
    if (length <= kPooledRecord) {
      // The chunk holds every pooled record: placed in line, no call per record.
      BYTE *slot = m_chunk + m_chunkUsed;
      m_chunkUsed += RecordSlot(length);
      m_poolBytes += RecordSlot(length);
      if (length <= 16 && offset + 16 <= size) {
        std::memcpy(slot, bytes + offset, 16);
      } else {
        std::memcpy(slot, bytes + offset, length);
      }
      for (size_t k = length; k < RoundUp8(length); k++) slot[k] = 0;  // the padding leaves as zeros
      record = reinterpret_cast<DAZO_VARIABLE *>(slot);
    } else {
      record = NewRecord(length);
      if (record == nullptr) {
        DeleteAllVariables();
        return;
      }
      std::memcpy(record, bytes + offset, length);
    }
    AppendRecord(record);  // the slots are reserved
  }
}

DAZO_MESSAGE *DAZOMessage::CreateMessage() {
  QWORD size = kMessageHeaderSize;
  for (DWORD i = 0; i < m_count; i++) {
    QWORD length = WireRecordLength(m_variables[i]);
    size += length + RecordPadding(length, m_version);
  }
  if (m_version < 2) size = RoundUp8(size);
  if (size > 0xFFFFFFFF) return nullptr;

  auto out = static_cast<BYTE *>(std::malloc(static_cast<size_t>(size)));
  if (out == nullptr) return nullptr;
  StoreBE16(out, m_code);
  StoreBE16(out + 2, m_flags);
  StoreBE32(out + 4, static_cast<DWORD>(size));
  StoreBE32(out + 8, m_id);
  StoreBE32(out + 12, m_count);
  size_t offset = kMessageHeaderSize;
  if (m_version >= 2) {
    // A record's slot past its length is zero, exactly the padding that follows it on the wire.
    // Every slot holds at least 16 bytes: a fixed copy of 16 is cheaper than a call, and what it writes
    // past a shorter record the next record overwrites.
    for (DWORD i = 0; i < m_count; i++) {
      size_t padded = static_cast<size_t>(RoundUp8(WireRecordLength(m_variables[i])));
      if (padded <= 16 && offset + 16 <= size) {
        std::memcpy(out + offset, m_variables[i], 16);
      } else {
        std::memcpy(out + offset, m_variables[i], padded);
      }
      offset += padded;
    }
  } else {
    for (DWORD i = 0; i < m_count; i++) {
      size_t length = WireRecordLength(m_variables[i]);
      std::memcpy(out + offset, m_variables[i], length);
      offset += length;
    }
  }
  std::memset(out + offset, 0, static_cast<size_t>(size) - offset);
  return reinterpret_cast<DAZO_MESSAGE *>(out);
}
