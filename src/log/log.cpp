// The process-wide log writer.
#include <zivozazor/log.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <ctime>

#include "log/log_format.h"
#include "log/log_writer.h"
#include "platform/clock.h"
#include "platform/logsys.h"
#include "platform/safe_format.h"
#include "platform/sync.h"

namespace zivozazor::detail {
namespace {

constexpr DWORD kOpenBit = 0x80000000;
// The file name is kept whole, so that rotation and reopening act on exactly the file that was opened.
// Its rotated copies add ".9" at most, and the system names no path of PATH_MAX bytes or more: a longer
// name is refused, as its copies could not be made and rotation would empty the file it could not move.
constexpr size_t kMaxNameLength = PATH_MAX - 1 - 2;
constexpr size_t kCopyNameSize = kMaxNameLength + 3;
constexpr size_t kIdentSize = 260;
// Room before a record's text for "[stamp] ": a stamp is 20 bytes until the year 10000.
constexpr size_t kStampRoom = 40;

struct LogState {
  std::atomic<DWORD> flags{0};
  // True from a successful file-mode qvlog_open to qvlog_close: rotation and reopening work only then.
  std::atomic<bool> fileMode{false};
  MessageTextFunction catalogue = nullptr;
  // The program's own, from qvlog_set_message_catalogue: it wins over the look-up of qvlog_open.
  MessageTextFunction registered = nullptr;
  char name[kMaxNameLength + 1] = {};
  char ident[kIdentSize] = {};
  std::atomic<int> maxSize{4194304};
  std::atomic<int> historyDepth{4};
  // The lock exists for the whole process, so a rotation racing a close never uses a destroyed one.
  Mutex lock;
  // Under lock: the file, the bytes it holds as far as this writer knows, and the last stamp made.
  int fd = -1;
  QWORD size = 0;
  time_t stampTime = -1;
  char stamp[kStampRoom] = {};
  size_t stampLength = 0;
};

LogState &State() {
  static LogState state;
  return state;
}

bool IsOpen(const LogState &s) { return (s.flags.load(std::memory_order_acquire) & kOpenBit) != 0; }

void SetOpen(LogState &s, bool open) {
  if (open) {
    s.flags.fetch_or(kOpenBit, std::memory_order_release);
  } else {
    s.flags.fetch_and(~kOpenBit, std::memory_order_release);
  }
}

// "[dd-Mon-yyyy hh:mm:ss]" of now, made once per second. Under the lock.
void RefreshStamp(LogState &s) {
  time_t now = time(nullptr);
  if (now == s.stampTime) return;
  char text[kStampRoom];
  FormatLogStamp(now, text, sizeof text);
  s.stampLength = SafeFormat(s.stamp, sizeof s.stamp, "[%s]", text);
  s.stampTime = now;
}

// Writes a whole line to the file and counts it. Under the lock.
void WriteLine(LogState &s, const char *line, size_t len) {
  if (s.fd < 0) return;
  if (WriteAll(s.fd, line, len)) s.size += len;
}

void WriteMarker(LogState &s, const char *format) {
  RefreshStamp(s);
  char line[96];
  size_t len = SafeFormat(line, sizeof line, format, s.stamp);
  WriteLine(s, line, len);
}

// Opens the named file into s.fd. Under the lock (or before any thread can log).
bool OpenFile(LogState &s, bool truncate) {
  s.fd = OpenLogFile(s.name, truncate);
  if (s.fd < 0) return false;
  s.size = OpenFileSize(s.fd);
  return true;
}

// Steps 3 to 7 of a rotation. Under the lock.
bool RotateLocked(LogState &s) {
  // The open mark stays set while the files move: writers test it before they wait for the lock, and
  // one that found the log closed for that moment would drop its record. Only a failed reopening
  // below closes the log.
  if (s.fd >= 0) {
    CloseFile(s.fd);
    s.fd = -1;
  }
  int depth = s.historyDepth.load(std::memory_order_relaxed);
  char from[kCopyNameSize];
  char to[kCopyNameSize];
  for (int k = 9; k >= depth; --k) {
    SafeFormat(from, sizeof from, "%s.%d", s.name, k);
    RemoveFile(from);
  }
  for (int k = depth - 1; k >= 0; --k) {
    SafeFormat(from, sizeof from, "%s.%d", s.name, k);
    SafeFormat(to, sizeof to, "%s.%d", s.name, k + 1);
    RenameFile(from, to);
  }
  SafeFormat(to, sizeof to, "%s.0", s.name);
  RenameFile(s.name, to);
  if (!OpenFile(s, true)) {
    SetOpen(s, false);
    return false;
  }
  SetOpen(s, true);
  WriteMarker(s, "%s Log file truncated.\n");
  return true;
}

// Takes the writer's lock: without limit, or for the crash handler at most waitMs. A thread that crashed
// (or waits at the crash lock) while holding it never gives it back, and the handler must not wait for ever.
bool TakeLock(Mutex &lock, DWORD waitMs) {
  if (waitMs == kWaitInfinite) {
    lock.lock();
    return true;
  }
  constexpr DWORD kPollMs = 10;
  for (DWORD waited = 0; !lock.tryLock(); waited += kPollMs) {
    if (waited >= waitMs) return false;
    SleepMs(kPollMs);
  }
  return true;
}

// The file writer: record is the text at offset kStampRoom of its block, the bytes before it are free.
void WriteFileRecordLocked(LogState &s, char *block, size_t textLength) {
  RefreshStamp(s);
  char *line = block + kStampRoom - s.stampLength - 1;
  memcpy(line, s.stamp, s.stampLength);
  line[s.stampLength] = ' ';
  size_t lineLength = s.stampLength + 1 + textLength;
  WriteLine(s, line, lineLength);
  if (s.flags.load(std::memory_order_relaxed) & QVLOG_ECHO_CONSOLE) {
    fwrite(line, 1, lineLength, stdout);
    fflush(stdout);
  }
  QWORD maxSize = static_cast<QWORD>(s.maxSize.load(std::memory_order_relaxed));
  // The count decides cheaply; the file's own size confirms, since another program may have emptied it.
  if (maxSize != 0 && s.fd >= 0 && s.size >= maxSize) {
    s.size = OpenFileSize(s.fd);
    if (s.size >= maxSize) RotateLocked(s);
  }
}

void WriteFileRecord(LogState &s, char *block, size_t textLength, DWORD lockWaitMs) {
  if (!TakeLock(s.lock, lockWaitMs)) return;
  WriteFileRecordLocked(s, block, textLength);
  s.lock.unlock();
}

// Event-log mode echoes without the lock, as the system log itself takes reports concurrently.
void EchoEventRecord(const char *text) {
  char stamp[kStampRoom];
  FormatLogStamp(time(nullptr), stamp, sizeof stamp);
  printf("[%s] %s", stamp, text);
  fflush(stdout);
}

// Sends a finished record (its text at offset kStampRoom of block) to the file or the system log, and
// releases the block.
void EmitRecord(LogState &s, WORD type, char *block, size_t length, DWORD lockWaitMs) {
  DWORD flags = s.flags.load(std::memory_order_relaxed);
  if (!(flags & QVLOG_EVENT_LOG)) {
    WriteFileRecord(s, block, length, lockWaitMs);
  } else {
    char *text = block + kStampRoom;
    if (flags & QVLOG_ECHO_CONSOLE) EchoEventRecord(text);
    text[length - 1] = 0;  // the system log takes the line without its end
    SystemLogWrite(type == EVENT_TYPE_DEBUG ? EVENTLOG_INFORMATION_TYPE : type, text);
  }
  free(block);
}

// Without a catalogue every record reads "Unable to find message text", and a program linked without
// -rdynamic gets there silently; one record and one line on stderr say why at the moment it happens.
// No '%' in it: it passes through the marker substitution.
constexpr char kNoCatalogueText[] =
    "No message catalogue: records will read 'Unable to find message text'. Hand the log the program's "
    "catalogue with qvlog_set_message_catalogue before qvlog_open, or export qvlog_message_text from the "
    "program (link with -rdynamic) or from the module that qvlog_open names";

void WarnNoCatalogue(LogState &s) {
  fprintf(stderr, "zivozazor: %s\n", kNoCatalogueText);
  LogArguments none;
  size_t length = 0;
  char *block = FormatLogRecord(kNoCatalogueText, 0, none, kStampRoom, &length);
  if (block != nullptr) EmitRecord(s, EVENTLOG_WARNING_TYPE, block, length, kWaitInfinite);
}

bool OpenEventLog(LogState &s, const char *name) {
  SafeCopy(s.ident, sizeof s.ident, name);
  SystemLogOpen(s.ident);
  SetOpen(s, true);
  return true;
}

bool OpenFileLog(LogState &s, const char *name) {
  MutexLock hold(s.lock);
  CloseFile(s.fd);  // a second open without a close must not leak the first file
  s.fd = -1;
  if (strlen(name) > kMaxNameLength) {
    s.fileMode.store(false);
    return false;
  }
  SafeCopy(s.name, sizeof s.name, name);
  s.fd = OpenLogFile(s.name, false);
  if (s.fd >= 0) {
    s.size = OpenFileSize(s.fd);
    SetOpen(s, true);
    s.fileMode.store(true);
    WriteMarker(s, "\n%s Log file opened\n");
  }
  return IsOpen(s);
}

}  // namespace

void WriteLogRecord(DWORD messageId, WORD type, const char *format, va_list list, DWORD lockWaitMs) {
  LogState &s = State();
  if (!IsOpen(s)) return;
  LogArguments args;
  bool built = BuildLogArguments(format, list, &args);
  if (!built) return;
  size_t length = 0;
  char *block = FormatLogRecord(s.catalogue != nullptr ? s.catalogue(messageId) : nullptr, messageId, args,
                                kStampRoom, &length);
  if (block == nullptr) return;
  EmitRecord(s, type, block, length, lockWaitMs);
}

void WriteCrashLogRecord(DWORD messageId, WORD type, const char *format, ...) {
  va_list list;
  va_start(list, format);
  WriteLogRecord(messageId, type, format, list, kCrashLogLockWaitMs);
  va_end(list);
}

}  // namespace zivozazor::detail

