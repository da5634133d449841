/// \file
/// \brief zivozazor: text and data utilities.
///
/// Conversions, string helpers, encodings and digests, XML attribute helpers, geographic locations and
/// UUID text. Everything here is safe from several threads on different buffers; GeoLocation objects
/// are plain values. Nothing here is async-signal-safe.
#ifndef ZIVOZAZOR_UTIL_H
#define ZIVOZAZOR_UTIL_H

#include <zivozazor/types.h>

#include <uuid/uuid.h>

class DAZOMessage;

/// \name Hex, address and code-page conversions
/// IPv4 addresses are DWORDs in host byte order, first octet of the dotted form in the top byte. The
/// functions keep no state (IpToStr's own buffer is per thread) and may be called from any thread.
///@{


/// Number of left shifts until mask is 0: the prefix length of a contiguous net mask, 0 for 0.
ZIVOZAZOR_API int BitsInMask(DWORD mask);

/// Writes "a.b.c.d" (at most 16 bytes) into buffer, or, when buffer is null, into a buffer owned by the
/// calling thread that the thread's next such call overwrites. Returns the buffer used.
ZIVOZAZOR_API char *IpToStr(DWORD ip, char *buffer);

/// Writes the 6 bytes of mac as "00:1A:2B:3C:4D:5E" into buffer, which holds at least 18 bytes. Returns buffer.
ZIVOZAZOR_API char *MACToStr(const BYTE *mac, char *buffer);

/// Writes size bytes as upper-case hexadecimal pairs and a terminator into str (2 * size + 1 bytes).
/// Returns str.
ZIVOZAZOR_API char *BinToStr(const BYTE *data, DWORD size, char *str);

/// Zeroes size bytes of data, then decodes hexadecimal pairs of str into it; a character that is not a
/// hexadecimal digit counts as 0 and an odd last digit is the high nibble. Returns the bytes decoded.
ZIVOZAZOR_API DWORD StrToBin(const char *str, BYTE *data, DWORD size);

/// A malloc'ed copy of size bytes of data (never null for size 0: a one-byte block); the caller frees it.
ZIVOZAZOR_API void *qv_memdup(const void *data, DWORD size);

/// Exchanges the contents of two blocks of size bytes; the blocks must not overlap.
ZIVOZAZOR_API void qv_memswap(void *block1, void *block2, DWORD size);

/// UTF-8 text to UTF-16. The process code page is UTF-8. Each conversion converts the whole text into a
/// malloc'ed, terminated block sized for the result, which the caller frees. Ill-formed UTF-8 bytes
/// become U+FFFD each; lone surrogates become '?'. Combining sequences are kept as they are.
/// \return the new block; null for a null src or when memory runs out.
ZIVOZAZOR_API WCHAR *WideStringFromMBString(const char *src);
/// The same as WideStringFromMBString.
ZIVOZAZOR_API WCHAR *WideStringFromUTF8String(const char *src);
/// UTF-16 text to UTF-8 (the process code page), with the contract of WideStringFromMBString.
ZIVOZAZOR_API char *MBStringFromWideString(const WCHAR *src);
/// The same as MBStringFromWideString.
ZIVOZAZOR_API char *UTF8StringFromWideString(const WCHAR *src);
///@}

/// \name String utilities
/// Plain functions over zero-terminated UTF-8 text. None keeps state or locks; all are safe on different
/// buffers from several threads. Text arguments must not be null unless a contract says otherwise.
///@{


/// One row of a code table for CodeToText; a table ends with a row whose text is null.
struct CODE_TEXT_ENTRY {
  int code;          ///< The code the row names.
  const char *text;  ///< Its text; null ends the table.
};

/// Wildcard match of the whole string: '*' is any run, '?' one byte. No backtracking: a '*' takes the
/// string up to the last non-overlapping occurrence of the literal that follows it. matchCase FALSE folds
/// ASCII letters only. "*?" needs at least one more byte, "*??" two. FALSE when either text is null.
ZIVOZAZOR_API BOOL MatchString(const char *pattern, const char *string, BOOL matchCase);

