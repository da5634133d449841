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
#include <zivozazor/core.h>

// Escapes the first length bytes of str (-1: up to its terminator; an earlier zero byte ends it too) for
// XML text or attribute values: & < > " ' become entities and every byte below 0x20 becomes "&#xHH;".
// Other bytes, UTF-8 sequences included, pass unchanged. Length 0 or below -1 gives "". str must not be
// null. Returns a new block from malloc; the caller frees it.
ZIVOZAZOR_API char *EscapeStringForXML(const char *str, int length);

// Value of the first attribute of an Expat attribute list (name, value, ..., null) whose name equals name,
// ASCII letter case ignored; null when there is none or either argument is null. The text stays the list's.
ZIVOZAZOR_API const char *XMLGetAttr(const char **attributes, const char *name);

// The attribute read as the 32-bit strtol does, base 0 (trailing text ignored); defaultValue when absent.
ZIVOZAZOR_API int XMLGetAttrInt(const char **attributes, const char *name, int defaultValue);

// The attribute read as the 32-bit strtoul does, base 0 ("-1" gives 4294967295); defaultValue when absent.
ZIVOZAZOR_API DWORD XMLGetAttrDWORD(const char **attributes, const char *name, DWORD defaultValue);

// A value that is wholly a number (strtol, base 0; "" counts as 0) is true when non-zero; any other text
// is true only for "yes" or "true", ASCII case ignored ("on" is false). defaultValue when absent.
ZIVOZAZOR_API bool XMLGetAttrBoolean(const char **attributes, const char *name, bool defaultValue);
// (end of XML helpers)

// ---- Geographic location ----
// (end of Geographic location)

// ---- UUIDs ----
// uuid_t, uuid_generate, uuid_clear, uuid_compare, uuid_is_null and uuid_parse are libuuid's own; a
// program that calls them links libuuid as well (pkg-config uuid).
#include <uuid/uuid.h>

// Writes uuid as 36 lowercase characters in the 8-4-4-4-12 pattern and a terminator into buffer, which
// must hold at least 37 bytes; returns buffer. Thread-safe. Exported undecorated, as libuuid's names are.
extern "C" ZIVOZAZOR_API char *uuid_to_string(const uuid_t uuid, char *buffer);
// (end of UUIDs)

#endif  // ZIVOZAZOR_UTIL_H
