/*
 * Turns bytes into the text of hexdump -C and into plain hex. HexDump walks the input 16 bytes at
 * a time, prints one "*" for each run of full lines equal to the line before, and passes every
 * other line to AppendLine, which builds it in a stack buffer. HexDump and HexText share one
 * lowercase digit table.
 */
#include "hexdump.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace zivo {
namespace {

const char kDigits[] = "0123456789abcdef";

void AppendLine(std::string *out, const BYTE *line, size_t length, QWORD offset) {
  char text[80];
  size_t n = static_cast<size_t>(std::snprintf(text, sizeof text, "%08" PRIx64 " ", offset));
  for (size_t i = 0; i < 16; i++) {
    if (i == 8) text[n++] = ' ';
    text[n++] = ' ';
    // A short last line is padded with spaces, so its ASCII column starts where those of full
    // lines do.
    text[n++] = i < length ? kDigits[line[i] >> 4] : ' ';
    text[n++] = i < length ? kDigits[line[i] & 15] : ' ';
  }
  text[n++] = ' ';
  text[n++] = ' ';
  text[n++] = '|';
  for (size_t i = 0; i < length; i++) text[n++] = line[i] >= 0x20 && line[i] < 0x7F ? static_cast<char>(line[i]) : '.';
  text[n++] = '|';
  text[n++] = '\n';
  out->append(text, n);
}

}  // namespace

std::string HexDump(const BYTE *bytes, size_t size, QWORD start) {
  std::string out;
  bool squeezing = false;
  for (size_t at = 0; at < size; at += 16) {
    size_t length = size - at < 16 ? size - at : 16;
    // Only whole lines repeat; the last, shorter line is always shown.
    if (at > 0 && length == 16 && std::memcmp(bytes + at, bytes + at - 16, 16) == 0) {
      // The "*" is written once per run; a differing line resets squeezing, so a later run gets
      // its own "*".
      if (!squeezing) out += "*\n";
      squeezing = true;
      continue;
    }
    squeezing = false;
    AppendLine(&out, bytes + at, length, start + at);
  }
  char end[20];
  // The closing offset is start + size: 20 bytes at offset 0 end with "00000014".
  out.append(end, static_cast<size_t>(std::snprintf(end, sizeof end, "%08" PRIx64 "\n", start + size)));
  return out;
}

std::string HexText(const BYTE *bytes, size_t size) {
  std::string out(2 * size, '0');
  for (size_t i = 0; i < size; i++) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace zivo
