// What the log writer needs of the system: its file, the system log and the modules' message catalogues.
#ifndef ZIVOZAZOR_SRC_PLATFORM_LOGSYS_H
#define ZIVOZAZOR_SRC_PLATFORM_LOGSYS_H

#include <zivozazor/types.h>

#include <cstddef>

namespace zivozazor::detail {

// Opens name for writing, appending (or emptied when truncate), created with mode 0644; -1 on failure.
int OpenLogFile(const char *name, bool truncate);
// Size in bytes of the open file, or 0 when it cannot be read.
QWORD OpenFileSize(int fd);
void CloseFile(int fd);
// Failures are ignored: a file that is not there is simply skipped.
void RemoveFile(const char *name);
void RenameFile(const char *from, const char *to);

// The catalogue function of a module that is already loaded (null name: the main program), or null.
typedef const char *(*MessageTextFunction)(DWORD messageId);
MessageTextFunction FindMessageCatalogue(const char *moduleName);

// syslog(3) with facility LOG_DAEMON; ident must stay valid until SystemLogClose. level is one of the
// event-log types (1 error, 2 warning, anything else information).
void SystemLogOpen(const char *ident);
void SystemLogWrite(int level, const char *text);
void SystemLogClose();

}  // namespace zivozazor::detail

#endif
