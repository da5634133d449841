// The message object: variables kept as host-order records, one heap block each, in the order they were
// first set.
#include <zivozazor/protocol.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <new>

#include "platform/memory.h"
#include "protocol/message_record.h"
#include "protocol/variable_index.h"
#include "protocol/wire.h"
#include "util/utf.h"

using zivozazor::detail::HostRecordLength;
using zivozazor::detail::kLengthFieldEnd;
using zivozazor::detail::VariableIndex;

namespace {

// Below this many variables a linear search is cheaper than keeping an index.
constexpr DWORD kIndexThreshold = 32;

BYTE *RecordBytes(DAZO_VARIABLE *record) { return reinterpret_cast<BYTE *>(record); }

// A missing variable, or one of another type, reads as zero.
template <typename T>
T ScalarOrZero(const void *value) {
  T result{};
  if (value != nullptr) std::memcpy(&result, value, sizeof(T));
  return result;
}

DAZO_VARIABLE *NewRecord(DWORD id, BYTE type, size_t length) {
  DAZO_VARIABLE *record = zivozazor::detail::AllocRecord(length, true);
  if (record == nullptr) return nullptr;
  record->id = id;
  record->type = type;
  return record;
}

DAZO_VARIABLE *NewStringRecord(DWORD id, const char *text) {
  size_t bytes = text ? std::strlen(text) : 0;
  size_t units = zivozazor::detail::Utf8ToUtf16Length(text, bytes);
  if (units > (0xFFFFFFFF - kLengthFieldEnd) / 2) return nullptr;  // beyond the 32-bit length field
  DAZO_VARIABLE *record = NewRecord(id, DT_STRING, kLengthFieldEnd + 2 * units);
  if (record == nullptr) return nullptr;
  record->data.string.length = static_cast<DWORD>(2 * units);
  zivozazor::detail::Utf8ToUtf16(text, bytes, reinterpret_cast<char16_t *>(RecordBytes(record) + kLengthFieldEnd));
  return record;
}

DAZO_VARIABLE *NewBinaryRecord(DWORD id, const void *data, DWORD size) {
  DAZO_VARIABLE *record = NewRecord(id, DT_BINARY, kLengthFieldEnd + size_t{size});
  if (record == nullptr) return nullptr;
  record->data.binary.length = size;
  if (data && size) std::memcpy(RecordBytes(record) + kLengthFieldEnd, data, size);
  return record;
}

// Builds the record of one of the six types; null for any other type.
DAZO_VARIABLE *BuildRecord(DWORD id, BYTE type, const void *value, DWORD size) {
  DAZO_VARIABLE *record = nullptr;
  switch (type) {
    case DT_INT16:
      if ((record = NewRecord(id, type, 8)) != nullptr) std::memcpy(&record->int16, value, 2);
      break;
    case DT_INT32:
      if ((record = NewRecord(id, type, 12)) != nullptr) std::memcpy(&record->data.int32, value, 4);
      break;
    case DT_INT64:
    case DT_FLOAT:
      if ((record = NewRecord(id, type, 16)) != nullptr) std::memcpy(&record->data.int64, value, 8);
      break;
    case DT_STRING:
      record = NewStringRecord(id, static_cast<const char *>(value));
      break;
    case DT_BINARY:
      record = NewBinaryRecord(id, value, size);
      break;
  }
  return record;
}

void *ValueOf(DAZO_VARIABLE *record) {
  if (record->type == DT_INT16) return &record->int16;
  return RecordBytes(record) + zivozazor::detail::kRecordHeaderSize;
}

}  // namespace

DAZOMessage::DAZOMessage(int version)
    : m_code(0), m_flags(0), m_id(0), m_count(0), m_variables(nullptr), m_version(version), m_capacity(0),
      m_index(nullptr) {}

DAZOMessage::DAZOMessage(DAZOMessage *source) : DAZOMessage(source ? source->m_version : 2) {
  if (!source) return;
  m_code = source->m_code;
  m_flags = source->m_flags;
  m_id = source->m_id;
  for (DWORD i = 0; i < source->m_count; i++) {
    size_t length = HostRecordLength(source->m_variables[i]);
    DAZO_VARIABLE *copy = zivozazor::detail::AllocRecord(length);
    if (copy != nullptr) std::memcpy(copy, source->m_variables[i], length);
    if (copy == nullptr || !AppendRecord(copy)) {
      std::free(copy);
      DeleteAllVariables();  // out of memory: an empty copy rather than part of one
      return;
    }
  }
}

DAZOMessage::~DAZOMessage() { DeleteAllVariables(); }

void DAZOMessage::DeleteAllVariables() {
  for (DWORD i = 0; i < m_count; i++) std::free(m_variables[i]);
  std::free(m_variables);
  m_variables = nullptr;
  m_count = 0;
  m_capacity = 0;
  delete m_index;
  m_index = nullptr;
}

DWORD DAZOMessage::FindVariable(DWORD id) {
  if (m_count <= kIndexThreshold) {
    for (DWORD i = 0; i < m_count; i++) {
      if (m_variables[i]->id == id) return i;
    }
    return kNotFound;
  }
  if (!m_index && !BuildIndex()) {
    for (DWORD i = 0; i < m_count; i++) {
      if (m_variables[i]->id == id) return i;
    }
    return kNotFound;
  }
  return m_index->Find(id);
}

// Without memory for the index the message still works, searching linearly.
bool DAZOMessage::BuildIndex() {
  m_index = new (std::nothrow) VariableIndex;
  for (DWORD i = 0; m_index != nullptr && i < m_count; i++) {
    if (!m_index->Add(m_variables[i]->id, i)) DropIndex();
  }
  return m_index != nullptr;
}

