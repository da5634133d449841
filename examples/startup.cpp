// Start-up of a program of the suite: crash handler, log, configuration, crypto.
#include <zivozazor/zivozazor.h>

#include <csignal>

// This program's message catalogue, handed to the log before qvlog_open. (The other way, exporting it as
// qvlog_message_text, needs a program linked with -rdynamic; with neither, qvlog_open warns once and every
// record reads "Unable to find message text".)
static const char *MessageText(DWORD messageId) {
  switch (messageId) {
    case 1: return "Agent started, version %1\r\n";
    case 2: return "Agent crashed: %1 (%2) at %3, report %4, dump %5\r\n";
    default: return nullptr;
  }
}

static volatile std::sig_atomic_t reopenLog = 0;
static void OnHangUp(int) { reopenLog = 1; }  // logrotate has renamed the file: only note it here

int main() {
  // 1. The crash handler first, so that a crash in any later step leaves a report, a core and a record.
  SetExceptionHandler(SEHServiceExceptionHandler, SEHServiceExceptionDataWriter, "/var/tmp", "agent", 2, 0, 0);
  // 2. The log, rotated at 4 MiB into agent.log.0 ... agent.log.4.
  qvlog_set_rotation_policy(4 * 1024 * 1024, 4);
  qvlog_set_message_catalogue(MessageText);
  if (!qvlog_open("/var/log/agent.log", 0, nullptr)) return 1;
  std::signal(SIGHUP, OnHangUp);
  qvlog_write(1, EVENTLOG_INFORMATION_TYPE, "s", "1.0");
  // 3. The configuration, then 4. InitCryptoLib with the allowed ciphers, before threads encrypt.
  for (int round = 0; round < 1; ++round) {  // the program's main loop
    if (reopenLog) {
      reopenLog = 0;
      qvlog_reopen();
    }
  }
  qvlog_close();
  return 0;
}