/// TRUE when the POSIX extended expression matches anywhere in string, letters folded unless matchCase. The
/// C library's extensions `\w \W \s \S \b \B \` \'` are read; texts are UTF-8 in a UTF-8 locale, bytes
/// otherwise. Every expression is compiled within a 1 MB budget and matched in time linear in the text.
/// FALSE when either text is null, when the expression does not compile, and for what cannot be bounded so,
/// refused without matching: a backreference (\1 to \9), the word-edge anchors \< and \>, a repetition
/// count above 1000 or nested counts whose product is above 1000 ("(a{100}){20}"), groups nested more than
/// 64 deep, and an expression too large for the budget (some 80,000 literals).
ZIVOZAZOR_API BOOL RegexpMatch(const char *string, const char *expression, BOOL matchCase);

/// Removes leading and trailing spaces and tabs in place; nothing else is stripped. Null is ignored.
ZIVOZAZOR_API void StrStrip(char *str);

/// Removes leading and trailing ASCII white space (space, `\t \n \v \f \r`) in place; bytes above 127 are
/// never white space. Null is ignored.
ZIVOZAZOR_API void Trim(char *str);

/// Removes one trailing "\n", then one trailing "\r", in place. Null is ignored.
ZIVOZAZOR_API void RemoveTrailingCRLF(char *str);

/// Skips spaces and tabs, copies the next word into buffer (which must hold it) and terminates it.
/// Returns the position in line of the byte that ended the word: a blank or the terminator.
ZIVOZAZOR_API const char *ExtractWord(const char *line, char *buffer);

/// Splits source at every separator; *numStrings receives the field count (separators + 1, empty fields
/// included). The array and each field are malloc blocks that the caller frees. A null source, or memory
/// running out, gives null and a count of 0.
ZIVOZAZOR_API char **SplitString(const char *source, char separator, int *numStrings);

/// Number of bytes of str equal to ch, a char value as the platform's char promotes (pass (char)0xE9, not 0xE9).
ZIVOZAZOR_API int NumChars(const char *str, int ch);

/// Replaces every occurrence of subStr by replace in place; replaced text is not scanned again. Changes
/// nothing when subStr is empty or replace is longer than subStr, since the buffer cannot grow.
ZIVOZAZOR_API void TranslateStr(char *str, const char *subStr, const char *replace);

/// Finds the first "name=value" pair of the ';'-separated optString whose name equals option (ASCII case
/// folded, blanks around names and values ignored) and copies at most bufSize - 1 bytes of the value into
/// buffer. TRUE when found; buffer is written only then, and not at all when bufSize < 1.
ZIVOZAZOR_API BOOL ExtractNamedOptionValue(const char *optString, const char *option, char *buffer, int bufSize);

/// The option's value read as a flag: TRUE for "yes" or "true" in any case, FALSE for any other value,
/// defVal when the option is absent.
ZIVOZAZOR_API BOOL ExtractNamedOptionValueAsBool(const char *optString, const char *option, BOOL defVal);

/// The option's value read as a 32-bit strtol number in base 0: defVal when the option is absent or the
/// value has trailing characters; an empty value gives 0.
ZIVOZAZOR_API LONG ExtractNamedOptionValueAsInt(const char *optString, const char *option, LONG defVal);

/// FALSE for an empty name. Plain form: only letters, digits and "_- @()./". Extended form: anything but
/// control bytes 0x01-0x1F and |"'*%#\`;?<>=. Non-ASCII UTF-8 passes the extended form only.
ZIVOZAZOR_API BOOL IsValidObjectName(const char *name, BOOL extendedChars);

/// FALSE for an empty name or one that starts with a digit or ':'; otherwise TRUE when it uses only
/// letters, digits, '_' and ':'.
ZIVOZAZOR_API BOOL IsValidScriptName(const char *name);

/// The text of the first row of table whose code equals code, or defaultText (also for a null table).
ZIVOZAZOR_API const char *CodeToText(int code, CODE_TEXT_ENTRY *table, const char *defaultText);

/// The code of a data-type name (0 "INT", 1 "UINT", 2 "INT64", 3 "UINT64", 4 "STRING", 5 "FLOAT"), ASCII
/// case folded, or -1 when text names none.
ZIVOZAZOR_API int QvDCIDataTypeFromText(const char *text);
///@}

