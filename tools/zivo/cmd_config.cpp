// zivo config: loads configuration files and directories into one tree and prints it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <zivozazor/config.h>

#include "commands.h"

namespace {

// Keys before the first section header go here, as they do for programs that load by template.
const char *const kDefaultSection = ".default";

}  // namespace

int CmdConfig(int argc, char **argv) {
  const char *section = nullptr;
  int paths = 0;
  // Options may stand anywhere; "--" ends them. Paths are collected in place, in their order.
  bool optionsDone = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!optionsDone && arg[0] == '-' && arg[1] != '\0') {
      if (std::strcmp(arg, "--") == 0) {
        optionsDone = true;
      } else if (std::strcmp(arg, "--section") == 0) {
        if (i + 1 >= argc) return UsageError("config: --section needs a name");
        section = argv[++i];
      } else {
        return UsageError("config: unknown option '%s'", arg);
      }
      continue;
    }
    argv[1 + paths++] = argv[i];
  }
  if (paths == 0) return UsageError("config: no file or directory given");

  Config config;
  int status = 0;
  for (int i = 1; i <= paths; i++) {
    const char *path = argv[i];
    int errorsBefore = config.getErrorCount();
    struct stat st;
    bool isDirectory = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    bool ok = isDirectory ? config.loadConfigDirectory(path, kDefaultSection) : config.loadConfig(path, kDefaultSection);
    // Some failures come without a message of the library's (a directory that cannot be listed, an XML
    // file that vanished between look and load); name the path so that the status is never unexplained.
    if (!ok && config.getErrorCount() == errorsBefore) Failure("config: %s: cannot be read", path);
    if (!ok || config.getErrorCount() != errorsBefore) status = 1;
  }
  std::fflush(stderr);

  if (section == nullptr) {
    config.print(stdout);
    return status;
  }
  std::string path = section[0] == '/' ? std::string(section) : "/" + std::string(section);
  const ConfigEntry *entry = config.getEntry(path.c_str());
  if (entry == nullptr) return Failure("config: no entry %s", path.c_str());
  entry->print(stdout, 0);
  return status;
}
