// zivo serve [--port P] [--files DIR] [limits]: a VADE server on loopback until interrupted.
#include "commands.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server.h"
#include "vade_link.h"

namespace {

// Written only by RequestStop and read through the pointer that CmdServe passes to RunServer;
// being atomic lets the handler and the server loop share it without a data race.
std::atomic<bool> g_stop{false};

// The handler only sets the flag; all stopping work is left to the code that reads g_stop.
void RequestStop(int) { g_stop = true; }

// The bounds of the limit options: a day for a time, and what a thread per connection allows.
const unsigned long kMaxOptionMs = 86400000;
const unsigned long kMaxConnectionsOption = 65536;
// Unlike the other limits, --max-rows accepts 0 as its low bound (see ParseOptions).
const unsigned long kMaxRowsOption = 10000000;

// Only the options given on the command line change these fields, so each limit that is not given
// keeps ServerLimits' own default; a null files means no --files was given, the folder check is
// skipped and RunServer receives null.
struct ServeOptions {
  unsigned short port = zivo::kDefaultPort;
  const char *files = nullptr;
  zivo::ServerLimits limits;
};

// A limit option's value into *value; false when text is not a number within [low, high].
template <typename T>
bool SetLimit(const char *text, unsigned long low, unsigned long high, T *value) {
  // The number is range-checked as unsigned long before it is narrowed to T, and *value is left
  // untouched when parsing fails.
  unsigned long number;
  if (!ParseDecimal(text, low, high, &number)) return false;
  *value = static_cast<T>(number);
  return true;
}

// 0, or the exit status of a usage error.
int ParseOptions(int argc, char **argv, ServeOptions *options) {
  zivo::ServerLimits &limits = options->limits;
  for (int i = 1; i < argc; i++) {
    const char *name = argv[i];
    // Every option takes the next argument as its value and skips past it. When the option comes
    // last, value is null and its parser refuses it: "serve --port" gives a usage error and exit
    // status 2.
    const char *value = i + 1 < argc ? argv[++i] : nullptr;
    if (std::strcmp(name, "--port") == 0) {
      if (!ParsePortOption(value, &options->port)) return UsageError("serve: --port takes 0 to 65535");
    } else if (std::strcmp(name, "--files") == 0) {
      if (value == nullptr) return UsageError("serve: --files takes a folder");
      options->files = value;
    } else if (std::strcmp(name, "--max-connections") == 0) {
      if (!SetLimit(value, 1, kMaxConnectionsOption, &limits.maxConnections)) {
        return UsageError("serve: --max-connections takes 1 to %lu", kMaxConnectionsOption);
      }
    } else if (std::strcmp(name, "--message-timeout") == 0) {
      if (!SetLimit(value, 1, kMaxOptionMs, &limits.messageTimeoutMs)) {
        return UsageError("serve: --message-timeout takes 1 to %lu milliseconds", kMaxOptionMs);
      }
    } else if (std::strcmp(name, "--stall-timeout") == 0) {
      if (!SetLimit(value, 1, kMaxOptionMs, &limits.stallTimeoutMs)) {
        return UsageError("serve: --stall-timeout takes 1 to %lu milliseconds", kMaxOptionMs);
      }
    } else if (std::strcmp(name, "--max-rows") == 0) {
      // 0 is accepted here, while every other limit starts at 1.
      if (!SetLimit(value, 0, kMaxRowsOption, &limits.maxTableRows)) {
        return UsageError("serve: --max-rows takes 0 to %lu", kMaxRowsOption);
      }
    } else {
      return UsageError("serve: unknown argument '%s'", name);
    }
  }
  // 0 tells CmdServe to go on; any other value is the usage-error status 2 returned by UsageError.
  return 0;
}

}  // namespace

// Port 0 passes, which serve documents as picking a free port; the cast cannot wrap because
// ParseDecimal has already bounded the value to 65535.
bool ParsePortOption(const char *text, unsigned short *port) {
  unsigned long value;
  if (!ParseDecimal(text, 0, 65535, &value)) return false;
  *port = static_cast<unsigned short>(value);
  return true;
}

int CmdServe(int argc, char **argv) {
  ServeOptions options;
  if (int status = ParseOptions(argc, argv, &options)) return status;
  if (options.files != nullptr) {
    // Said now, not when the first client asks for a file.
    struct stat folder;
    // errno is cleared so that it stays 0 after a successful stat of a directory. It is set by a
    // failed stat (a missing path gives ENOENT), or set here to ENOTDIR when the path exists but
    // is not a directory, such as a regular file. Either case exits with status 1 before anything
    // listens.
    errno = 0;
    if (stat(options.files, &folder) == 0 && !S_ISDIR(folder.st_mode)) errno = ENOTDIR;
    if (errno != 0) return Failure("serve: --files: cannot serve '%s': %s", options.files, std::strerror(errno));
  }
  InitCryptoLib(0x1F);
  unsigned short bound = 0;
  // bound receives the port actually bound, which differs from options.port when 0 was asked for;
  // the failure message below shows the port that was requested.
  int fd = zivo::ListenLoopback(options.port, &bound);
  if (fd < 0) return Failure("serve: cannot listen on 127.0.0.1:%u: %s", options.port, std::strerror(errno));
  struct sigaction action;
  // Zeroing leaves sa_mask empty and sa_flags 0, so SA_RESTART is not set: a blocking call
  // interrupted by SIGINT or SIGTERM fails with EINTR instead of being restarted.
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = RequestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The printed port is the bound one, so a user of --port 0 learns it. The flush makes the line
  // visible to a pipe reader before RunServer blocks.
  std::printf("serving VADE on 127.0.0.1:%u\n", bound);
  std::fflush(stdout);
  zivo::RunServer(fd, options.files, options.limits, &g_stop);
  // The listening socket is closed only after RunServer returns, and an interrupted server still
  // exits with status 0.
  close(fd);
  return 0;
}
