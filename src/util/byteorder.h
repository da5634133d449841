// Loads and stores of fixed-order integers at any address (wire data, digest blocks, cipher blocks), and
// the 32-bit rotation the digests use. memcpy keeps unaligned access defined; compilers turn it into
// single moves and byte swaps.
#ifndef ZIVOZAZOR_SRC_UTIL_BYTEORDER_H
#define ZIVOZAZOR_SRC_UTIL_BYTEORDER_H

#include <zivozazor/types.h>

#include <cstring>

namespace zivozazor::detail {

inline WORD LoadBE16(const void *p) {
  BYTE b[2];
  std::memcpy(b, p, 2);
  return static_cast<WORD>((b[0] << 8) | b[1]);
}

inline DWORD LoadBE32(const void *p) {
  BYTE b[4];
  std::memcpy(b, p, 4);
  return (DWORD{b[0]} << 24) | (DWORD{b[1]} << 16) | (DWORD{b[2]} << 8) | DWORD{b[3]};
}

inline QWORD LoadBE64(const void *p) {
  return (QWORD{LoadBE32(p)} << 32) | LoadBE32(static_cast<const BYTE *>(p) + 4);
}

inline DWORD LoadLE32(const void *p) {
  BYTE b[4];
  std::memcpy(b, p, 4);
  return DWORD{b[0]} | (DWORD{b[1]} << 8) | (DWORD{b[2]} << 16) | (DWORD{b[3]} << 24);
}

inline void StoreBE16(void *p, WORD v) {
  BYTE b[2] = {static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
  std::memcpy(p, b, 2);
}

inline void StoreBE32(void *p, DWORD v) {
  BYTE b[4] = {static_cast<BYTE>(v >> 24), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8),
               static_cast<BYTE>(v)};
  std::memcpy(p, b, 4);
}

inline void StoreBE64(void *p, QWORD v) {
  StoreBE32(p, static_cast<DWORD>(v >> 32));
  StoreBE32(static_cast<BYTE *>(p) + 4, static_cast<DWORD>(v));
}

inline DWORD RotateLeft32(DWORD v, int s) { return (v << s) | (v >> (32 - s)); }

}  // namespace zivozazor::detail

#endif
