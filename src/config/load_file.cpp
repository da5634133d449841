// Loading by the look of a file, and loading every file of a directory.
#include <zivozazor/config.h>
#include <zivozazor/platform.h>

#include "config/config_internal.h"
#include "platform/portability.h"
#include "util/strings.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int SkipDots(const struct dirent *entry) {
  return std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0;
}

// Byte order of the names: the listing's own order means nothing on Linux, and the collation order of
// alphasort would depend on the locale, while the last file loaded supplies a key's last value.
int ByteOrder(const struct dirent **a, const struct dirent **b) {
  return std::strcmp((*a)->d_name, (*b)->d_name);
}

// The path of name in dirPath, in a new malloc block; null when memory runs out.
char *JoinPath(const char *dirPath, const char *name) {
  size_t dirLen = std::strlen(dirPath);
  size_t nameLen = std::strlen(name);
  char *path = static_cast<char *>(std::malloc(dirLen + nameLen + 2));
  if (!path) return nullptr;
  std::memcpy(path, dirPath, dirLen);
  // "conf.d/" and "conf.d" name the same files in messages.
  if (dirLen == 0 || dirPath[dirLen - 1] != '/') path[dirLen++] = '/';
  std::memcpy(path + dirLen, name, nameLen + 1);
  return path;
}

}  // namespace

namespace zivozazor::detail {

char *ReadConfigFile(Config &config, const char *path, size_t *size, bool reportCannotOpen) {
  DWORD length = 0;
  FileRefusal refusal = FileRefusal::kNone;
  BYTE *content = LoadRegularFile(path, kMaxConfigFileSize, &length, &refusal);
  if (refusal == FileRefusal::kTooLarge)
    ConfigAccess::Report(config, "Configuration file %s is larger than %zu bytes", path, kMaxConfigFileSize);
  else if (!content && reportCannotOpen)
    ConfigAccess::Report(config, "Cannot open file %s", path ? path : "(null)");
  *size = length;
  return reinterpret_cast<char *>(content);
}

}  // namespace zivozazor::detail

bool Config::loadConfig(const char *path, const char *defaultSection) {
  // One read serves both the look at the first character and the load itself.
  size_t size = 0;
  char *text = zivozazor::detail::ReadConfigFile(*this, path, &size);
  if (!text) return false;
  // The mark that editors put first says nothing about the format; what follows it does.
  size_t first = zivozazor::detail::Utf8BomLength(text, size);
  while (first < size && zivozazor::detail::IsAsciiSpace(text[first])) first++;
  bool ok = (first < size && text[first] == '<')
                ? zivozazor::detail::LoadXmlText(*this, text, size, path, nullptr)
                : zivozazor::detail::LoadIniText(*this, text, size, path, defaultSection);
  std::free(text);
  return ok;
}

bool Config::loadConfigDirectory(const char *dirPath, const char *defaultSection) {
  if (!dirPath) return false;
  struct dirent **names = nullptr;
  int count = scandir(dirPath, &names, SkipDots, ByteOrder);
  if (count < 0) return false;
  bool ok = true;
  for (int i = 0; i < count; ++i) {
    char *path = JoinPath(dirPath, names[i]->d_name);
    if (!path || !loadConfig(path, defaultSection)) ok = false;
    std::free(path);
    std::free(names[i]);
  }
  std::free(names);
  return ok;
}
