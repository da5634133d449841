#include <zivozazor/util.h>

#include "util/numconv.h"
#include "util/strings.h"

#include <cstring>

using zivozazor::detail::EqualsNoCase;
using zivozazor::detail::IsBlank;

namespace {

// Scratch size of the typed option readers; longer values are cut to 255 bytes.
constexpr int kOptionValueSize = 256;

// True when the bytes from start to end, less surrounding blanks, equal option with ASCII case folded.
// Names are compared whole, however long.
bool NameMatches(const char *start, const char *end, const char *option) {
  while (start < end && IsBlank(*start)) ++start;
  while (end > start && IsBlank(end[-1])) --end;
  return EqualsNoCase(start, static_cast<size_t>(end - start), option);
}

// Copies the value that starts at v (just after its '=') up to the next ';' or the end into buffer.
// Leading blanks are skipped before copying, so they never take room from the value itself.
void CopyValue(const char *v, char *buffer, int bufSize) {
  while (IsBlank(*v)) ++v;
  size_t len = std::strcspn(v, ";");
  if (len > static_cast<size_t>(bufSize - 1)) len = static_cast<size_t>(bufSize - 1);
  while (len > 0 && IsBlank(v[len - 1])) --len;
  std::memcpy(buffer, v, len);
  buffer[len] = '\0';
}

// Position of the value of option in optString, or null when it is absent or written without '='.
const char *FindOptionValue(const char *optString, const char *option) {
  const char *name = optString;
  for (const char *p = optString; *p; ++p) {
    if (*p == ';') {
      name = p + 1;
    } else if (*p == '=' && name) {
      if (NameMatches(name, p, option)) return p + 1;
      name = nullptr;  // skipping this option's value up to the next ';'
    }
  }
  return nullptr;
}

bool IsCharIn(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

bool IsPlainNameChar(char c) {
  return IsCharIn(c, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_- @()./");
}

bool IsExtendedNameChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x20 && !IsCharIn(c, "|\"'*%#\\`;?<>=");
}

bool IsScriptNameChar(char c) {
  return IsCharIn(c, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:");
}

}  // namespace

BOOL ExtractNamedOptionValue(const char *optString, const char *option, char *buffer, int bufSize) {
  if (!optString || !option) return FALSE;
  const char *value = FindOptionValue(optString, option);
  if (!value) return FALSE;
  if (buffer && bufSize >= 1) CopyValue(value, buffer, bufSize);
  return TRUE;
}

BOOL ExtractNamedOptionValueAsBool(const char *optString, const char *option, BOOL defVal) {
  char value[kOptionValueSize];
  if (!ExtractNamedOptionValue(optString, option, value, kOptionValueSize)) return defVal;
  return (EqualsNoCase(value, "yes") || EqualsNoCase(value, "true")) ? TRUE : FALSE;
}

LONG ExtractNamedOptionValueAsInt(const char *optString, const char *option, LONG defVal) {
  char value[kOptionValueSize];
  if (!ExtractNamedOptionValue(optString, option, value, kOptionValueSize)) return defVal;
  char *end;
  LONG number = zivozazor::detail::StrToLong32(value, &end, 0);
  return *end == '\0' ? number : defVal;
}

BOOL IsValidObjectName(const char *name, BOOL extendedChars) {
  if (!name || !*name) return FALSE;
  for (; *name; ++name) {
    if (!(extendedChars ? IsExtendedNameChar(*name) : IsPlainNameChar(*name))) return FALSE;
  }
  return TRUE;
}

BOOL IsValidScriptName(const char *name) {
  if (!name || !*name || (*name >= '0' && *name <= '9') || *name == ':') return FALSE;
  for (; *name; ++name) {
    if (!IsScriptNameChar(*name)) return FALSE;
  }
  return TRUE;
}

const char *CodeToText(int code, CODE_TEXT_ENTRY *table, const char *defaultText) {
  for (; table && table->text; ++table) {
    if (table->code == code) return table->text;
  }
  return defaultText;
}

int QvDCIDataTypeFromText(const char *text) {
  static const char *const kNames[] = {"INT", "UINT", "INT64", "UINT64", "STRING", "FLOAT"};
  for (int i = 0; text && i < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])); ++i) {
    if (EqualsNoCase(text, kNames[i])) return i;
  }
  return -1;
}