using namespace zivozazor::detail;

void qvlog_set_message_catalogue(QVLOG_MESSAGE_CATALOGUE catalogue) {
  LogState &s = State();
  s.registered = catalogue;
  // An open log takes it at once, so that the order of the two calls does not matter.
  if (catalogue != nullptr) s.catalogue = catalogue;
}

BOOL qvlog_open(const char *name, DWORD flags, const char *messageModule) {
  LogState &s = State();
  s.flags.store(flags & ~kOpenBit);
  s.catalogue = s.registered != nullptr ? s.registered : FindMessageCatalogue(messageModule);
  if (name == nullptr) return FALSE;
  bool open = (flags & QVLOG_EVENT_LOG) ? OpenEventLog(s, name) : OpenFileLog(s, name);
  if (open && s.catalogue == nullptr) WarnNoCatalogue(s);
  return open ? TRUE : FALSE;
}

void qvlog_close() {
  LogState &s = State();
  if (!IsOpen(s) && !s.fileMode.load()) return;
  if (s.flags.load() & QVLOG_EVENT_LOG) {
    SystemLogClose();
    SetOpen(s, false);
    return;
  }
  MutexLock hold(s.lock);
  CloseFile(s.fd);
  s.fd = -1;
  s.fileMode.store(false);
  SetOpen(s, false);
}

