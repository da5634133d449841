/*
 * Grows a message's slot array by realloc while keeping the 64-byte bucket table that sits behind
 * the pointers. On the first growth it zeroes the table; later growths move it from behind the old
 * capacity to behind the new one.
 */
#include "protocol/message_slots.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/memory.h"

namespace zivozazor::detail {

bool GrowSlots(DAZO_VARIABLE ***variables, DWORD *capacity, QWORD wanted) {
  size_t bytes;
  // The cap keeps the count within the DWORD capacity, and the last test keeps the bucket bytes
  // added next from overflowing size_t.
  if (wanted > 0xFFFFFFFF ||
      !CheckedArrayBytes(static_cast<size_t>(wanted), sizeof(DAZO_VARIABLE *), &bytes) ||
      bytes > SIZE_MAX - kIdBuckets) {
    return false;
  }
  void *grown = std::realloc(*variables, bytes + kIdBuckets);
  if (grown == nullptr) return false;
  auto slots = static_cast<DAZO_VARIABLE **>(grown);
  const DWORD now = static_cast<DWORD>(wanted);
  if (*capacity == 0) {
    std::memset(BucketsOf(slots, now), 0, kIdBuckets);
  } else {
    // The regions can overlap, hence memmove: growing from 4 to 8 slots moves bytes 32–95 to
    // 64–127.
    std::memmove(BucketsOf(slots, now), BucketsOf(slots, *capacity), kIdBuckets);
  }
  *variables = slots;
  *capacity = now;
  return true;
}

}  // namespace zivozazor::detail
