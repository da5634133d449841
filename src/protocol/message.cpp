// The message object: variables kept as wire-order records in the order they were first set. Records
// share a few pooled chunks, so that building or parsing a message costs a handful of allocations rather
// than one per variable.
#include <zivozazor/protocol.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <new>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/memory.h"
#include "protocol/message_record.h"
#include "protocol/message_slots.h"
#include "protocol/variable_index.h"
#include "protocol/wire.h"
#include "util/utf.h"

using zivozazor::detail::FindAmongFew;
using zivozazor::detail::GrowSlots;
using zivozazor::detail::IdBit;
using zivozazor::detail::kFewVariables;
using zivozazor::detail::kLengthFieldEnd;
using zivozazor::detail::kPooledRecord;
using zivozazor::detail::LoadBE16;
using zivozazor::detail::LoadBE32;
using zivozazor::detail::LoadBE64;
using zivozazor::detail::PlaceRecord;
using zivozazor::detail::RecordSlot;
using zivozazor::detail::StoreBE16;
using zivozazor::detail::StoreBE32;
using zivozazor::detail::StoreBE64;
using zivozazor::detail::VariableIndex;
using zivozazor::detail::WireRecordLength;

// The setter and the getters take the calls under them in line (all but the lookup among many variables,
// which may build an index), so that setting or reading a value costs little more than the stores and
// loads it makes.
#define ZIVOZAZOR_IN_LINE __attribute__((flatten))

namespace {

// Pointer slots a building message starts with: the usual request fits without growing, and with its
// bucket table the array takes no more than 32 pointers would (a queue may hold thousands of messages).
constexpr DWORD kInitialSlots = 24;
// Pool chunks double from the first up to the largest; a record that does not fit the chunk in use
// starts a new one.
constexpr size_t kFirstChunk = 1024;
constexpr size_t kLargestChunk = 64 * 1024;
constexpr size_t kChunkLink = sizeof(BYTE *);
// The pool is compacted once replaced records hold more than this and more than half of it.
constexpr size_t kGarbageSlack = 64 * 1024;

BYTE *RecordBytes(DAZO_VARIABLE *record) { return reinterpret_cast<BYTE *>(record); }


DWORD RecordId(const DAZO_VARIABLE *record) { return LoadBE32(record); }

// Most texts are ASCII: their UTF-16 needs no decoding, one unit per byte.
bool IsAscii(const char *text, size_t bytes) {
  size_t i = 0;
  QWORD high = 0;
  for (; i + 8 <= bytes; i += 8) {
    QWORD w;
    std::memcpy(&w, text + i, 8);
    high |= w;
  }
  high &= 0x8080808080808080ull;
  for (; i < bytes; i++) high |= static_cast<unsigned char>(text[i]) & 0x80;
  return high == 0;
}

// Big-endian UTF-16 of ASCII text: a zero byte before each character, which SSE2 interleaves 16 at a time.
void WidenAscii(const char *text, size_t bytes, BYTE *units) {
  size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= bytes; i += 16) {
    __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 2 * i), _mm_unpacklo_epi8(zero, chars));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 2 * i + 16), _mm_unpackhi_epi8(zero, chars));
  }
#endif
  for (; i < bytes; i++) {
    units[2 * i] = 0;
    units[2 * i + 1] = static_cast<BYTE>(text[i]);
  }
}

// Zeroes the bytes from length up to the next multiple of 8 with one store; the record's own bytes are
// written afterwards. The slot always holds that word.
void ZeroPadding(BYTE *record, size_t length) {
  QWORD zero = 0;
  std::memcpy(record + zivozazor::detail::RoundUp8(length) - 8, &zero, 8);
}

void *ValueOf(DAZO_VARIABLE *record) {
  if (record->type == DT_INT16) return &record->int16;
  return RecordBytes(record) + zivozazor::detail::kRecordHeaderSize;
}

}  // namespace

DAZOMessage::DAZOMessage(int version)
    : m_code(0), m_flags(0), m_id(0), m_count(0), m_variables(nullptr), m_version(version), m_capacity(0),
      m_index(nullptr), m_chunk(nullptr), m_chunkUsed(0), m_chunkSize(0), m_poolBytes(0), m_poolGarbage(0), m_ownBlocks(0),
      m_idBits(0) {}

