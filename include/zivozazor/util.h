// zivozazor: util subsystem.
#ifndef ZIVOZAZOR_UTIL_H
#define ZIVOZAZOR_UTIL_H

#include <zivozazor/types.h>

class DAZOMessage;

// ---- Hex, address and code-page conversions ----
// (end of Hex, address and code-page conversions)

// ---- String utilities ----
// Plain functions over zero-terminated UTF-8 text. None keeps state or locks; all are safe on different
// buffers from several threads. Text arguments must not be null unless a contract says otherwise.

// One row of a code table for CodeToText; a table ends with a row whose text is null.
struct CODE_TEXT_ENTRY {
  int code;
  const char *text;
};

// Wildcard match of the whole string: '*' is any run, '?' one byte. No backtracking: a '*' takes the
// string up to the last non-overlapping occurrence of the literal that follows it. matchCase FALSE folds
// ASCII letters only. "*?" needs at least one more byte, "*??" two. FALSE when either text is null.
ZIVOZAZOR_API BOOL MatchString(const char *pattern, const char *string, BOOL matchCase);

// TRUE when the POSIX extended expression matches anywhere in string (REG_ICASE unless matchCase).
// FALSE when the expression does not compile or either text is null.
ZIVOZAZOR_API BOOL RegexpMatch(const char *string, const char *expression, BOOL matchCase);

// Removes leading and trailing spaces and tabs in place; nothing else is stripped. Null is ignored.
ZIVOZAZOR_API void StrStrip(char *str);

// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r) in place; bytes above 127 are
// never white space. Null is ignored.
ZIVOZAZOR_API void Trim(char *str);

// Removes one trailing "\n", then one trailing "\r", in place. Null is ignored.
ZIVOZAZOR_API void RemoveTrailingCRLF(char *str);

// Skips spaces and tabs, copies the next word into buffer (which must hold it) and terminates it.
// Returns the position in line of the byte that ended the word: a blank or the terminator.
ZIVOZAZOR_API const char *ExtractWord(const char *line, char *buffer);

// Splits source at every separator; *numStrings receives the field count (separators + 1, empty fields
// included). The array and each field are malloc blocks that the caller frees.
ZIVOZAZOR_API char **SplitString(const char *source, char separator, int *numStrings);

// Number of bytes of str equal to ch, compared as signed char values (pass (char)0xE9, not 0xE9).
ZIVOZAZOR_API int NumChars(const char *str, int ch);

// Replaces every occurrence of subStr by replace in place; replaced text is not scanned again. Changes
// nothing when subStr is empty or replace is longer than subStr, since the buffer cannot grow.
ZIVOZAZOR_API void TranslateStr(char *str, const char *subStr, const char *replace);

// Finds the first "name=value" pair of the ';'-separated optString whose name equals option (ASCII case
// folded, blanks around names and values ignored) and copies at most bufSize - 1 bytes of the value into
// buffer. TRUE when found; buffer is written only then, and not at all when bufSize < 1.
ZIVOZAZOR_API BOOL ExtractNamedOptionValue(const char *optString, const char *option, char *buffer, int bufSize);

// The option's value read as a flag: TRUE for "yes" or "true" in any case, FALSE for any other value,
// defVal when the option is absent.
ZIVOZAZOR_API BOOL ExtractNamedOptionValueAsBool(const char *optString, const char *option, BOOL defVal);

// The option's value read as a 32-bit strtol number in base 0: defVal when the option is absent or the
// value has trailing characters; an empty value gives 0.
ZIVOZAZOR_API LONG ExtractNamedOptionValueAsInt(const char *optString, const char *option, LONG defVal);

// FALSE for an empty name. Plain form: only letters, digits and "_- @()./". Extended form: anything but
// control bytes 0x01-0x1F and |"'*%#\`;?<>=. Non-ASCII UTF-8 passes the extended form only.
ZIVOZAZOR_API BOOL IsValidObjectName(const char *name, BOOL extendedChars);

// FALSE for an empty name or one that starts with a digit or ':'; otherwise TRUE when it uses only
// letters, digits, '_' and ':'.
ZIVOZAZOR_API BOOL IsValidScriptName(const char *name);

// The text of the first row of table whose code equals code, or defaultText (also for a null table).
ZIVOZAZOR_API const char *CodeToText(int code, CODE_TEXT_ENTRY *table, const char *defaultText);

// The code of a data-type name (0 "INT", 1 "UINT", 2 "INT64", 3 "UINT64", 4 "STRING", 5 "FLOAT"), ASCII
// case folded, or -1 when text names none.
ZIVOZAZOR_API int QvDCIDataTypeFromText(const char *text);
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
