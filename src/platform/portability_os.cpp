// Process memory and operating-system version texts.
#include <zivozazor/platform.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/portability.h"

namespace {

// os-release(5): the file in /etc wins; the one in /usr/lib is the vendor's default.
const char *const kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Copies a shell-style value: surrounding quotes dropped, backslash escapes resolved, blanks trimmed.
void CopyValue(const char *value, char *name, size_t size) {
  while (IsBlank(*value)) ++value;
  // A leading double or single quote is dropped and remembered; the copy then stops at its match,
  // or at the first blank when there was none, so an unquoted Debian GNU gives Debian.
  char quote = (*value == '"' || *value == '\'') ? *value++ : 0;
  while (IsBlank(*value)) ++value;
  size_t n = 0;
  for (; *value != 0 && *value != quote && !(quote == 0 && IsBlank(*value)); ++value) {
    // A backslash is skipped and the character after it copied as it is, except inside single
    // quotes; a backslash at the very end is kept.
    if (*value == '\\' && quote != '\'' && value[1] != 0) ++value;
    // Characters past size - 1 are passed over rather than copied, so name always keeps room for
    // its terminator.
    if (n + 1 < size) name[n++] = *value;
  }
  while (n > 0 && IsBlank(name[n - 1])) --n;
  name[n] = 0;
}

}  // namespace

namespace zivozazor::detail {

bool ReadPrettyName(const char *osReleasePath, char *name, size_t size) {
  if (size == 0) return false;
  FILE *f = fopen(osReleasePath, "r");
  if (f == nullptr) return false;
  char line[512];
  name[0] = 0;
  // Stops at the first PRETTY_NAME line with a non-empty value; an empty one lets the search go on
  // to later lines.
  while (name[0] == 0 && fgets(line, sizeof(line), f) != nullptr) {
    if (strncmp(line, "PRETTY_NAME=", 12) == 0) CopyValue(line + 12, name, size);
  }
  fclose(f);
  return name[0] != 0;
}

int FormatDistributionVersion(const char *prettyName, const char *release, char *buffer, size_t size) {
  bool haveName = prettyName != nullptr && *prettyName != 0;
  bool haveRelease = release != nullptr && *release != 0;
  // With name null and release 6.1 the text is just 6.1; with both, it is name Build release.
  if (size == 0 || (!haveName && !haveRelease)) return 0;
  snprintf(buffer, size, "%s%s%s", haveName ? prettyName : "", haveName && haveRelease ? " Build " : "",
           haveRelease ? release : "");
  return 1;
}

}  // namespace zivozazor::detail

QWORD GetProcessRSS() {
  // statm's second field is the resident set in pages; it is cheaper to parse than status.
  FILE *f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long long total = 0, resident = 0;
  int fields = fscanf(f, "%llu %llu", &total, &resident);
  fclose(f);
  long page = sysconf(_SC_PAGESIZE);
  // A statm that is unreadable or has fewer than two fields gives 0, as does an unknown page size.
  if (fields != 2 || page <= 0) return 0;
  return static_cast<QWORD>(resident) * static_cast<QWORD>(page);
}

void GetOSVersionString(char *buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  memset(buffer, 0, size);
  struct utsname u;
  if (uname(&u) == 0) {
    snprintf(buffer, size, "Linux %s", u.release);
  } else {
    snprintf(buffer, size, "Linux");
  }
}

int GetWindowsVersionString(char *buffer, size_t size) {
  if (buffer == nullptr) return 0;
  char prettyName[256] = "";
  // The first file with a non-empty PRETTY_NAME wins; when neither has one, prettyName stays empty
  // and only the kernel release is written.
  for (const char *path : kOsReleasePaths) {
    if (zivozazor::detail::ReadPrettyName(path, prettyName, sizeof(prettyName))) break;
  }
  struct utsname u;
  const char *release = uname(&u) == 0 ? u.release : nullptr;
  return zivozazor::detail::FormatDistributionVersion(prettyName, release, buffer, size);
}
