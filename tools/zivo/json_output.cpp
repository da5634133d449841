/*
 * Builds the one-line JSON objects of decode --json. MessageJson writes the header (offset, code,
 * name, size, and for unencrypted messages flags, id and count), then the body by message kind,
 * then the hex if asked. FaultJson writes an object for a message that could not be read, with as
 * much header as there are bytes. Keys go through AppendKey, which picks the comma from the last
 * character written, and every string is escaped to plain ASCII, so no object contains a newline.
 */
#include "json_output.h"

#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <toolkit.h>

#include "hexdump.h"
#include "wire_reader.h"

namespace zivo {
namespace {

using zivozazor::toolkit::LoadBE16;
using zivozazor::toolkit::LoadBE32;
using zivozazor::toolkit::LoadBE64;
constexpr size_t kHeaderSize = zivozazor::toolkit::kWireHeaderSize;
// 2^53 - 1 is the largest integer that every larger one a double cannot hold exactly lies above;
// values above it are written as strings by AppendJsonUint64.
constexpr QWORD kLargestExactInteger = (QWORD{1} << 53) - 1;

void AppendNumber(std::string *out, QWORD value) {
  // 24 bytes hold the 20 digits of the largest 64-bit value and the terminator.
  char text[24];
  out->append(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%" PRIu64, value)));
}

void AppendEscapedUnit(std::string *out, unsigned unit) {
  char text[8];
  out->append(text, static_cast<size_t>(std::snprintf(text, sizeof text, "\\u%04x", unit)));
}

// One character of a JSON string: the short escapes JSON has, \u escapes for every other character
// outside printable ASCII (a surrogate pair beyond the basic plane).
void AppendJsonChar(std::string *out, char32_t c) {
  switch (c) {
    case '"': *out += "\\\""; return;
    case '\\': *out += "\\\\"; return;
    case '\b': *out += "\\b"; return;
    case '\f': *out += "\\f"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) {
    *out += static_cast<char>(c);
  } else if (c < 0x10000) {
    AppendEscapedUnit(out, static_cast<unsigned>(c));
  } else {
    char32_t v = c - 0x10000;
    AppendEscapedUnit(out, static_cast<unsigned>(0xD800 + (v >> 10)));
    AppendEscapedUnit(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
  }
}

// Base64 of size bytes as a JSON string; an allocation failure leaves the field an empty string rather than
// losing the rest of the object.
void AppendJsonBase64(std::string *out, const BYTE *bytes, size_t size) {
  char *text = nullptr;
  // base64_encode_alloc takes an unsigned length, so a larger size is not encoded and leaves the
  // same empty string as a failed allocation.
  if (size <= 0xFFFFFFFFu)
    base64_encode_alloc(reinterpret_cast<const char *>(bytes), static_cast<unsigned>(size), &text);
  *out += '"';
  if (text != nullptr) *out += text;
  *out += '"';
  std::free(text);
}

void AppendKey(std::string *out, const char *key) {
  // Expects out to be non-empty; every object and array here is opened before its first key.
  if (out->back() != '{' && out->back() != '[') *out += ',';
  *out += '"';
  *out += key;
  *out += "\":";
}

void AppendHeader(std::string *out, const BYTE *m, size_t size, QWORD offset) {
  AppendKey(out, "offset");
  AppendNumber(out, offset);
  WORD code = LoadBE16(m);
  AppendKey(out, "code");
  AppendNumber(out, code);
  char name[64];
  AppendKey(out, "name");
  AppendJsonAscii(out, CodeName(code, name));
  AppendKey(out, "size");
  AppendNumber(out, size);
  if (KindOf(m) == MessageKind::kEncrypted) return;  // the rest of this header is cipher text
  WORD flags = LoadBE16(m + 2);
  AppendKey(out, "flags");
  AppendNumber(out, flags);
  AppendKey(out, "flag_names");
  *out += '[';
  // Bits that are set but have no entry in kFlagNames show only in the numeric flags.
  for (const FlagName &f : kFlagNames) {
    if (!(flags & f.bit)) continue;
    if (out->back() != '[') *out += ',';
    AppendJsonAscii(out, f.name);
  }
  *out += ']';
  AppendKey(out, "id");
  // id and count are big-endian words at offsets 8 and 12 of the header.
  AppendNumber(out, LoadBE32(m + 8));
  AppendKey(out, "count");
  AppendNumber(out, LoadBE32(m + 12));
}

void AppendValue(std::string *out, const zivozazor::toolkit::WireRecord &r) {
  switch (r.type) {
    case DT_INT32: AppendNumber(out, LoadBE32(r.data)); break;
    case DT_INT16: AppendNumber(out, LoadBE16(r.data)); break;
    case DT_INT64: AppendJsonUint64(out, LoadBE64(r.data)); break;
    case DT_FLOAT: {
      QWORD bits = LoadBE64(r.data);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      AppendJsonDouble(out, d);
      break;
    }
    // dataLength / 2 UTF-16 units are read, so an odd trailing byte is dropped.
    case DT_STRING: AppendJsonUtf16(out, r.data, r.dataLength / 2); break;
    default: AppendJsonBase64(out, r.data, r.dataLength); break;  // binary, and the carried bytes of other types
  }
}

void AppendVariables(std::string *out, const BYTE *m, size_t size, int version) {
  // The walker gets the declared count; records_present then shows how many were actually read, so
  // a reader can compare the two.
  zivozazor::toolkit::RecordWalker walker(m, static_cast<DWORD>(size), LoadBE32(m + 12), version);
  zivozazor::toolkit::WireRecord record;
  AppendKey(out, "variables");
  *out += '[';
  while (walker.Next(&record)) {
    if (out->back() != '[') *out += ',';
    *out += "{\"id\":";
    AppendNumber(out, record.id);
    AppendKey(out, "type");
    const char *typeName = zivozazor::toolkit::DataTypeName(record.type);
    char unknown[16];
    // An unnamed type prints as "type" and its number, such as "type200".
    if (typeName == nullptr) std::snprintf(unknown, sizeof unknown, "type%u", record.type), typeName = unknown;
    AppendJsonAscii(out, typeName);
    AppendKey(out, "value");
    AppendValue(out, record);
    *out += '}';
  }
  *out += ']';
  AppendKey(out, "records_present");
  AppendNumber(out, walker.RecordsRead());
}

// The same words the text form prints, so that both forms diagnose a message alike.
void AppendFault(std::string *out, const BYTE *m, size_t size, int version) {
  std::string fault = BodyFault(m, size, version);
  if (fault.empty()) return;
  AppendKey(out, "error");
  AppendJsonAscii(out, fault.c_str());
}

// A sealed envelope shows what its clear fields say; a chained one only its padding count.
void AppendSealedOrPadding(std::string *out, const BYTE *m, size_t size) {
  SealedFields sealed;
  if (!ReadSealedFields(m, size, &sealed)) {
    AppendKey(out, "padding");
    AppendNumber(out, m[2]);
    return;
  }
  AppendKey(out, "sealed_by");
  AppendJsonAscii(out, sealed.sealer);
  AppendKey(out, "counter");
  AppendNumber(out, sealed.counter);
  AppendKey(out, "tag");
  *out += '"' + HexText(sealed.tag, 16) + '"';
}

void AppendBody(std::string *out, const BYTE *m, size_t size, int version) {
  switch (KindOf(m)) {
    case MessageKind::kStructured:
      AppendKey(out, "kind");
      *out += "\"structured\"";
      AppendVariables(out, m, size, version);
      AppendFault(out, m, size, version);
      break;
    case MessageKind::kBinary:
      AppendKey(out, "kind");
      *out += "\"binary\"";
      AppendKey(out, "payload");
      // The reader has checked that count fits the size; the bound keeps that true for any caller.
      AppendJsonBase64(out, m + kHeaderSize, std::min<size_t>(LoadBE32(m + 12), size - kHeaderSize));
      break;
    case MessageKind::kControl:
      AppendKey(out, "kind");
      *out += "\"control\"";
      AppendKey(out, "control_data");
      // For a control message, the header's count word is itself the data shown.
      AppendNumber(out, LoadBE32(m + 12));
      break;
    case MessageKind::kEncrypted:
      AppendKey(out, "kind");
      *out += "\"encrypted\"";
      AppendSealedOrPadding(out, m, size);
      AppendFault(out, m, size, version);
      break;
  }
}

void AppendHex(std::string *out, const BYTE *m, size_t size) {
  AppendKey(out, "hex");
  *out += '"' + HexText(m, size) + '"';
}

}  // namespace

std::string MessageJson(const BYTE *message, size_t size, QWORD offset, int version, bool withHex) {
  std::string out = "{";
  AppendHeader(&out, message, size, offset);
  AppendBody(&out, message, size, version);
  if (withHex) AppendHex(&out, message, size);
  out += '}';
  return out;
}

std::string FaultJson(QWORD offset, const std::string &fault, const BYTE *message, size_t size, bool withHex) {
  std::string out = "{";
  // The header is read only when a whole header is present; otherwise the object carries just the
  // offset before the error.
  if (message != nullptr && size >= kHeaderSize) {
    AppendHeader(&out, message, size, offset);
  } else {
    AppendKey(&out, "offset");
    AppendNumber(&out, offset);
  }
  AppendKey(&out, "error");
  AppendJsonAscii(&out, fault.c_str());
  // The hex shows whatever bytes there are, even fewer than a header.
  if (withHex && message != nullptr) AppendHex(&out, message, size);
  out += '}';
  return out;
}

std::string CodeJson(WORD code) {
  char hex[8], name[64];
  // The hex form is uppercase and zero-padded: code 131 gives "0x0083", while "code" holds 131.
  std::snprintf(hex, sizeof hex, "0x%04X", code);
  std::string out = "{\"code\":";
  AppendNumber(&out, code);
  out += ",\"hex\":\"";
  out += hex;
  out += "\",\"name\":";
  AppendJsonAscii(&out, CodeName(code, name));
  out += '}';
  return out;
}

void AppendJsonUtf16(std::string *out, const BYTE *units, size_t count) {
  *out += '"';
  for (size_t i = 0; i < count;) {
    char32_t c = zivozazor::toolkit::NextCodePoint(units, count, &i);
    AppendJsonChar(out, c >= 0xD800 && c <= 0xDFFF ? 0xFFFD : c);
  }
  *out += '"';
}

void AppendJsonAscii(std::string *out, const char *text) {
  *out += '"';
  for (const char *p = text; *p != '\0'; p++) AppendJsonChar(out, static_cast<unsigned char>(*p));
  *out += '"';
}

void AppendJsonDouble(std::string *out, double d) {
  if (std::isnan(d)) {
    *out += "\"NaN\"";
    return;
  }
  if (std::isinf(d)) {
    *out += d > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  char text[32];
  // The first precision whose text reads back equal is kept: 0.1 stops at "%.1g" with "0.1", while
  // 1.0/3 needs more digits; by 17 every finite double reads back equal.
  for (int precision = 1; precision <= 17; precision++) {
    std::snprintf(text, sizeof text, "%.*g", precision, d);
    if (std::strtod(text, nullptr) == d) break;
  }
  *out += text;
}

void AppendJsonUint64(std::string *out, QWORD value) {
  // 2^53 - 1 stays a number; 9007199254740992 (2^53) is written as the string "9007199254740992".
  if (value <= kLargestExactInteger) {
    AppendNumber(out, value);
    return;
  }
  *out += '"';
  AppendNumber(out, value);
  *out += '"';
}

}  // namespace zivo
