// The message object's slot array: a pointer to each record in the order the variables were first set,
// then a table of 64 buckets, each holding one more than the first slot (among the first few) whose
// identifier falls in it, 0 for none. A message of few variables finds one by its bucket with a single
// comparison most of the time; one of many has its index. The table is all it costs a message: 64 bytes.
#ifndef ZIVOZAZOR_SRC_PROTOCOL_MESSAGE_SLOTS_H
#define ZIVOZAZOR_SRC_PROTOCOL_MESSAGE_SLOTS_H

#include <zivozazor/protocol.h>

#include <cstddef>

#include "util/byteorder.h"

namespace zivozazor::detail {

constexpr DWORD kSlotNotFound = 0xFFFFFFFF;
constexpr size_t kIdBuckets = 64;
// Up to this many variables a message finds them through the buckets (a slot number fits their byte);
// beyond it through its index.
constexpr DWORD kFewVariables = 32;
static_assert(kFewVariables < 255, "a bucket names a slot in a byte");

// Fibonacci hashing spreads identifiers, consecutive ones above all, over the buckets.
inline unsigned IdBucket(DWORD id) { return static_cast<unsigned>((id * QWORD{0x9E3779B97F4A7C15}) >> 58); }
inline QWORD IdBit(DWORD id) { return QWORD{1} << IdBucket(id); }

inline BYTE *BucketsOf(DAZO_VARIABLE **variables, DWORD capacity) {
  return reinterpret_cast<BYTE *>(variables + capacity);
}

// Grows the array to wanted slots, moving the bucket table up behind the new pointers. False, with nothing
// changed, when the array cannot grow.
bool GrowSlots(DAZO_VARIABLE ***variables, DWORD *capacity, QWORD wanted);

// Puts record, whose identifier is id, into slot, the next free one of an array of capacity slots.
// Returns the identifier's bit for the message's filter of identifiers held.
inline QWORD PlaceRecord(DAZO_VARIABLE **variables, DWORD capacity, DWORD slot, DAZO_VARIABLE *record,
                         DWORD id) {
  variables[slot] = record;
  const unsigned bucket = IdBucket(id);
  BYTE &first = BucketsOf(variables, capacity)[bucket];
  if (first == 0 && slot < kFewVariables) first = static_cast<BYTE>(slot + 1);
  return QWORD{1} << bucket;
}

// The lookup among at most kFewVariables, small enough to sit in every getter. The bucket names the first
// slot that may hold id, whose record a getter reads next anyway; only when other identifiers share the
// bucket does the walk go on. A later variable with the same id shares the bucket, so the first match is
// the first variable.
inline DWORD FindAmongFew(DAZO_VARIABLE *const *variables, DWORD capacity, DWORD count, DWORD id) {
  if (count == 0) return kSlotNotFound;  // the array may not exist yet
  const DWORD first = reinterpret_cast<const BYTE *>(variables + capacity)[IdBucket(id)] - 1u;
  if (first >= count) return kSlotNotFound;
  if (LoadBE32(variables[first]) == id) return first;
  for (DWORD i = first + 1; i < count; i++) {
    if (LoadBE32(variables[i]) == id) return i;
  }
  return kSlotNotFound;
}

}  // namespace zivozazor::detail

#endif
