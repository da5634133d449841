// zivozazor: util subsystem.
#ifndef ZIVOZAZOR_UTIL_H
#define ZIVOZAZOR_UTIL_H

#include <zivozazor/types.h>

class DAZOMessage;

// ---- Hex, address and code-page conversions ----
// (end of Hex, address and code-page conversions)

// ---- String utilities ----
// (end of String utilities)

// ---- Encodings and hashes ----
// (end of Encodings and hashes)

// ---- XML helpers ----
// (end of XML helpers)

// ---- Geographic location ----
// (end of Geographic location)

// ---- UUIDs ----
// (end of UUIDs)

#endif  // ZIVOZAZOR_UTIL_H
