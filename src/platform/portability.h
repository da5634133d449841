// Internals of the portability layer, split out so that tests can drive them with their own inputs.
#ifndef ZIVOZAZOR_SRC_PLATFORM_PORTABILITY_H
#define ZIVOZAZOR_SRC_PLATFORM_PORTABILITY_H

#include <zivozazor/types.h>

namespace zivozazor::detail {

// Reads up to expectedSize bytes of the open descriptor fd into a malloc'ed block with a terminating zero,
// stopping early at end of file; stores the bytes read through size. Null when a read fails.
BYTE *ReadOpenFile(int fd, QWORD expectedSize, DWORD *size);

// Why LoadRegularFile gave no contents.
enum class FileRefusal { kNone, kCannotOpen, kTooLarge };

// The whole of the regular file at path, as LoadFile gives it, when it holds at most maxSize bytes (and
// less than 4 GiB). Otherwise null, with the reason in *refusal: kCannotOpen when the file cannot be
// opened or read or is no regular file (a FIFO, a device, a directory), kTooLarge when it is too large.
// The open does not wait for a writer, so a FIFO is refused at once instead of holding the caller.
BYTE *LoadRegularFile(const char *path, QWORD maxSize, DWORD *size, FileRefusal *refusal);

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
