/*
 * Formats the 16 bytes of a uuid_t as lowercase hex in 8-4-4-4-12 groups into buffer, which needs
 * 37 bytes, and returns buffer.
 */
#include <cstdio>

#include <zivozazor/util.h>

extern "C" char *uuid_to_string(const uuid_t uuid, char *buffer) {
  const unsigned char *b = uuid;
  std::snprintf(buffer, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buffer;
}