DAZOMessage::DAZOMessage(DAZOMessage *source) : DAZOMessage(source ? source->m_version : 2) {
  if (!source) return;
  m_code = source->m_code;
  m_flags = source->m_flags;
  m_id = source->m_id;
  size_t pooled = 0;
  for (DWORD i = 0; i < source->m_count; i++) {
    size_t length = WireRecordLength(source->m_variables[i]);
    if (length <= kPooledRecord) pooled += RecordSlot(length);
  }
  if (!ReserveSlots(source->m_count) || (pooled > 0 && !AddChunk(pooled))) {
    DeleteAllVariables();  // out of memory: an empty copy rather than part of one
    return;
  }
  for (DWORD i = 0; i < source->m_count; i++) {
    size_t length = WireRecordLength(source->m_variables[i]);
    DAZO_VARIABLE *copy = NewRecord(length);
    if (copy == nullptr) {
      DeleteAllVariables();
      return;
    }
    std::memcpy(copy, source->m_variables[i], RecordSlot(length));
    AppendRecord(copy);  // the slots are reserved
  }
}

DAZOMessage::~DAZOMessage() { DeleteAllVariables(); }

void DAZOMessage::DeleteAllVariables() {
  for (DWORD i = 0; m_ownBlocks > 0 && i < m_count; i++) {
    if (WireRecordLength(m_variables[i]) > kPooledRecord) {
      std::free(m_variables[i]);
      m_ownBlocks--;
    }
  }
  m_idBits = 0;
  while (m_chunk != nullptr) {
    BYTE *previous;
    std::memcpy(&previous, m_chunk, kChunkLink);
    std::free(m_chunk);
    m_chunk = previous;
  }
  m_chunkUsed = m_chunkSize = m_poolBytes = m_poolGarbage = 0;
  std::free(m_variables);
  m_variables = nullptr;
  m_count = 0;
  m_capacity = 0;
  delete m_index;
  m_index = nullptr;
}

// Starts a new pool chunk with room for bytes of records; the rest of the chunk before is left unused.
bool DAZOMessage::AddChunk(size_t bytes) {
  if (bytes > SIZE_MAX - kChunkLink) return false;
  auto chunk = static_cast<BYTE *>(std::malloc(kChunkLink + bytes));
  if (chunk == nullptr) return false;
  std::memcpy(chunk, &m_chunk, kChunkLink);
  m_chunk = chunk;
  m_chunkUsed = kChunkLink;
  m_chunkSize = kChunkLink + bytes;
  return true;
}

// The block for a record of length bytes; with zeroPadding, its bytes from length to the next multiple of 8
// are zero (they travel as the protocol-2 padding), else the caller zeroes them.
DAZO_VARIABLE *DAZOMessage::NewRecord(size_t length, bool zeroPadding) {
  size_t slot = RecordSlot(length);
  BYTE *block;
  if (length > kPooledRecord) {
    block = static_cast<BYTE *>(std::malloc(slot));
    if (block == nullptr) return nullptr;
    m_ownBlocks++;
  } else {
    if (m_chunk == nullptr || m_chunkSize - m_chunkUsed < slot) {
      size_t next = m_chunkSize == 0 ? kFirstChunk : 2 * (m_chunkSize - kChunkLink);
      if (next > kLargestChunk) next = kLargestChunk;
      if (next < kFirstChunk) next = kFirstChunk;  // after a compaction the chunk in use can be tiny
      if (next < slot) next = slot;
      if (!AddChunk(next)) return nullptr;
    }
    block = m_chunk + m_chunkUsed;
    m_chunkUsed += slot;
    m_poolBytes += slot;
  }
  if (zeroPadding) ZeroPadding(block, length);
  return reinterpret_cast<DAZO_VARIABLE *>(block);
}

// A pooled record stays where it is until the pool is compacted.
void DAZOMessage::ReleaseRecord(DAZO_VARIABLE *record) {
  size_t length = WireRecordLength(record);
  if (length > kPooledRecord) {
    std::free(record);
    m_ownBlocks--;
  } else {
    m_poolGarbage += RecordSlot(length);
  }
}

// Moves the live pooled records into one chunk. Without memory for it the garbage simply stays.
void DAZOMessage::CompactPool() {
  size_t live = m_poolBytes - m_poolGarbage;
  auto chunk = static_cast<BYTE *>(std::malloc(kChunkLink + live));
  if (chunk == nullptr) return;
  std::memset(chunk, 0, kChunkLink);
  size_t used = kChunkLink;
  for (DWORD i = 0; i < m_count; i++) {
    size_t length = WireRecordLength(m_variables[i]);
    if (length > kPooledRecord) continue;
    size_t slot = RecordSlot(length);
    std::memcpy(chunk + used, m_variables[i], slot);
    m_variables[i] = reinterpret_cast<DAZO_VARIABLE *>(chunk + used);
    used += slot;
  }
  while (m_chunk != nullptr) {
    BYTE *previous;
    std::memcpy(&previous, m_chunk, kChunkLink);
    std::free(m_chunk);
    m_chunk = previous;
  }
  m_chunk = chunk;
  m_chunkUsed = m_chunkSize = used;
  m_poolBytes = live;
  m_poolGarbage = 0;
}

