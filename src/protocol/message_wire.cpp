// The message object's wire form: parsing a received message and building one to send.
#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>

#include "protocol/message_record.h"
#include "protocol/wire.h"

using namespace zivozazor::detail;

DAZOMessage::DAZOMessage(DAZO_MESSAGE *raw, int version) : DAZOMessage(version) {
  if (!raw) return;
  auto bytes = reinterpret_cast<const BYTE *>(raw);
  m_code = LoadBE16(bytes);
  m_flags = LoadBE16(bytes + 2);
  m_id = LoadBE32(bytes + 8);
  WireRecordReader reader(bytes, LoadBE32(bytes + 4), LoadBE32(bytes + 12), version);
  size_t offset, length;
  while (reader.Next(&offset, &length)) {
    DAZO_VARIABLE *record = AllocRecord(length);
    if (record != nullptr) RecordFromWire(reinterpret_cast<BYTE *>(record), bytes + offset, length);
    if (record == nullptr || !AppendRecord(record)) {
      std::free(record);
      DeleteAllVariables();  // out of memory: no variables rather than some of them
      return;
    }
  }
}

DAZO_MESSAGE *DAZOMessage::CreateMessage() {
  QWORD size = kMessageHeaderSize;
  for (DWORD i = 0; i < m_count; i++) {
    QWORD length = HostRecordLength(m_variables[i]);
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
  for (DWORD i = 0; i < m_count; i++) {
    size_t length = HostRecordLength(m_variables[i]);
    RecordToWire(out + offset, m_variables[i], length);
    size_t padding = static_cast<size_t>(RecordPadding(length, m_version));
    std::memset(out + offset + length, 0, padding);
    offset += length + padding;
  }
  std::memset(out + offset, 0, static_cast<size_t>(size) - offset);
  return reinterpret_cast<DAZO_MESSAGE *>(out);
}
