// zivo serve [--port P] [--files DIR]: a VADE server on loopback until interrupted.
#include "commands.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vade_link.h"

namespace {

std::atomic<bool> g_stop{false};

void RequestStop(int) { g_stop = true; }

bool ParsePort(const char *text, unsigned short *port) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  char *end;
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != 0 || value > 65535) return false;
  *port = static_cast<unsigned short>(value);
  return true;
}

}  // namespace

bool ParsePortOption(const char *text, unsigned short *port) { return ParsePort(text, port); }

int CmdServe(int argc, char **argv) {
  unsigned short port = zivo::kDefaultPort;
  const char *files = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--port") == 0) {
      if (!ParsePort(i + 1 < argc ? argv[++i] : nullptr, &port)) return UsageError("serve: --port takes 0 to 65535");
    } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      files = argv[++i];
    } else {
      return UsageError("serve: unknown argument '%s'", argv[i]);
    }
  }
  if (files != nullptr) {
    // Said now, not when the first client asks for a file.
    struct stat folder;
    errno = 0;
    if (stat(files, &folder) == 0 && !S_ISDIR(folder.st_mode)) errno = ENOTDIR;
    if (errno != 0) return Failure("serve: --files: cannot serve '%s': %s", files, std::strerror(errno));
  }
  InitCryptoLib(0x1F);
  unsigned short bound = 0;
  int fd = zivo::ListenLoopback(port, &bound);
  if (fd < 0) return Failure("serve: cannot listen on 127.0.0.1:%u: %s", port, std::strerror(errno));
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = RequestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::printf("serving VADE on 127.0.0.1:%u\n", bound);
  std::fflush(stdout);
  zivo::RunServer(fd, files, &g_stop);
  close(fd);
  return 0;
}
