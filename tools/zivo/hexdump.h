// Bytes shown as hexdump -C shows them, so that both can be compared line for line.
#ifndef ZIVO_HEXDUMP_H
#define ZIVO_HEXDUMP_H

#include <zivozazor/types.h>

#include <cstddef>
#include <string>

namespace zivo {

// The canonical dump of size bytes that stand at offset start of a stream: lines of an 8-digit hex
// offset, 16 bytes in two groups of 8 and their printable ASCII between bars; a run of lines equal to the
// one before as a single "*"; a last line with the offset just past the end.
std::string HexDump(const BYTE *bytes, size_t size, QWORD start);

// size bytes as lowercase hexadecimal pairs without separators.
std::string HexText(const BYTE *bytes, size_t size);

}  // namespace zivo

#endif
