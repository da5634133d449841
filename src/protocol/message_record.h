// Host-order variable records and their conversion to and from the wire.
#ifndef ZIVOZAZOR_SRC_PROTOCOL_MESSAGE_RECORD_H
#define ZIVOZAZOR_SRC_PROTOCOL_MESSAGE_RECORD_H

#include <zivozazor/protocol.h>

#include <cstddef>

namespace zivozazor::detail {

// A heap block for a record of length bytes (uninitialised; calloc-like when zeroed is true). Short records
// (a DT_INT16 record is 8 bytes) still get a block of sizeof(DAZO_VARIABLE), so that reading their fields
// through the structure is defined; allocators hand out at least that much for any block anyway.
DAZO_VARIABLE *AllocRecord(size_t length, bool zeroed = false);

// Length in bytes of a host-order record.
size_t HostRecordLength(const DAZO_VARIABLE *record);

// Copies the wire record of length bytes at src into dst (host order, same length).
void RecordFromWire(BYTE *dst, const BYTE *src, size_t length);

// Copies the host record of length bytes at src into dst (wire order, same length).
void RecordToWire(BYTE *dst, const DAZO_VARIABLE *src, size_t length);

}  // namespace zivozazor::detail

#endif
