// Failed allocations: one rule for the whole library.
//
//  1. Every allocation is checked. When one fails, the operation fails as its contract says (null, FALSE,
//     0, an empty value, a result code); it never crashes and never writes through null. Objects the
//     operation was given stay as they were before the call.
//  2. A block that grows goes through GrowArray, which keeps the old block when the new one cannot be
//     had, so nothing already stored is lost.
//  3. Sizes are computed in size_t through CheckedArrayBytes: a count times an element size that would
//     wrap fails like an allocation.
//  4. Blocks handed to callers come from malloc (callers free them); objects from new (std::nothrow).
//     Code that uses standard containers catches std::bad_alloc in the function that uses them and fails
//     by rule 1: nothing throws out of the library.
//
// Failures are tested in a child process under an address-space limit (setrlimit RLIMIT_AS).
#ifndef ZIVOZAZOR_SRC_PLATFORM_MEMORY_H
#define ZIVOZAZOR_SRC_PLATFORM_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace zivozazor::detail {

// count * size in *bytes; false when the product does not fit a size_t.
inline bool CheckedArrayBytes(size_t count, size_t size, size_t *bytes) {
  if (size != 0 && count > SIZE_MAX / size) return false;
  *bytes = count * size;
  return true;
}

// A malloc block for count elements of T (at least one byte), or null.
template <class T>
T *AllocArray(size_t count) {
  size_t bytes;
  if (!CheckedArrayBytes(count, sizeof(T), &bytes)) return nullptr;
  return static_cast<T *>(std::malloc(bytes != 0 ? bytes : 1));
}

// A zeroed malloc block for count elements of T (at least one), or null.
template <class T>
T *AllocZeroedArray(size_t count) {
  return static_cast<T *>(std::calloc(count != 0 ? count : 1, sizeof(T)));
}

// Resizes *array (a malloc block or null) to count elements of T. On failure *array is untouched and
// still owned by the caller.
template <class T>
bool GrowArray(T **array, size_t count) {
  size_t bytes;
  if (!CheckedArrayBytes(count, sizeof(T), &bytes)) return false;
  void *grown = std::realloc(*array, bytes != 0 ? bytes : 1);
  if (grown == nullptr) return false;
  *array = static_cast<T *>(grown);
  return true;
}

}  // namespace zivozazor::detail

#endif  // ZIVOZAZOR_SRC_PLATFORM_MEMORY_H
