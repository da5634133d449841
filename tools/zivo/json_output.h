// Messages and codes as JSON. Every string written is plain ASCII, so the output reads the same under any
// locale and no byte of it can be an invalid UTF-8 sequence.
#ifndef ZIVO_JSON_OUTPUT_H
#define ZIVO_JSON_OUTPUT_H

#include <zivozazor/types.h>

#include <cstddef>
#include <string>

namespace zivo {

// One line (no newline) describing the whole message of size bytes (header included, size >= 16) that
// starts at offset of the stream, read with protocol version. withHex adds its bytes as a "hex" field.
std::string MessageJson(const BYTE *message, size_t size, QWORD offset, int version, bool withHex);

// One line for what could not be read at offset; message (size bytes) is what was read of it, or null.
std::string FaultJson(QWORD offset, const std::string &fault, const BYTE *message, size_t size, bool withHex);

// {"code":1,"hex":"0x0001","name":"CMD_LOGIN"}
std::string CodeJson(WORD code);

// A JSON string of big-endian UTF-16 text (count units at units): pairs joined, a lone surrogate as
// U+FFFD, and everything beyond printable ASCII escaped.
void AppendJsonUtf16(std::string *out, const BYTE *units, size_t count);

// A JSON string of ASCII text (names the library gives); other bytes are escaped as they are.
void AppendJsonAscii(std::string *out, const char *text);

// The shortest form of d that reads back as d, or the strings "NaN", "Infinity", "-Infinity".
void AppendJsonDouble(std::string *out, double d);

// A 64-bit unsigned integer as a number when every JSON reader holds it exactly (up to 2^53 - 1),
// otherwise as a decimal string.
void AppendJsonUint64(std::string *out, QWORD value);

}  // namespace zivo

#endif
