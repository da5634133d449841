#include "protocol/message_record.h"

#include <cstdlib>
#include <cstring>

#include "protocol/wire.h"

namespace zivozazor::detail {
namespace {

template <typename T>
T LoadHost(const BYTE *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void StoreHost(BYTE *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Converts the UTF-16 units of a string record; with an odd length the last byte stays as it is.
void UnitsFromWire(BYTE *units, DWORD lengthBytes) {
  for (DWORD i = 0; i < lengthBytes / 2; i++) StoreHost<WORD>(units + 2 * i, LoadBE16(units + 2 * i));
}

void UnitsToWire(BYTE *units, DWORD lengthBytes) {
  for (DWORD i = 0; i < lengthBytes / 2; i++) StoreBE16(units + 2 * i, LoadHost<WORD>(units + 2 * i));
}

}  // namespace

DAZO_VARIABLE *AllocRecord(size_t length, bool zeroed) {
  size_t block = length < sizeof(DAZO_VARIABLE) ? sizeof(DAZO_VARIABLE) : length;
  return static_cast<DAZO_VARIABLE *>(zeroed ? std::calloc(1, block) : std::malloc(block));
}

size_t HostRecordLength(const DAZO_VARIABLE *record) {
  DWORD lengthField = 0;
  if (HasLengthField(record->type)) std::memcpy(&lengthField, &record->data.int32, 4);
  return static_cast<size_t>(RecordLength(record->type, lengthField));
}

void RecordFromWire(BYTE *dst, const BYTE *src, size_t length) {
  std::memcpy(dst, src, length);
  StoreHost<DWORD>(dst, LoadBE32(dst));
  BYTE *value = dst + kRecordHeaderSize;
  switch (dst[4]) {
    case DT_INT16:
      StoreHost<WORD>(dst + 6, LoadBE16(dst + 6));
      break;
    case DT_INT32:
    case DT_BINARY:
      StoreHost<DWORD>(value, LoadBE32(value));
      break;
    case DT_STRING:
      StoreHost<DWORD>(value, LoadBE32(value));
      UnitsFromWire(dst + kLengthFieldEnd, LoadHost<DWORD>(value));
      break;
    case DT_INT64:
    case DT_FLOAT:
      StoreHost<QWORD>(value, LoadBE64(value));
      break;
  }
}

void RecordToWire(BYTE *dst, const DAZO_VARIABLE *src, size_t length) {
  std::memcpy(dst, src, length);
  StoreBE32(dst, LoadHost<DWORD>(dst));
  BYTE *value = dst + kRecordHeaderSize;
  switch (dst[4]) {
    case DT_INT16:
      StoreBE16(dst + 6, LoadHost<WORD>(dst + 6));
      break;
    case DT_INT32:
    case DT_BINARY:
      StoreBE32(value, LoadHost<DWORD>(value));
      break;
    case DT_STRING:
      UnitsToWire(dst + kLengthFieldEnd, LoadHost<DWORD>(value));
      StoreBE32(value, LoadHost<DWORD>(value));
      break;
    case DT_INT64:
    case DT_FLOAT:
      StoreBE64(value, LoadHost<QWORD>(value));
      break;
  }
}

}  // namespace zivozazor::detail
