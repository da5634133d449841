// The INI-style loader: sections under the root, keys under their section, one value per assignment.
#include <zivozazor/config.h>
#include <zivozazor/util.h>

#include "config/config_internal.h"

#include <cstdlib>
#include <cstring>

namespace zivozazor::detail {

namespace {

// A physical line longer than this is read, and counted, as several lines.
constexpr size_t kMaxLinePortion = 4094;

// Cuts text at its first '#' outside double quotes; the quotes stay.
void CutComment(char *text) {
  bool quoted = false;
  for (char *p = text; *p; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (*p == '#' && !quoted) {
      *p = '\0';
      return;
    }
  }
}

// Copies the next line portion of text, from *pos, into line (kMaxLinePortion + 2 bytes) and terminates it.
// A carriage return before the line feed is dropped, as reading in text mode drops it, and the pair counts
// as one character towards the portion's length. True when the portion ends its physical line.
bool NextPortion(const char *text, size_t size, size_t *pos, char *line) {
  size_t start = *pos;
  size_t window = size - start < kMaxLinePortion + 1 ? size - start : kMaxLinePortion + 1;
  const char *lf = static_cast<const char *>(std::memchr(text + start, '\n', window));
  size_t k = lf ? static_cast<size_t>(lf - (text + start)) : window;
  bool crlf = lf && k > 0 && text[start + k - 1] == '\r';
  size_t n;
  if (lf && (k < kMaxLinePortion || (k == kMaxLinePortion && crlf))) {
    n = crlf ? k - 1 : k;
    std::memcpy(line, text + start, n);
    line[n++] = '\n';
    *pos = start + k + 1;
  } else {
    n = window < kMaxLinePortion ? window : kMaxLinePortion;
    std::memcpy(line, text + start, n);
    *pos = start + n;
  }
  line[n] = '\0';
  return n > 0 && line[n - 1] == '\n';
}

class IniLoader {
 public:
  IniLoader(Config &config, const char *path) : config_(config), path_(path) {}

  // False when memory ran out (reported); what was loaded before stays.
  bool Load(const char *text, size_t size, const char *defaultSection) {
    section_ = FindOrAddEntry(arena_, ConfigAccess::Root(config_), defaultSection, path_, 0, 0);
    if (!section_) return OutOfMemory();
    // Editors put a byte-order mark first; left in, it would become part of the first name.
    size_t pos = Utf8BomLength(text, size);
    char line[kMaxLinePortion + 2];
    bool lineStart = true;
    while (pos < size) {
      bool continued = !lineStart;
      lineStart = NextPortion(text, size, &pos, line);
      lineNumber_++;
      if (continued) {
        SkipContinuation(line);
      } else if (!HandleLine(line)) {
        return OutOfMemory();
      }
    }
    return true;
  }

 private:
  bool OutOfMemory() {
    ConfigAccess::Report(config_, "Not enough memory to load configuration file %s at line %d", path_,
                         lineNumber_);
    return false;
  }

  // A further portion of an overlong line is the middle of a value, never a line of its own: read as one, a
  // value's tail could assign keys or open sections. It is counted (the numbering stays that of portions)
  // and reported unless it is only the line feed after a portion that filled up exactly. Like a syntax
  // error, it does not make the load fail.
  void SkipContinuation(const char *portion) {
    if (portion[0] != '\n')
      ConfigAccess::Report(config_, "Line too long in configuration file %s at line %d", path_, lineNumber_);
  }

  bool HandleLine(char *line) {
    char *lf = std::strchr(line, '\n');
    if (lf) *lf = '\0';
    CutComment(line);
    StrStrip(line);
    if (line[0] == '\0') return true;
    if (line[0] == '[' || line[0] == '*') {
      if (line[0] == '[') {
        char *close = std::strchr(line, ']');
        if (close) *close = '\0';
      }
      section_ = FindOrAddEntry(arena_, ConfigAccess::Root(config_), line + 1, path_, lineNumber_, 0);
      return section_ != nullptr;
    }
    char *equals = std::strchr(line, '=');
    if (!equals) {
      ConfigAccess::Report(config_, "Syntax error in configuration file %s at line %d", path_, lineNumber_);
      return true;
    }
    *equals = '\0';
    char *value = equals + 1;
    StrStrip(line);
    StrStrip(value);
    ConfigEntry *key = FindOrAddEntry(arena_, section_, line, path_, lineNumber_, 0);
    return key && key->addValue(value);
  }

  Config &config_;
  const char *path_;
  EntryArena arena_;
  ConfigEntry *section_ = nullptr;
  int lineNumber_ = 0;
};

}  // namespace

bool LoadIniText(Config &config, const char *text, size_t size, const char *path, const char *defaultSection) {
  if (!ConfigAccess::Root(config)) return false;
  return IniLoader(config, path).Load(text, size, defaultSection);
}

}  // namespace zivozazor::detail

bool Config::loadIniConfig(const char *path, const char *defaultSection) {
  size_t size = 0;
  char *text = zivozazor::detail::ReadConfigFile(*this, path, &size);
  if (!text) return false;
  bool ok = zivozazor::detail::LoadIniText(*this, text, size, path, defaultSection);
  std::free(text);
  return ok;
}
