// zivozazor: platform and process support.
#ifndef ZIVOZAZOR_PLATFORM_H
#define ZIVOZAZOR_PLATFORM_H

#include <zivozazor/types.h>

// ---- Portability layer ----
// The C library supplies the directory functions (opendir, readdir, closedir, scandir, alphasort),
// getopt/getopt_long with optarg, opterr, optind, optopt, and strtoll, strtoull, wcstoll, wcstoull.
// This library declares none of them again; these includes hand them to callers.
#include <dirent.h>
#include <getopt.h>
#include <stdlib.h>
#include <wchar.h>

// Exported with plain, undecorated (C) names, so that programs in any language can bind to them.
extern "C" {

// Wall-clock milliseconds since 1970-01-01 00:00 UTC; it jumps when the clock is set.
ZIVOZAZOR_API QWORD GetCurrentTimeMs();

// Writes the C library's text for the error code (an errno value), cut at its first CR or LF, or
// "MSG 0x%08X - Unable to find message text" when it has none, into buffer: at most size - 1 bytes and a
// terminator. A size of 0 writes nothing. Returns buffer.
ZIVOZAZOR_API char *GetSystemErrorText(DWORD error, char *buffer, size_t size);

// Size in bytes of the regular file, or 0 when it cannot be found (an empty file also gives 0).
ZIVOZAZOR_API QWORD FileSize(const char *fileName);

// Pointer into path just after its last '/', '\\' or ':'; path itself when it has none, null for null.
ZIVOZAZOR_API const char *GetCleanFileName(const char *path);

// The whole file in a malloc'ed block with one terminating zero byte after the data; the caller frees it.
// Stores the data size through fileSize (when not null) on success only. A file that shrinks while it is
// read gives the shorter contents and size. Null (size untouched) when the file cannot be opened or read,
// or is 4 GiB or larger.
ZIVOZAZOR_API BYTE *LoadFile(const char *fileName, DWORD *fileSize);

// Loads the module by fileName as given (no directory or extension added). On failure returns null and,
// when errorText is not null, writes the loader's reason into it (at most 254 bytes and a terminator).
ZIVOZAZOR_API void *DLOpen(const char *fileName, char *errorText);

// Unloads a module from DLOpen; null is ignored.
ZIVOZAZOR_API void DLClose(void *module);

// Address of the symbol in the module, or null; on failure errorText (when not null, at least 255 bytes)
// receives the reason. A null module is a failure, not a search of the whole process.
ZIVOZAZOR_API void *DLGetSymbolAddr(void *module, const char *symbolName, char *errorText);

// Resident memory of the calling process in bytes, or 0 when it cannot be read.
ZIVOZAZOR_API QWORD GetProcessRSS();

// The crypto library's text for errorCode, as wide text in buffer (at least 256 units, always
// terminated). Returns buffer.
ZIVOZAZOR_API WCHAR *ERR_error_string_W(unsigned long errorCode, WCHAR *buffer);

// Clears buffer and writes "Linux <kernel release>" into it: at most size - 1 bytes and a terminator.
ZIVOZAZOR_API void GetOSVersionString(char *buffer, size_t size);

// Writes the distribution's PRETTY_NAME, " Build " and the kernel release into buffer (at most
// size - 1 bytes and a terminator) and returns 1; returns 0 when neither can be read or size is 0.
ZIVOZAZOR_API int GetWindowsVersionString(char *buffer, size_t size);

}  // extern "C"
// (end of Portability layer)

#endif  // ZIVOZAZOR_PLATFORM_H
