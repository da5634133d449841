/// \file
/// \brief Shared types of the zivozazor runtime: fixed-width integers, booleans, 16-bit text units and the
/// export macro.
///
/// Every public header includes this one. The names are those the suite's interfaces were written with;
/// each is a plain typedef of a fixed-width type, so that record layouts are the same on every platform.
#ifndef ZIVOZAZOR_TYPES_H
#define ZIVOZAZOR_TYPES_H

#include <cstddef>
#include <cstdint>

/// Public functions and classes carry ZIVOZAZOR_API; everything else in the shared object is hidden.
#if defined(_WIN32)
#if defined(ZIVOZAZOR_BUILDING)
#define ZIVOZAZOR_API __declspec(dllexport)
#else
#define ZIVOZAZOR_API __declspec(dllimport)
#endif
#else
#define ZIVOZAZOR_API __attribute__((visibility("default")))
#endif

typedef uint8_t BYTE;    ///< An unsigned 8-bit byte.
typedef uint16_t WORD;   ///< An unsigned 16-bit integer.
typedef uint32_t DWORD;  ///< An unsigned 32-bit integer; also an IPv4 address and a message identifier.
typedef uint64_t QWORD;  ///< An unsigned 64-bit integer.
typedef int32_t LONG;    ///< A signed 32-bit integer, whatever the width of the platform's long.
typedef int64_t INT64;   ///< A signed 64-bit integer.
typedef int32_t BOOL;    ///< A 32-bit truth value: 0 is false (FALSE), anything else true (TRUE is 1).

/// One UCS-2/UTF-16 code unit; never wchar_t, which is 32 bits on Linux.
typedef char16_t WCHAR;

#ifndef TRUE
#define TRUE 1  ///< The BOOL true value the library returns.
#endif
#ifndef FALSE
#define FALSE 0  ///< The BOOL false value.
#endif

#endif  // ZIVOZAZOR_TYPES_H
