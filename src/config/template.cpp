// Typed settings copied out of one section by a template, and the one-call load of a file by template.
#include <zivozazor/config.h>

#include "config/config_internal.h"
#include "util/strings.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The path buffer: '/', at most 257 bytes of section, '/', and the token up to 259 bytes in all.
constexpr size_t kPathSize = 260;
constexpr size_t kMaxSectionInPath = 257;

// Reads text in base 0 as strtoll does, end pointing after the number. False when the number lies
// outside low .. high: such a value is no setting the variable can hold, and cutting it to the low bits or
// to a limit would put a different setting in its place. The syntax is that of strtol and strtoul, so
// trailing text is found at the same place.
bool ReadNumberInRange(const char *text, long long low, long long high, long long *number, char **end) {
  errno = 0;
  *number = std::strtoll(text, end, 0);
  return errno != ERANGE && *number >= low && *number <= high;
}

bool IsFlagSet(const char *text) {
  using zivozazor::detail::EqualsNoCase;
  return EqualsNoCase(text, "yes") || EqualsNoCase(text, "true") || EqualsNoCase(text, "on") ||
         EqualsNoCase(text, "1");
}

// Bytes of text that fit into a buffer of room bytes before its terminator, without leaving part of a
// UTF-8 character at the end.
size_t FittingBytes(const char *text, size_t room) {
  size_t len = std::strlen(text);
  if (len <= room) return len;
  size_t n = room;
  // text[n] is the first byte left out; while it continues a character, that character is cut.
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; ++back) n--;
  return (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80 ? room : n;
}

// All values, each followed by separator, and a zero byte, in a new malloc block; null when memory runs out.
char *JoinValues(const ConfigEntry *entry, char separator) {
  // Summed here in full: getConcatenatedValuesLength stops at the int limit, which must not size a copy.
  size_t total = 1;
  for (int i = 0; i < entry->getValueCount(); ++i) total += std::strlen(entry->getValue(i)) + 1;
  char *block = static_cast<char *>(std::malloc(total));
  if (!block) return nullptr;
  char *p = block;
  for (int i = 0; i < entry->getValueCount(); ++i) {
    size_t len = std::strlen(entry->getValue(i));
    std::memcpy(p, entry->getValue(i), len);
    p += len;
    *p++ = separator;
  }
  *p = '\0';
  return block;
}

}  // namespace

bool Config::parseTemplate(const char *section, QV_CFG_TEMPLATE *cfgTemplate) {
  int errorsBefore = errorCount;
  char path[kPathSize];
  std::snprintf(path, sizeof path, "/%.*s/", static_cast<int>(kMaxSectionInPath), section ? section : "");
  size_t prefix = std::strlen(path);
  for (QV_CFG_TEMPLATE *t = cfgTemplate; t && t->type != CFG_TYPE_END; ++t) {
    size_t tokenLen = strnlen(t->token, sizeof t->token);
    if (tokenLen > kPathSize - 1 - prefix) tokenLen = kPathSize - 1 - prefix;
    std::memcpy(path + prefix, t->token, tokenLen);
    path[prefix + tokenLen] = '\0';
    ConfigEntry *entry = getEntry(path);
    if (!entry) continue;
    const char *value = entry->getValueCount() > 0 ? entry->getValue(entry->getValueCount() - 1) : "(null)";
    char *end = nullptr;
    long long number = 0;
    // True when the number can be stored; an out-of-range one is reported instead, once, whatever follows it.
    auto checkNumber = [&](long long low, long long high) {
      if (!ReadNumberInRange(value, low, high, &number, &end)) {
        error("Number out of range '%s' in configuration file %s at line %d\n", value, entry->getFile(),
              entry->getLine());
        return false;
      }
      if (*end != '\0')
        error("Invalid number '%s' in configuration file %s at line %d\n", value, entry->getFile(), entry->getLine());
      return true;
    };
    switch (t->type) {
      case CFG_TYPE_INT32:
        if (checkNumber(INT32_MIN, INT32_MAX)) *static_cast<LONG *>(t->buffer) = static_cast<LONG>(number);
        break;
      case CFG_TYPE_UINT16:
        if (checkNumber(0, UINT16_MAX)) *static_cast<WORD *>(t->buffer) = static_cast<WORD>(number);
        break;
      case CFG_TYPE_STRING:
        if (t->sizeOrMask > 0) {
          char *out = static_cast<char *>(t->buffer);
          size_t n = FittingBytes(value, t->sizeOrMask - 1);
          std::memcpy(out, value, n);
          out[n] = '\0';
          out[t->sizeOrMask - 1] = '\0';
        }
        break;
      case CFG_TYPE_STRING_LIST: {
        char *joined = JoinValues(entry, t->separator);
        if (joined)
          *static_cast<char **>(t->buffer) = joined;
        else
          error("Not enough memory for '%s' in configuration file %s at line %d\n", path, entry->getFile(),
                entry->getLine());
        break;
      }
      case CFG_TYPE_FLAG:
        if (IsFlagSet(value))
          *static_cast<DWORD *>(t->buffer) |= t->sizeOrMask;
        else
          *static_cast<DWORD *>(t->buffer) &= ~t->sizeOrMask;
        break;
      default: break;
    }
  }
  return errorCount == errorsBefore;
}

int QvLoadConfig(const char *path, const char *section, QV_CFG_TEMPLATE *cfgTemplate) {
  Config config;
  if (!config.loadIniConfig(path, ".default")) return CFG_LOAD_NO_FILE;
  if (!section || !*section) section = ".default";
  return config.parseTemplate(section, cfgTemplate) ? CFG_LOAD_OK : CFG_LOAD_BAD_VALUE;
}
