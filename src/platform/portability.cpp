// Clock, error texts and whole-file helpers of the portability layer.
#include <zivozazor/platform.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/portability.h"

namespace {

constexpr size_t kReadPiece = 16384;

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); accept either.
[[maybe_unused]] const char *ErrorTextResult(const char *text, const char *) { return text; }
[[maybe_unused]] const char *ErrorTextResult(int rc, const char *buffer) { return rc == 0 ? buffer : nullptr; }

// The C library answers unknown codes with "Unknown error <n>", which is no text at all for our callers.
bool IsKnownErrorText(const char *text) {
  return text != nullptr && *text != 0 && strncmp(text, "Unknown error", 13) != 0;
}

int OpenForReading(const char *fileName, int extraFlags = 0) {
  int fd;
  do {
    fd = open(fileName, O_RDONLY | O_CLOEXEC | extraFlags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Clears O_NONBLOCK so that reads of a slow file system wait for their data instead of failing.
bool MakeBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return (flags & O_NONBLOCK) == 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

namespace zivozazor::detail {

BYTE *LoadRegularFile(const char *path, QWORD maxSize, DWORD *size, FileRefusal *refusal) {
  *refusal = FileRefusal::kCannotOpen;
  if (path == nullptr) return nullptr;
  // Non-blocking, so that a FIFO without a writer is seen by fstat rather than waited on; no terminal
  // named here may become the process's controlling one.
  int fd = OpenForReading(path, O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  BYTE *block = nullptr;
  DWORD length = 0;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    QWORD fileSize = static_cast<QWORD>(st.st_size);
    if (fileSize > maxSize || fileSize > 0xFFFFFFFFu) {
      *refusal = FileRefusal::kTooLarge;
    } else if (MakeBlocking(fd)) {
      // At most the size taken above is read: a file that grows meanwhile cannot pass the limit.
      block = ReadOpenFile(fd, fileSize, &length);
    }
  }
  close(fd);
  if (block != nullptr) {
    *refusal = FileRefusal::kNone;
    *size = length;
  }
  return block;
}

void CopyFirstLine(const char *text, char *buffer, size_t size) {
  size_t len = strcspn(text, "\r\n");
  if (len > size - 1) len = size - 1;
  memcpy(buffer, text, len);
  buffer[len] = 0;
}

BYTE *ReadOpenFile(int fd, QWORD expectedSize, DWORD *size) {
  auto *block = static_cast<BYTE *>(malloc(static_cast<size_t>(expectedSize) + 1));
  if (block == nullptr) return nullptr;
  size_t done = 0;
  while (done < expectedSize) {
    size_t want = expectedSize - done < kReadPiece ? static_cast<size_t>(expectedSize - done) : kReadPiece;
    ssize_t got = read(fd, block + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      free(block);
      return nullptr;
    }
    if (got == 0) break;  // the file shrank after its size was taken: keep what is there
    done += static_cast<size_t>(got);
  }
  block[done] = 0;
  *size = static_cast<DWORD>(done);
  return block;
}

}  // namespace zivozazor::detail

QWORD GetCurrentTimeMs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<QWORD>(ts.tv_sec) * 1000 + static_cast<QWORD>(ts.tv_nsec) / 1000000;
}

char *GetSystemErrorText(DWORD error, char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  char scratch[256];
  const char *text = ErrorTextResult(strerror_r(static_cast<int>(error), scratch, sizeof(scratch)), scratch);
  if (IsKnownErrorText(text)) {
    zivozazor::detail::CopyFirstLine(text, buffer, size);
  } else {
    snprintf(buffer, size, "MSG 0x%08X - Unable to find message text", static_cast<unsigned>(error));
  }
  return buffer;
}

QWORD FileSize(const char *fileName) {
  struct stat st;
  if (fileName == nullptr || stat(fileName, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<QWORD>(st.st_size);
}

const char *GetCleanFileName(const char *path) {
  if (path == nullptr) return nullptr;
  const char *name = path;
  for (const char *p = path; *p != 0; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  }
  return name;
}

BYTE *LoadFile(const char *fileName, DWORD *fileSize) {
  if (fileName == nullptr) return nullptr;
  int fd = OpenForReading(fileName);
  if (fd < 0) return nullptr;
  struct stat st;
  BYTE *block = nullptr;
  DWORD size = 0;
  // A size that does not fit the DWORD result would be reported wrong; refuse such files.
  if (fstat(fd, &st) == 0 && static_cast<QWORD>(st.st_size) <= 0xFFFFFFFFu) {
    block = zivozazor::detail::ReadOpenFile(fd, static_cast<QWORD>(st.st_size), &size);
  }
  close(fd);
  if (block != nullptr && fileSize != nullptr) *fileSize = size;
  return block;
}
