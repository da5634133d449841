// Internals of the portability layer, split out so that tests can drive them with their own inputs.
#ifndef ZIVOZAZOR_SRC_PLATFORM_PORTABILITY_H
#define ZIVOZAZOR_SRC_PLATFORM_PORTABILITY_H

#include <zivozazor/types.h>

namespace zivozazor::detail {

// Reads up to expectedSize bytes of the open descriptor fd into a malloc'ed block with a terminating zero,
// stopping early at end of file; stores the bytes read through size. Null when a read fails.
BYTE *ReadOpenFile(int fd, QWORD expectedSize, DWORD *size);

// Copies at most size - 1 bytes of text (cut at its first CR or LF) into buffer and terminates it.
void CopyFirstLine(const char *text, char *buffer, size_t size);

// Reads PRETTY_NAME from an os-release file into name (unquoted, unescaped, at most size - 1 bytes and a
// terminator). False when the file cannot be read or has no non-empty PRETTY_NAME.
bool ReadPrettyName(const char *osReleasePath, char *name, size_t size);

// Writes "<prettyName> Build <release>" into buffer (at most size - 1 bytes and a terminator), leaving out
// whichever part is null or empty (and " Build " with it). Returns 0, writing nothing, when both are
// missing or size is 0; 1 otherwise.
int FormatDistributionVersion(const char *prettyName, const char *release, char *buffer, size_t size);

}  // namespace zivozazor::detail

#endif