// Makes room for count more pointers at once, as parsing and copying know their count beforehand.
bool DAZOMessage::ReserveSlots(DWORD count) {
  QWORD wanted = QWORD{m_count} + count;
  return wanted <= m_capacity || GrowSlots(&m_variables, &m_capacity, wanted);
}

__attribute__((noinline)) DWORD DAZOMessage::FindVariable(DWORD id) {
  static_assert(zivozazor::detail::kSlotNotFound == kNotFound, "one value means not found");
  if (m_count <= kFewVariables) return FindAmongFew(m_variables, m_capacity, m_count, id);
  if (m_index != nullptr || BuildIndex()) return m_index->Find(id);
  // Without memory for the index: a search through the records.
  if ((m_idBits & IdBit(id)) == 0) return kNotFound;
  for (DWORD i = 0; i < m_count; i++) {
    if (RecordId(m_variables[i]) == id) return i;
  }
  return kNotFound;
}

// Without memory for the index the message still works, searching linearly.
bool DAZOMessage::BuildIndex() {
  m_index = new (std::nothrow) VariableIndex;
  if (m_index != nullptr && !m_index->Reserve(m_count)) DropIndex();
  for (DWORD i = 0; m_index != nullptr && i < m_count; i++) {
    if (!m_index->Add(RecordId(m_variables[i]), i)) DropIndex();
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
  if (m_count == m_capacity &&
      !GrowSlots(&m_variables, &m_capacity, m_capacity ? QWORD{m_capacity} * 2 : kInitialSlots)) {
    return false;
  }
  // An index that cannot take the variable fails the set: dropping it instead would free its memory for
  // more variables, each then found by a linear search, and a message filling memory would turn quadratic.
  DWORD id = RecordId(record);
  if (m_index && !m_index->Add(id, m_count)) return false;
  m_idBits |= PlaceRecord(m_variables, m_capacity, m_count, record, id);
  m_count++;
  return true;
}

ZIVOZAZOR_IN_LINE void *DAZOMessage::Set(DWORD id, BYTE type, const void *value, DWORD size) {
  size_t length;
  size_t textBytes = 0;
  size_t units = 0;
  bool ascii = false;
  switch (type) {
    case DT_INT16:
      length = zivozazor::detail::kRecordHeaderSize;
      break;
    case DT_INT32:
      length = 12;
      break;
    case DT_INT64:
    case DT_FLOAT:
      length = 16;
      break;
    case DT_STRING:
      textBytes = value ? std::strlen(static_cast<const char *>(value)) : 0;
      ascii = IsAscii(static_cast<const char *>(value), textBytes);
      units = ascii ? textBytes : zivozazor::detail::Utf8ToUtf16Length(static_cast<const char *>(value), textBytes);
      if (units > (0xFFFFFFFF - kLengthFieldEnd) / 2) return nullptr;  // beyond the 32-bit length field
      length = kLengthFieldEnd + 2 * units;
      break;
    case DT_BINARY:
      length = kLengthFieldEnd + size_t{size};
      break;
    default:
      return nullptr;
  }
  if (m_poolGarbage > kGarbageSlack && m_poolGarbage > m_poolBytes / 2) CompactPool();

  DWORD slot = m_count <= kFewVariables ? FindAmongFew(m_variables, m_capacity, m_count, id) : FindVariable(id);
  DAZO_VARIABLE *old = slot != kNotFound ? m_variables[slot] : nullptr;
  DAZO_VARIABLE *record;
  BYTE *bytes;
  if (old != nullptr && RecordSlot(WireRecordLength(old)) == RecordSlot(length)) {
    // A value of the same size is written over the old one: nothing to allocate, nothing to fail.
    record = old;
  } else {
    record = NewRecord(length, false);
    if (record == nullptr) return nullptr;  // out of memory: the message stays as it was
  }
  bytes = RecordBytes(record);
  ZeroPadding(bytes, length);
  StoreBE32(bytes, id);
  bytes[4] = type;
  bytes[5] = 0;
  StoreBE16(bytes + 6, 0);
  switch (type) {
    case DT_INT16:
      StoreBE16(bytes + 6, *static_cast<const WORD *>(value));
      break;
    case DT_INT32:
      StoreBE32(bytes + 8, *static_cast<const DWORD *>(value));
      break;
    case DT_INT64:
    case DT_FLOAT: {
      QWORD bits;
      std::memcpy(&bits, value, 8);
      StoreBE64(bytes + 8, bits);
      break;
    }
    case DT_STRING:
      StoreBE32(bytes + 8, static_cast<DWORD>(2 * units));
      if (ascii) {
        WidenAscii(static_cast<const char *>(value), textBytes, bytes + kLengthFieldEnd);
      } else {
        zivozazor::detail::Utf8ToUtf16(static_cast<const char *>(value), textBytes,
                                       reinterpret_cast<char16_t *>(bytes + kLengthFieldEnd));
        zivozazor::detail::HostUnitsToBigEndian(bytes + kLengthFieldEnd, units);
      }
      break;
    default:  // DT_BINARY
      StoreBE32(bytes + 8, size);
      if (value && size) {
        std::memcpy(bytes + kLengthFieldEnd, value, size);
      } else {
        std::memset(bytes + kLengthFieldEnd, 0, size);
      }
      break;
  }
  if (old == nullptr) {
    if (!AppendRecord(record)) {
      ReleaseRecord(record);  // out of memory: the message stays as it was
      return nullptr;
    }
  } else if (record != old) {
    ReleaseRecord(old);
    m_variables[slot] = record;
  }
  return ValueOf(record);
}

void *DAZOMessage::Get(DWORD id, BYTE type) {
  DWORD slot = m_count <= kFewVariables ? FindAmongFew(m_variables, m_capacity, m_count, id) : FindVariable(id);
  if (slot == kNotFound || m_variables[slot]->type != type) return nullptr;
  return ValueOf(m_variables[slot]);
}

void DAZOMessage::SetVariableToInt32Array(DWORD id, DWORD count, DWORD *values) {
  if (count > 0x3FFFFFFF) return;  // 4 * count would not fit the 32-bit length field
  auto value = static_cast<BYTE *>(Set(id, DT_BINARY, nullptr, count * 4));
  if (value == nullptr) return;
  BYTE *bytes = value + 4;
  for (DWORD i = 0; i < count; i++) StoreBE32(bytes + 4 * i, values[i]);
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

ZIVOZAZOR_IN_LINE DWORD DAZOMessage::GetVariableLong(DWORD id) {
  const void *value = Get(id, DT_INT32);
  return value ? LoadBE32(value) : 0;
}

ZIVOZAZOR_IN_LINE WORD DAZOMessage::GetVariableShort(DWORD id) {
  const void *value = Get(id, DT_INT16);
  return value ? LoadBE16(value) : 0;
}

ZIVOZAZOR_IN_LINE QWORD DAZOMessage::GetVariableInt64(DWORD id) {
  const void *value = Get(id, DT_INT64);
  return value ? LoadBE64(value) : 0;
}

ZIVOZAZOR_IN_LINE double DAZOMessage::GetVariableDouble(DWORD id) {
  const void *value = Get(id, DT_FLOAT);
  double result = 0.0;
  if (value) {
    QWORD bits = LoadBE64(value);
    std::memcpy(&result, &bits, 8);
  }
  return result;
}

ZIVOZAZOR_IN_LINE char *DAZOMessage::GetVariableStr(DWORD id, char *buffer, DWORD size) {
  if (buffer && size == 0) return nullptr;
  auto value = static_cast<const BYTE *>(Get(id, DT_STRING));
  if (!value) {
    if (buffer) buffer[0] = 0;
    return buffer;
  }
  DWORD units = LoadBE32(value) / 2;
  const BYTE *text = value + 4;
  size_t room = size;
  if (!buffer) {
    room = zivozazor::detail::Utf16BEToUtf8Length(text, units) + 1;
    buffer = static_cast<char *>(std::malloc(room));
    if (!buffer) return nullptr;
  }
  size_t written = zivozazor::detail::Utf16BEToUtf8(text, units, buffer, room - 1);
  buffer[written] = 0;
  return buffer;
}

ZIVOZAZOR_IN_LINE DWORD DAZOMessage::GetVariableBinary(DWORD id, BYTE *buffer, DWORD size) {
  auto value = static_cast<const BYTE *>(Get(id, DT_BINARY));
  if (!value) return 0;
  DWORD length = LoadBE32(value);
  if (buffer) std::memcpy(buffer, value + 4, length < size ? length : size);
  return length;
}

ZIVOZAZOR_IN_LINE DWORD DAZOMessage::GetVariableInt32Array(DWORD id, DWORD count, DWORD *buffer) {
  auto value = static_cast<const BYTE *>(Get(id, DT_BINARY));
  if (!value) return 0;
  DWORD length = LoadBE32(value);
  QWORD room = QWORD{count} * 4;
  size_t copied = static_cast<size_t>(length < room ? length : room);
  if (buffer) {
    for (size_t i = 0; i < copied / 4; i++) buffer[i] = LoadBE32(value + 4 + 4 * i);
    // A trailing partial element is copied, unconverted.
    std::memcpy(reinterpret_cast<BYTE *>(buffer) + copied / 4 * 4, value + 4 + copied / 4 * 4, copied % 4);
  }
  return length / 4;
}
