// The log writer's system calls (see logsys.h).
#include "platform/logsys.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace zivozazor::detail {

int OpenLogFile(const char *name, bool truncate) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
  int fd = open(name, flags, 0644);
  // O_APPEND on the emptied file too, so another writer appending to it never gets overwritten.
  if (fd >= 0 && truncate) fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

QWORD OpenFileSize(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<QWORD>(st.st_size) : 0;
}

void CloseFile(int fd) {
  if (fd >= 0) close(fd);
}

void RemoveFile(const char *name) { unlink(name); }

void RenameFile(const char *from, const char *to) { rename(from, to); }

MessageTextFunction FindMessageCatalogue(const char *moduleName) {
  // RTLD_NOLOAD: the module must already be loaded; this only takes a reference, which is dropped again
  // at once because the module stays loaded for its owner.
  void *module = moduleName != nullptr ? dlopen(moduleName, RTLD_LAZY | RTLD_NOLOAD) : dlopen(nullptr, RTLD_LAZY);
  if (module == nullptr) return nullptr;
  void *symbol = dlsym(module, "qvlog_message_text");
  dlclose(module);
  return reinterpret_cast<MessageTextFunction>(symbol);
}

void SystemLogOpen(const char *ident) { openlog(ident, LOG_PID, LOG_DAEMON); }

void SystemLogWrite(int level, const char *text) {
  int priority = level == 1 ? LOG_ERR : level == 2 ? LOG_WARNING : LOG_INFO;
  syslog(LOG_DAEMON | priority, "%s", text);
}

void SystemLogClose() { closelog(); }

}  // namespace zivozazor::detail