/// \name Encodings and hashes
/// Base64 uses the standard RFC 4648 alphabet with '=' padding; no line breaks are written or accepted.
/// Every function here is stateless and may be called from any thread at any time.
///@{


/// Encodes inlen bytes into out, writing at most outlen characters. It stops as soon as outlen is used up,
/// even inside a group, and then writes no NUL; otherwise a NUL follows the text.
ZIVOZAZOR_API void base64_encode(const char *in, unsigned int inlen, char *out, unsigned int outlen);

/// Encodes into a new malloc'ed, NUL-terminated block stored in *out (release with free); returns the
/// text length. When the length would not fit 32 bits: *out = null, returns 0. Test *out, not the result.
ZIVOZAZOR_API unsigned int base64_encode_alloc(const char *in, unsigned int inlen, char **out);

/// Returns 1 if ch is one of the 64 alphabet characters ('=' is not), else 0.
ZIVOZAZOR_API int isbase64(char ch);

/// Decodes inlen characters into out; *outlen holds the capacity on entry and the bytes stored on return.
/// Returns 1 only if all of the input is valid base64; bytes decoded before an invalid character stay
/// stored and counted. Bytes beyond the capacity are dropped without changing the result.
ZIVOZAZOR_API int base64_decode(const char *in, unsigned int inlen, char *out, unsigned int *outlen);

/// Decodes into a new malloc'ed block stored in *out (release with free; not NUL-terminated) and stores the
/// length in *outlen when outlen is not null. Invalid input: *out = null, returns 0. Test *out.
ZIVOZAZOR_API int base64_decode_alloc(const char *in, unsigned int inlen, char **out, unsigned int *outlen);

/// The checksums and digests carry plain C names, so that programs in other languages can bind to them.
extern "C" {

/// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320). Pass 0 to start; passing the previous result
/// continues a chain, so piecewise calls equal one call over the whole data. Size 0 returns crc unchanged.
ZIVOZAZOR_API DWORD CalculateCRC32(const BYTE *data, DWORD size, DWORD crc);

/// The digests below are the crypto library's. Should it fail to allocate, a digest comes out as zeros (the
/// file digests return 0). Thread-safe.
/// MD5 digest (16 bytes) of size bytes; a size of 0 or less digests empty input.
ZIVOZAZOR_API void CalculateMD5Hash(const BYTE *data, int size, BYTE *hash);

/// SHA-1 digest (20 bytes) of size bytes.
ZIVOZAZOR_API void CalculateSHA1Hash(const BYTE *data, DWORD size, BYTE *hash);

/// Digest of the pattern repeated to fullSize rounded up to a multiple of 64 bytes (password-to-key
/// expansion). fullSize <= 0, patternSize <= 0 or a null pattern give the digest of empty input.
ZIVOZAZOR_API void MD5HashForPattern(const BYTE *pattern, int patternSize, int fullSize, BYTE *hash);
/// MD5HashForPattern with SHA-1 (a 20-byte digest).
ZIVOZAZOR_API void SHA1HashForPattern(const BYTE *pattern, int patternSize, int fullSize, BYTE *hash);

/// MD5 digest (16 bytes) of a whole file read in 4 KiB chunks.
/// \return 1, or 0 (output untouched) when the file cannot be opened or reading it fails (a directory, an
/// I/O error).
ZIVOZAZOR_API int CalculateFileMD5Hash(const char *fileName, BYTE *hash);
/// SHA-1 digest (20 bytes) of a whole file, with the results of CalculateFileMD5Hash.
ZIVOZAZOR_API int CalculateFileSHA1Hash(const char *fileName, BYTE *hash);
/// CRC-32 (as CalculateCRC32 from 0) of a whole file, with the results of CalculateFileMD5Hash.
ZIVOZAZOR_API int CalculateFileCRC32(const char *fileName, DWORD *result);

}  // extern "C"
///@}

/// \name XML helpers
///@{

/// Escapes the first length bytes of str (-1: up to its terminator; an earlier zero byte ends it too) for
/// XML text or attribute values: & < > " ' become entities and every byte below 0x20 becomes "&\#xHH;".
/// Other bytes, UTF-8 sequences included, pass unchanged. Length 0 or below -1 gives "". str must not be
/// null. Returns a new block from malloc; the caller frees it. Null when memory runs out.
ZIVOZAZOR_API char *EscapeStringForXML(const char *str, int length);


