// Shared types of the zivozazor runtime: fixed-width integers, booleans, 16-bit text units and the
// export macro. Every public header includes this one.
#ifndef ZIVOZAZOR_TYPES_H
#define ZIVOZAZOR_TYPES_H

#include <cstddef>
#include <cstdint>

// Public functions and classes carry ZIVOZAZOR_API; everything else in the shared object is hidden.
#if defined(_WIN32)
#if defined(ZIVOZAZOR_BUILDING)
#define ZIVOZAZOR_API __declspec(dllexport)
#else
#define ZIVOZAZOR_API __declspec(dllimport)
#endif
#else
#define ZIVOZAZOR_API __attribute__((visibility("default")))
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint64_t QWORD;
typedef int32_t LONG;
typedef int64_t INT64;
typedef int32_t BOOL;

// One UCS-2/UTF-16 code unit; never wchar_t, which is 32 bits on Linux.
typedef char16_t WCHAR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#endif  // ZIVOZAZOR_TYPES_H
