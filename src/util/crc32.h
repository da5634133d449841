// The two CRC-32 engines behind CalculateCRC32, reachable on their own so that each can be checked on any
// machine. Both work on the inner register (the complement of the public CRC value).
#ifndef ZIVOZAZOR_UTIL_CRC32_H
#define ZIVOZAZOR_UTIL_CRC32_H

#include <cstddef>
#include <cstdint>

#include <zivozazor/types.h>

namespace zivozazor::detail {

// Sixteen bytes per step through constant tables; any length, any alignment.
uint32_t Crc32Tables(const BYTE *data, size_t size, uint32_t reg);

// True when the processor can run Crc32Fold (carry-less multiply and SSE4.1).
bool Crc32FoldAvailable();

// Carry-less multiplication folding; size must be a multiple of 16 and at least 64. Call only when
// Crc32FoldAvailable() is true.
uint32_t Crc32Fold(const BYTE *data, size_t size, uint32_t reg);
// Crc32Fold that also copies the size bytes to copy, which must not overlap data.
uint32_t Crc32FoldCopy(BYTE *copy, const BYTE *data, size_t size, uint32_t reg);

// CalculateCRC32(data, size, crc) while copying the size bytes to copy (not overlapping data), in one pass
// over data: for a caller that needs both, the copy costs only its stores.
uint32_t CopyWithCrc32(BYTE *copy, const BYTE *data, size_t size, uint32_t crc);

}  // namespace zivozazor::detail

#endif  // ZIVOZAZOR_UTIL_CRC32_H