void DAZOMessage::DropIndex() {
  delete m_index;
  m_index = nullptr;
}

// Grows the pointer array geometrically: building a message of n variables stays linear in n.
// False, with nothing changed, when the array cannot grow.
bool DAZOMessage::AppendRecord(DAZO_VARIABLE *record) {
  if (m_count == m_capacity) {
    if (m_capacity > 0x7FFFFFFF) return false;
    DWORD capacity = m_capacity ? m_capacity * 2 : 8;
    if (!zivozazor::detail::GrowArray(&m_variables, capacity)) return false;
    m_capacity = capacity;
  }
  m_variables[m_count] = record;
  if (m_index && !m_index->Add(record->id, m_count)) DropIndex();
  m_count++;
  return true;
}

bool DAZOMessage::StoreRecord(DAZO_VARIABLE *record) {
  DWORD slot = FindVariable(record->id);
  if (slot == kNotFound) return AppendRecord(record);
  std::free(m_variables[slot]);
  m_variables[slot] = record;
  return true;
}

void *DAZOMessage::Set(DWORD id, BYTE type, const void *value, DWORD size) {
  DAZO_VARIABLE *record = BuildRecord(id, type, value, size);
  if (!record) return nullptr;
  if (!StoreRecord(record)) {
    std::free(record);  // out of memory: the message stays as it was
    return nullptr;
  }
  return ValueOf(record);
}

void *DAZOMessage::Get(DWORD id, BYTE type) {
  DWORD slot = FindVariable(id);
  if (slot == kNotFound || m_variables[slot]->type != type) return nullptr;
  return ValueOf(m_variables[slot]);
}

void DAZOMessage::SetVariableToInt32Array(DWORD id, DWORD count, DWORD *values) {
  if (count > 0x3FFFFFFF) return;  // 4 * count would not fit the 32-bit length field
  auto value = static_cast<BYTE *>(Set(id, DT_BINARY, nullptr, count * 4));
  if (value == nullptr) return;
  BYTE *bytes = value + 4;
  for (DWORD i = 0; i < count; i++) zivozazor::detail::StoreBE32(bytes + 4 * i, values[i]);
}

// Plain stdio: the size comes from the open stream, so a path that cannot be opened changes nothing.
BOOL DAZOMessage::SetVariableFromFile(DWORD id, const char *path) {
  FILE *file = std::fopen(path, "rb");
  if (!file) return FALSE;
  // A stream that cannot give its first byte (a directory opens on Linux) counts as not opened.
  bool readable = std::fgetc(file) != EOF || !std::ferror(file);
  long size = -1;
  if (readable && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  // A size beyond 32 bits cannot become one binary variable.
  if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return FALSE;
  }
  auto value = static_cast<BYTE *>(Set(id, DT_BINARY, nullptr, static_cast<DWORD>(size)));
  size_t got = value != nullptr ? std::fread(value + 4, 1, static_cast<size_t>(size), file) : 0;
  std::fclose(file);
  return value != nullptr && got == static_cast<size_t>(size) ? TRUE : FALSE;
}

DWORD DAZOMessage::GetVariableLong(DWORD id) { return ScalarOrZero<DWORD>(Get(id, DT_INT32)); }

WORD DAZOMessage::GetVariableShort(DWORD id) { return ScalarOrZero<WORD>(Get(id, DT_INT16)); }

QWORD DAZOMessage::GetVariableInt64(DWORD id) { return ScalarOrZero<QWORD>(Get(id, DT_INT64)); }

double DAZOMessage::GetVariableDouble(DWORD id) { return ScalarOrZero<double>(Get(id, DT_FLOAT)); }

char *DAZOMessage::GetVariableStr(DWORD id, char *buffer, DWORD size) {
  if (buffer && size == 0) return nullptr;
  auto value = static_cast<const BYTE *>(Get(id, DT_STRING));
  if (!value) {
    if (buffer) buffer[0] = 0;
    return buffer;
  }
  DWORD units;
  std::memcpy(&units, value, 4);
  units /= 2;
  auto text = reinterpret_cast<const char16_t *>(value + 4);
  size_t room = size;
  if (!buffer) {
    room = zivozazor::detail::Utf16ToUtf8Length(text, units) + 1;
    buffer = static_cast<char *>(std::malloc(room));
    if (!buffer) return nullptr;
  }
  size_t written = zivozazor::detail::Utf16ToUtf8(text, units, buffer, room - 1);
  buffer[written] = 0;
  return buffer;
}

DWORD DAZOMessage::GetVariableBinary(DWORD id, BYTE *buffer, DWORD size) {
  auto value = static_cast<const BYTE *>(Get(id, DT_BINARY));
  if (!value) return 0;
  DWORD length;
  std::memcpy(&length, value, 4);
  if (buffer) std::memcpy(buffer, value + 4, length < size ? length : size);
  return length;
}

DWORD DAZOMessage::GetVariableInt32Array(DWORD id, DWORD count, DWORD *buffer) {
  auto value = static_cast<const BYTE *>(Get(id, DT_BINARY));
  if (!value) return 0;
  DWORD length;
  std::memcpy(&length, value, 4);
  QWORD room = QWORD{count} * 4;
  size_t copied = static_cast<size_t>(length < room ? length : room);
  if (buffer) {
    for (size_t i = 0; i < copied / 4; i++) buffer[i] = zivozazor::detail::LoadBE32(value + 4 + 4 * i);
    // A trailing partial element is copied, unconverted.
    std::memcpy(reinterpret_cast<BYTE *>(buffer) + copied / 4 * 4, value + 4 + copied / 4 * 4, copied % 4);
  }
  return length / 4;
}
