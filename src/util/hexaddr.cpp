#include <zivozazor/util.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Anything that is not a hexadecimal digit decodes as 0: stored texts are decoded leniently, not rejected.
BYTE HexNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<BYTE>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<BYTE>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<BYTE>(c - 'a' + 10);
  return 0;
}

void WriteHexPair(BYTE b, char *out) {
  out[0] = kHexDigits[b >> 4];
  out[1] = kHexDigits[b & 0x0F];
}

}  // namespace

int BitsInMask(DWORD mask) {
  int bits = 0;
  for (; mask != 0; mask <<= 1) ++bits;
  return bits;
}

char *IpToStr(DWORD ip, char *buffer) {
  // One buffer per thread: a buffer shared by all threads would let concurrent callers corrupt each
  // other's texts.
  thread_local char threadBuffer[32];
  if (buffer == nullptr) buffer = threadBuffer;
  snprintf(buffer, 32, "%u.%u.%u.%u", static_cast<unsigned>(ip >> 24), static_cast<unsigned>((ip >> 16) & 0xFF),
           static_cast<unsigned>((ip >> 8) & 0xFF), static_cast<unsigned>(ip & 0xFF));
  return buffer;
}

char *MACToStr(const BYTE *mac, char *buffer) {
  for (int i = 0; i < 6; ++i) {
    WriteHexPair(mac[i], buffer + i * 3);
    buffer[i * 3 + 2] = ':';
  }
  buffer[17] = 0;
  return buffer;
}

char *BinToStr(const BYTE *data, DWORD size, char *str) {
  for (DWORD i = 0; i < size; ++i) WriteHexPair(data[i], str + 2 * static_cast<size_t>(i));
  str[2 * static_cast<size_t>(size)] = 0;
  return str;
}

DWORD StrToBin(const char *str, BYTE *data, DWORD size) {
  if (size > 0) memset(data, 0, size);
  if (str == nullptr) return 0;
  DWORD i = 0;
  while (i < size && *str != 0) {
    BYTE high = HexNibble(*str++);
    BYTE low = HexNibble(*str);  // the terminator gives 0, and the loop then stops on it
    if (*str != 0) ++str;
    data[i++] = static_cast<BYTE>(high << 4 | low);
  }
  return i;
}

void *qv_memdup(const void *data, DWORD size) {
  // malloc(0) may answer null, which callers would take for failure.
  void *block = malloc(size > 0 ? size : 1);
  if (block != nullptr && size > 0) memcpy(block, data, size);
  return block;
}

void qv_memswap(void *block1, void *block2, DWORD size) {
  // A fixed scratch area swapped piece by piece cannot fail, unlike a scratch block of size bytes.
  BYTE scratch[256];
  auto *a = static_cast<BYTE *>(block1);
  auto *b = static_cast<BYTE *>(block2);
  while (size > 0) {
    DWORD piece = size < sizeof(scratch) ? size : static_cast<DWORD>(sizeof(scratch));
    memcpy(scratch, a, piece);
    memcpy(a, b, piece);
    memcpy(b, scratch, piece);
    a += piece;
    b += piece;
    size -= piece;
  }
}