/// Value of the first attribute of an Expat attribute list (name, value, ..., null) whose name equals name,
/// ASCII letter case ignored; null when there is none or either argument is null. The text stays the list's.
ZIVOZAZOR_API const char *XMLGetAttr(const char **attributes, const char *name);

/// The attribute read as the 32-bit strtol does, base 0 (trailing text ignored); defaultValue when absent.
ZIVOZAZOR_API int XMLGetAttrInt(const char **attributes, const char *name, int defaultValue);

/// The attribute read as the 32-bit strtoul does, base 0 ("-1" gives 4294967295); defaultValue when absent.
ZIVOZAZOR_API DWORD XMLGetAttrDWORD(const char **attributes, const char *name, DWORD defaultValue);

/// A value that is wholly a number (strtol, base 0; "" counts as 0) is true when non-zero; any other text
/// is true only for "yes" or "true", ASCII case ignored ("on" is false). defaultValue when absent.
ZIVOZAZOR_API bool XMLGetAttrBoolean(const char **attributes, const char *name, bool defaultValue);
///@}

/// \name Geographic location
///@{

/// A point on the earth: a caller's type code and decimal degrees (north and east positive), with both
/// coordinates also kept as degree-minute-second text such as "N 51° 30' 26.400"" (the degree sign is
/// UTF-8). A value object: copies are plain; nothing is locked.
class ZIVOZAZOR_API GeoLocation {
 public:
  /// Type 0 at 0, 0; valid.
  GeoLocation();
  /// Stores the values as given, without a range check; always valid.
  GeoLocation(int type, double lat, double lon);
  /// Parses decimal degrees ("-0.1275", "5e1") or degree-minute-second text ("N 51° 30' 26.4"", "S 33 52",
  /// "51°30'26.4"S"); the degree sign may be UTF-8 or the Latin-1 byte 0xB0, and a text without a
  /// hemisphere letter must be decimal; a text whose value is not finite fails. The longitude is parsed
  /// only when the latitude parsed. Invalid when either fails; a coordinate that failed or was not parsed
  /// is 0. An empty text is 0. Null is "".
  GeoLocation(int type, const char *lat, const char *lon);
  /// Reads the VID_GEO_* variables; a missing one gives 0. Always valid.
  explicit GeoLocation(DAZOMessage &msg);

  /// Sets the VID_GEO_* variables of msg; the type travels as its low 16 bits.
  void fillMessage(DAZOMessage &msg) const;

  int getType() const { return type; }            ///< The caller's type code.
  double getLatitude() const { return latitude; }    ///< Decimal degrees, north positive.
  double getLongitude() const { return longitude; }  ///< Decimal degrees, east positive.
  /// The latitude text, owned by the object: hemisphere letter, degrees, minutes and seconds to the
  /// thousandth, or "<invalid>" for a value outside -180 .. 180 (also for the latitude) or not a number.
  const char *getLatitudeAsString() const { return latitudeText; }
  /// The longitude text, as getLatitudeAsString.
  const char *getLongitudeAsString() const { return longitudeText; }
  /// False only when a text given to the text constructor failed to parse.
  bool isValid() const { return valid; }

 private:
  void formatTexts();

  int type;
  double latitude;
  double longitude;
  char latitudeText[20];
  char longitudeText[20];
  bool valid;
};
///@}

/// \name UUIDs
/// uuid_t, uuid_generate, uuid_clear, uuid_compare, uuid_is_null and uuid_parse are libuuid's own; a
/// program that calls them links libuuid as well (the CMake package and pkg-config file bring it).
/// uuid_compare orders the 16 bytes as unsigned values; test only its sign, since libuuid returns the
/// difference of the first unequal node bytes rather than -1 or 1.
///@{


/// Writes uuid as 36 lowercase characters in the 8-4-4-4-12 pattern and a terminator into buffer, which
/// must hold at least 37 bytes; returns buffer. Thread-safe. Exported undecorated, as libuuid's names are.
extern "C" ZIVOZAZOR_API char *uuid_to_string(const uuid_t uuid, char *buffer);
///@}

#endif  // ZIVOZAZOR_UTIL_H