void qvlog_write(DWORD messageId, WORD type, const char *format, ...) {
  va_list list;
  va_start(list, format);
  WriteLogRecord(messageId, type, format, list, kWaitInfinite);
  va_end(list);
}

BOOL qvlog_rotate() {
  LogState &s = State();
  if ((s.flags.load() & QVLOG_EVENT_LOG) || !s.fileMode.load()) return FALSE;
  MutexLock hold(s.lock);
  if (!s.fileMode.load()) return FALSE;
  return RotateLocked(s) ? TRUE : FALSE;
}

BOOL qvlog_set_rotation_policy(int maxSize, int historyDepth) {
  if ((maxSize != 0 && maxSize < 1024) || historyDepth < 0 || historyDepth > 9) return FALSE;
  LogState &s = State();
  s.maxSize.store(maxSize, std::memory_order_relaxed);
  s.historyDepth.store(historyDepth, std::memory_order_relaxed);
  return TRUE;
}

BOOL qvlog_reopen() {
  LogState &s = State();
  if ((s.flags.load() & QVLOG_EVENT_LOG) || !s.fileMode.load()) return FALSE;
  MutexLock hold(s.lock);
  if (!s.fileMode.load()) return FALSE;
  int fd = OpenLogFile(s.name, false);
  if (fd < 0) return FALSE;
  CloseFile(s.fd);
  s.fd = fd;
  s.size = OpenFileSize(fd);
  SetOpen(s, true);
  WriteMarker(s, "\n%s Log file opened\n");
  return TRUE;
}
