// The message object's wire form: parsing a received message and building one to send. Records are kept
// in wire order, so both directions copy them as they are.
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>

#include "protocol/message_record.h"
#include "protocol/message_slots.h"
#include "protocol/wire.h"

using namespace zivozazor::detail;

namespace {

// A message up to this size is walked once: each record is at least 8 bytes on the wire and its slot at
// most 8 bytes longer, so its records cannot need more pool than its own size and 8 bytes each, nor more
// slots than an 8-byte record each; both are sized from that at once, at most about twice the message.
// A larger one is walked twice, the first walk sizing both exactly, so that a long record, which gets a
// block of its own, is not paid for twice.
constexpr size_t kWalkedOnce = 4096;

}  // namespace

DAZOMessage::DAZOMessage(DAZO_MESSAGE *raw, int version) : DAZOMessage(version) {
  if (!raw) return;
  auto bytes = reinterpret_cast<const BYTE *>(raw);
  m_code = LoadBE16(bytes);
  m_flags = LoadBE16(bytes + 2);
  m_id = LoadBE32(bytes + 8);
  const size_t declared = LoadBE32(bytes + 4);
  const DWORD declaredCount = LoadBE32(bytes + 12);
  if (declared <= kMessageHeaderSize || declaredCount == 0) return;
  size_t slots, pooled = 0;
  if (declared <= kWalkedOnce) {
    const size_t room = declared - kMessageHeaderSize;
    slots = declaredCount < room / kRecordHeaderSize ? declaredCount : room / kRecordHeaderSize;
    pooled = room + kRecordHeaderSize * slots;
  } else {
    WireRecordReader sizer(bytes, static_cast<DWORD>(declared), declaredCount, version);
    size_t offset, length;
    while (sizer.Next(&offset, &length)) {
      if (length <= kPooledRecord) pooled += RecordSlot(length);
    }
    slots = sizer.RecordsRead();
  }
  if (slots == 0) return;
  if (!ReserveSlots(static_cast<DWORD>(slots)) || (pooled > 0 && !AddChunk(pooled))) {
    DeleteAllVariables();  // out of memory: no variables rather than some of them
    return;
  }
  WireRecordReader reader(bytes, static_cast<DWORD>(declared), declaredCount, version);
  size_t offset, length;
  QWORD idBits = 0;
  while (reader.Next(&offset, &length)) {
    DAZO_VARIABLE *record;
    if (length <= kPooledRecord) {
      // The chunk holds every pooled record: placed in line, no call per record.
      BYTE *slot = m_chunk + m_chunkUsed;
      m_chunkUsed += RecordSlot(length);
      m_poolBytes += RecordSlot(length);
      CopyRecord(slot, bytes + offset, length, declared - offset);
      record = reinterpret_cast<DAZO_VARIABLE *>(slot);
    } else {
      record = NewRecord(length);
      if (record == nullptr) {
        DeleteAllVariables();
        return;
      }
      std::memcpy(record, bytes + offset, length);
    }
    // The slots are reserved and a new message has no index: the record goes straight into its slot.
    idBits |= PlaceRecord(m_variables, m_capacity, m_count, record, LoadBE32(record));
    m_count++;
    m_idBits = idBits;
  }
  if (m_count == 0) DeleteAllVariables();  // nothing fitted: nothing held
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
