// A log that rotates by size, under the crash handler. The program installs the crash handler (reports
// and core files would go to its own directory), opens a log rotated at 4 KiB with three old files kept,
// writes enough records to rotate it a few times, then plays logrotate: it renames the file and sends
// itself SIGHUP, whose handler only sets a flag; the program's loop then reopens the log by its name.
#include <zivozazor/zivozazor.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

// The message catalogue, handed to the log before it opens (the program exports nothing).
static const char *MessageText(DWORD messageId) {
  switch (messageId) {
    case 1: return "Polled %1 of node %2: %3 octets\r\n";
    case 2: return "Log reopened after rotation by another program\r\n";
    case 3: return "Crashed: %1 (%2) at %3, report %4, dump %5\r\n";
    default: return nullptr;
  }
}

namespace {

volatile std::sig_atomic_t g_reopen = 0;
void OnHangUp(int) { g_reopen = 1; }  // a signal handler may not log: it only notes the request

// Prints the files of dir in name order with their sizes, and removes them when asked.
int ShowFiles(const std::string &dir, bool remove) {
  dirent **names = nullptr;
  int count = scandir(dir.c_str(), &names, nullptr, alphasort);
  int files = 0;
  for (int i = 0; i < count; ++i) {
    std::string path = dir + "/" + names[i]->d_name;
    struct stat info;
    if (names[i]->d_name[0] != '.' && stat(path.c_str(), &info) == 0) {
      if (remove) {
        unlink(path.c_str());
      } else {
        printf("  %s  %lld bytes\n", names[i]->d_name, static_cast<long long>(info.st_size));
      }
      ++files;
    }
    free(names[i]);
  }
  free(names);
  return files;
}

// The last line of a file, without its line end.
std::string LastLine(const std::string &path) {
  std::string last;
  if (FILE *file = fopen(path.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof line, file) != nullptr) last = line;
    fclose(file);
  }
  if (!last.empty() && last.back() == '\n') last.pop_back();
  return last;
}

}  // namespace

int main() {
  char dir[] = "/tmp/logging_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string log = std::string(dir) + "/agent.log";

  // 1. The crash handler first: a crash from here on leaves a report, a core file and record 3.
  SetExceptionHandler(SEHServiceExceptionHandler, SEHServiceExceptionDataWriter, dir, "agent", 3, 0, 0);
  // 2. The log: rotated at 4 KiB into agent.log.0 ... agent.log.3.
  qvlog_set_rotation_policy(4096, 3);
  qvlog_set_message_catalogue(MessageText);
  if (!qvlog_open(log.c_str(), 0, nullptr)) return 1;
  std::signal(SIGHUP, OnHangUp);

  for (int i = 0; i < 400; ++i) {
    qvlog_write(1, EVENTLOG_INFORMATION_TYPE, "sad", "ifInOctets", 0x0A000001 + (i % 16), i * 1500);
  }

  // logrotate's way: rename the file, then tell the program.
  rename(log.c_str(), (log + ".moved").c_str());
  raise(SIGHUP);
  for (int round = 0; round < 3; ++round) {  // the program's main loop
    if (g_reopen) {
      g_reopen = 0;
      if (qvlog_reopen()) qvlog_write(2, EVENTLOG_INFORMATION_TYPE, "");
    }
  }
  qvlog_close();

  printf("files in the log directory:\n");
  int files = ShowFiles(dir, false);
  bool rotated = access((log + ".0").c_str(), F_OK) == 0 && access((log + ".3").c_str(), F_OK) == 0;
  bool reopened = access(log.c_str(), F_OK) == 0 && access((log + ".moved").c_str(), F_OK) == 0;
  // The record's text comes from the catalogue: without it the line would read "Unable to find message text".
  std::string last = LastLine(log);
  bool texts = last.find("] Log reopened after rotation by another program") != std::string::npos;
  printf("last record: %s\n", last.c_str());
  printf("rotated: %s, reopened after SIGHUP: %s\n", rotated ? "yes" : "no", reopened ? "yes" : "no");
  ShowFiles(dir, true);
  rmdir(dir);
  return files > 0 && rotated && reopened && texts ? 0 : 1;
}
