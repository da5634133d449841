#include "protocol/message_slots.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/memory.h"

namespace zivozazor::detail {

bool GrowSlots(DAZO_VARIABLE ***variables, DWORD *capacity, DWORD count, QWORD wanted) {
  wanted = (wanted + kIdGroup - 1) / kIdGroup * kIdGroup;
  size_t bytes;
  if (wanted > 0xFFFFFFFF ||
      !CheckedArrayBytes(static_cast<size_t>(wanted), sizeof(DAZO_VARIABLE *) + sizeof(DWORD), &bytes) ||
      bytes > SIZE_MAX - kIdBuckets) {
    return false;
  }
  void *grown = std::realloc(*variables, bytes + kIdBuckets);
  if (grown == nullptr) return false;
  auto slots = static_cast<DAZO_VARIABLE **>(grown);
  const DWORD old = *capacity;
  const DWORD now = static_cast<DWORD>(wanted);
  // Each part moves up, the furthest first, so that none lands on a part not yet moved.
  if (old == 0) {
    std::memset(BucketsOf(slots, now), 0, kIdBuckets);
  } else {
    std::memmove(BucketsOf(slots, now), BucketsOf(slots, old), kIdBuckets);
  }
  std::memmove(IdsOf(slots, now), IdsOf(slots, old), sizeof(DWORD) * count);
  *variables = slots;
  *capacity = now;
  return true;
}

// The last group may read identifiers beyond count, still within the array; they are masked out.
DWORD ScanIds(const DWORD *ids, DWORD count, DWORD id) {
#ifdef __SSE2__
  const __m128i key = _mm_set1_epi32(static_cast<int>(id));
  for (DWORD i = 0; i < count; i += kIdGroup) {
    __m128i group = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ids + i));
    unsigned hits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(group, key))));
    if (count - i < kIdGroup) hits &= (1u << (count - i)) - 1;
    if (hits != 0) return i + static_cast<DWORD>(__builtin_ctz(hits));
  }
#else
  for (DWORD i = 0; i < count; i++) {
    if (ids[i] == id) return i;
  }
#endif
  return kSlotNotFound;
}

}  // namespace zivozazor::detail
