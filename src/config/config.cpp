/*
 * Holds the root of the entry tree and answers path lookups by walking it one slash-separated
 * component at a time through findEntry; every typed getter reads only the first value of the
 * entry found and falls back to its default when the path or the value is missing. Reports from
 * callers and loaders all pass through error(), which counts them and hands the formatted text to
 * onError.
 */
#include <zivozazor/config.h>

#include "config/config_internal.h"
#include "util/numconv.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Path components before the last are compared by this many bytes at most.
constexpr size_t kMaxPathComponent = 255;

// The size of the message buffer of error(): longer messages are cut to one byte less.
constexpr size_t kMessageSize = 4096;

}  // namespace

namespace zivozazor::detail {

// Formats first and passes the result as "%s", so a percent sign inside a path or name is not read
// again as a directive; errorCount still rises through error().
void ConfigAccess::Report(Config &config, const char *format, ...) {
  char message[kMessageSize] = "";
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  config.error("%s", message);
}

}  // namespace zivozazor::detail

// Without memory for the root the tree stays empty: every lookup misses and every load fails.
Config::Config() : root(new (std::nothrow) ConfigEntry("[root]", nullptr, nullptr, 0, 0)), errorCount(0) {}

Config::~Config() { delete root; }

ConfigEntry *Config::getEntry(const char *path) const {
  // Only absolute paths resolve; a missing root makes every lookup miss.
  if (!path || path[0] != '/' || !root) return nullptr;
  ConfigEntry *entry = root;
  const char *p = path + 1;
  // "/" alone names the root itself.
  if (*p == '\0') return root;
  char component[kMaxPathComponent + 1];
  for (const char *slash; (slash = std::strchr(p, '/')) != nullptr; p = slash + 1) {
    size_t len = static_cast<size_t>(slash - p);
    // A longer component is matched by its first 255 bytes only.
    if (len > kMaxPathComponent) len = kMaxPathComponent;
    std::memcpy(component, p, len);
    component[len] = '\0';
    entry = entry->findEntry(component);
    if (!entry) return nullptr;
  }
  // The last component is passed whole; "/net/port" finds "net" under the root in the loop, then
  // "port" here.
  return entry->findEntry(p);
}

const char *Config::getValue(const char *path, const char *defaultValue) const {
  ConfigEntry *entry = getEntry(path);
  const char *v = entry ? entry->getValue(0) : nullptr;
  return v ? v : defaultValue;
}

LONG Config::getValueInt(const char *path, LONG defaultValue) const {
  const char *v = getValue(path, nullptr);
  return v ? zivozazor::detail::StrToLong32(v) : defaultValue;
}

DWORD Config::getValueUInt(const char *path, DWORD defaultValue) const {
  const char *v = getValue(path, nullptr);
  return v ? zivozazor::detail::StrToULong32(v) : defaultValue;
}

INT64 Config::getValueInt64(const char *path, INT64 defaultValue) const {
  const char *v = getValue(path, nullptr);
  // Base 0 reads "0x10" as 16 and "010" as 8.
  return v ? static_cast<INT64>(std::strtoll(v, nullptr, 0)) : defaultValue;
}

QWORD Config::getValueUInt64(const char *path, QWORD defaultValue) const {
  const char *v = getValue(path, nullptr);
  return v ? static_cast<QWORD>(std::strtoull(v, nullptr, 0)) : defaultValue;
}

bool Config::getValueBoolean(const char *path, bool defaultValue) const {
  const char *v = getValue(path, nullptr);
  return v ? zivozazor::detail::ConfigTextIsTrue(v) : defaultValue;
}

ConfigEntryList *Config::getSubEntries(const char *path, const char *mask) const {
  ConfigEntry *entry = getEntry(path);
  return entry ? entry->getSubEntries(mask) : nullptr;
}

ConfigEntryList *Config::getOrderedSubEntries(const char *path, const char *mask) const {
  ConfigEntry *entry = getEntry(path);
  return entry ? entry->getOrderedSubEntries(mask) : nullptr;
}

void Config::print(FILE *file) const {
  if (root) root->print(file, 0);
}

void Config::error(const char *format, ...) {
  // Counted before formatting, so a message cut at 4095 bytes still counts once.
  errorCount++;
  char message[kMessageSize] = "";
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  onError(message);
}

void Config::onError(const char *message) { std::fprintf(stderr, "%s\n", message); }
