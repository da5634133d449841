// The XML loader: elements below the top-level one become entries, their direct text one value each.
#include <zivozazor/config.h>
#include <zivozazor/platform.h>
#include <zivozazor/util.h>

#include "config/config_internal.h"
#include "platform/memory.h"
#include "util/strings.h"

#include <expat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zivozazor::detail {

namespace {

// Elements are stored down to this depth (the top-level element is depth 0); deeper ones are skipped with
// their text, so a document nested without end costs a counter, not memory.
constexpr int kMaxStoredDepth = 256;

// An entry name is cut to this many bytes.
constexpr size_t kMaxEntryName = 259;

// The character data of one open element. Grows by doubling and keeps its block when growth fails.
struct TextBuffer {
  char *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  ~TextBuffer() { std::free(data); }

  bool Append(const char *text, size_t len) {
    if (length + len + 1 > capacity) {
      size_t wanted = capacity ? capacity : 64;
      while (wanted < length + len + 1) wanted *= 2;
      if (!zivozazor::detail::GrowArray(&data, wanted)) return false;
      capacity = wanted;
    }
    std::memcpy(data + length, text, len);
    length += len;
    data[length] = '\0';
    return true;
  }

  // The ASCII white space of String::trim, at both ends.
  void Trim() {
    size_t start = 0;
    while (start < length && IsAsciiSpace(data[start])) start++;
    size_t end = length;
    while (end > start && IsAsciiSpace(data[end - 1])) end--;
    if (start > 0) std::memmove(data, data + start, end - start);
    length = end - start;
    if (data) data[length] = '\0';
  }

  const char *Text() const { return data ? data : ""; }
};

struct XmlLoadState {
  const char *rootTag;
  XML_Parser parser;
  Config *config;
  const char *sourceName;
  int level = 0;  // open elements; -1 once the top-level element had another name
  ConfigEntry *stack[kMaxStoredDepth] = {};
  TextBuffer texts[kMaxStoredDepth];
  unsigned char trimFlags[kMaxStoredDepth] = {};
  bool outOfMemory = false;
};

int CurrentLine(XML_Parser parser) {
  XML_Size line = XML_GetCurrentLineNumber(parser);
  return line > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(line);
}

// Stops the parse; the loader then reports the shortage in place of a syntax error.
void StopForMemory(XmlLoadState *s) {
  if (s->outOfMemory) return;
  s->outOfMemory = true;
  XML_StopParser(s->parser, XML_FALSE);
}

void XMLCALL StartElement(void *userData, const XML_Char *name, const XML_Char **attributes) {
  auto *s = static_cast<XmlLoadState *>(userData);
  if (s->level < 0 || s->outOfMemory) return;
  if (s->level == 0) {
    if (!EqualsNoCase(name, s->rootTag)) {
      s->level = -1;
      return;
    }
    s->stack[0] = ConfigAccess::Root(*s->config);
    s->trimFlags[0] = XMLGetAttrBoolean(attributes, "trim", true) ? 1 : 0;
    s->level = 1;
    return;
  }
  if (s->level >= kMaxStoredDepth) {
    s->level++;
    return;
  }
  DWORD id = XMLGetAttrDWORD(attributes, "id", 0);
  const char *entryName = name;
  char formed[kMaxEntryName + 1];
  if (id != 0) {
    std::snprintf(formed, sizeof formed, "%s#%u", name, static_cast<unsigned>(id));
    entryName = formed;
  } else if (std::strlen(name) > kMaxEntryName) {
    std::memcpy(formed, name, kMaxEntryName);
    formed[kMaxEntryName] = '\0';
    entryName = formed;
  }
  ConfigEntry *entry =
      FindOrAddEntry(s->stack[s->level - 1], entryName, s->sourceName, CurrentLine(s->parser), static_cast<int>(id));
  if (!entry) {
    StopForMemory(s);
    return;
  }
  s->stack[s->level] = entry;
  s->texts[s->level].length = 0;
  s->trimFlags[s->level] = XMLGetAttrBoolean(attributes, "trim", true) ? 1 : 0;
  s->level++;
}

void XMLCALL CharacterData(void *userData, const XML_Char *data, int length) {
  auto *s = static_cast<XmlLoadState *>(userData);
  if (s->level < 1 || s->level > kMaxStoredDepth || s->outOfMemory || length <= 0) return;
  if (!s->texts[s->level - 1].Append(data, static_cast<size_t>(length))) StopForMemory(s);
}

void XMLCALL EndElement(void *userData, const XML_Char *) {
  auto *s = static_cast<XmlLoadState *>(userData);
  if (s->level < 1 || s->outOfMemory) return;
  if (s->level-- > kMaxStoredDepth) return;
  TextBuffer &text = s->texts[s->level];
  if (s->trimFlags[s->level]) text.Trim();
  if (!s->stack[s->level]->addValue(text.Text())) StopForMemory(s);
}

// Expat takes lengths as int: larger input goes in pieces, the last marked final.
bool ParseAll(XML_Parser parser, const char *data, size_t size) {
  constexpr size_t kPiece = 1u << 30;
  for (;;) {
    size_t n = size < kPiece ? size : kPiece;
    bool last = (n == size);
    if (XML_Parse(parser, data, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) return false;
    if (last) return true;
    data += n;
    size -= n;
  }
}

}  // namespace

bool LoadXmlText(Config &config, const char *data, size_t size, const char *sourceName, const char *rootTag) {
  if (!ConfigAccess::Root(config)) return false;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    ConfigAccess::Report(config, "%s at line %d", XML_ErrorString(XML_ERROR_NO_MEMORY), 0);
    return false;
  }
  // The state holds 256 text buffers: on the heap rather than on a caller's stack.
  auto *s = new (std::nothrow) XmlLoadState();
  if (!s) {
    XML_ParserFree(parser);
    ConfigAccess::Report(config, "%s at line %d", XML_ErrorString(XML_ERROR_NO_MEMORY), 0);
    return false;
  }
  s->rootTag = rootTag ? rootTag : "config";
  s->parser = parser;
  s->config = &config;
  s->sourceName = sourceName ? sourceName : "<mem>";
  XML_SetUserData(parser, s);
  XML_SetElementHandler(parser, StartElement, EndElement);
  XML_SetCharacterDataHandler(parser, CharacterData);
  bool ok = ParseAll(parser, data ? data : "", data ? size : 0);
  if (!ok) {
    XML_Error code = s->outOfMemory ? XML_ERROR_NO_MEMORY : XML_GetErrorCode(parser);
    ConfigAccess::Report(config, "%s at line %d", XML_ErrorString(code), CurrentLine(parser));
  }
  delete s;
  XML_ParserFree(parser);
  return ok;
}

}  // namespace zivozazor::detail

bool Config::loadXmlConfigFromMemory(const char *data, int size, const char *sourceName, const char *rootTag) {
  size_t length = (data && size > 0) ? static_cast<size_t>(size) : 0;
  return zivozazor::detail::LoadXmlText(*this, data, length, sourceName, rootTag);
}

bool Config::loadXmlConfig(const char *path, const char *rootTag) {
  size_t size = 0;
  // Silent when the file cannot be read, as callers of this loader expect; a file too large is reported.
  char *content = zivozazor::detail::ReadConfigFile(*this, path, &size, false);
  if (!content) return false;
  bool ok = zivozazor::detail::LoadXmlText(*this, content, size, path, rootTag);
  std::free(content);
  return ok;
}
