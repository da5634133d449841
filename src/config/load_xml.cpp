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

// The character data of one open element. Its block becomes the element's value when the element ends, so
// it starts at the size of the first piece of text and doubles from there; growth that fails keeps the block.
struct TextBuffer {
  char *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  ~TextBuffer() { std::free(data); }

  bool Append(const char *text, size_t len) {
    if (length + len + 1 > capacity) {
      size_t wanted = capacity ? capacity : len + 1;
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

  // The text as a malloc block of its own (an empty one when nothing was gathered); the buffer starts
  // afresh. Null when memory runs out, with the text kept.
  char *Take() {
    // Beyond this much spare room a taken block is cut to size: a value lives as long as its tree.
    constexpr size_t kMaxSlack = 64;
    if (!data) return static_cast<char *>(std::calloc(1, 1));
    if (capacity - length > kMaxSlack) zivozazor::detail::GrowArray(&data, length + 1);
    char *text = data;
    data = nullptr;
    length = capacity = 0;
    return text;
  }
};

// Line numbers of element starts, as the parser counts them, without asking the parser for each element:
// it counts by rescanning from its last position, a cost per element of the same order as the whole parse.
// This counter scans each byte once with memchr. A line feed, a carriage return and the pair of both end one
// line each, as for the parser; a pair split by the end of a scan counts twice there too. Documents in
// UTF-16 are left to the parser, whose counting then stays exact.
class LineCounter {
 public:
  LineCounter(const char *doc, size_t size)
      : doc_(doc), size_(size), own_(!IsUtf16(doc, size)), hasCarriageReturn_(std::memchr(doc, '\r', size) != nullptr) {}

  // The line of the event the parser is at.
  int Current(XML_Parser parser) {
    XML_Index at = own_ ? XML_GetCurrentByteIndex(parser) : -1;
    if (at < 0 || static_cast<size_t>(at) < counted_ || static_cast<size_t>(at) > size_) return ParserLine(parser);
    const char *end = doc_ + at;
    for (const char *p = doc_ + counted_; p < end; ++p) {
      p = hasCarriageReturn_ ? NextLineEnd(p, end) : static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!p) break;
      if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
      ++lines_;
    }
    counted_ = static_cast<size_t>(at);
    return lines_ > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(lines_);
  }

  static int ParserLine(XML_Parser parser) {
    XML_Size line = XML_GetCurrentLineNumber(parser);
    return line > static_cast<XML_Size>(INT_MAX) ? INT_MAX : static_cast<int>(line);
  }

 private:
  // The parser reads UTF-16 when the document opens with a byte-order mark for it or with a zero byte in
  // either of its first two places; every other document it reads in units of one byte.
  static bool IsUtf16(const char *doc, size_t size) {
    if (size < 2) return false;
    auto b0 = static_cast<unsigned char>(doc[0]), b1 = static_cast<unsigned char>(doc[1]);
    return b0 == 0 || b1 == 0 || (b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE);
  }

  static const char *NextLineEnd(const char *p, const char *end) {
    for (; p < end; ++p) {
      if (*p == '\n' || *p == '\r') return p;
    }
    return nullptr;
  }

  const char *doc_;
  size_t size_;
  bool own_;
  bool hasCarriageReturn_;
  size_t counted_ = 0;
  XML_Size lines_ = 1;
};

struct XmlLoadState {
  XmlLoadState(const char *doc, size_t size) : lines(doc, size) {}

  const char *rootTag;
  XML_Parser parser;
  Config *config;
  const char *sourceName;
  int level = 0;  // open elements; -1 once the top-level element had another name
  ConfigEntry *stack[kMaxStoredDepth] = {};
  TextBuffer texts[kMaxStoredDepth];
  unsigned char trimFlags[kMaxStoredDepth] = {};
  bool outOfMemory = false;
  LineCounter lines;
  EntryArena arena;
};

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
  // Most elements carry no attributes: their id and trim flag need no search.
  DWORD id = attributes[0] ? XMLGetAttrDWORD(attributes, "id", 0) : 0;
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
  ConfigEntry *parent = s->stack[s->level - 1];
  ConfigEntry *entry = parent->findEntry(entryName);
  if (!entry) {
    entry = NewConfigEntry(s->arena, entryName, parent, s->sourceName, s->lines.Current(s->parser), static_cast<int>(id));
    if (!entry) {
      StopForMemory(s);
      return;
    }
  }
  s->stack[s->level] = entry;
  s->texts[s->level].length = 0;
  s->trimFlags[s->level] = attributes[0] && !XMLGetAttrBoolean(attributes, "trim", true) ? 0 : 1;
  s->level++;
}

bool IsAllSpace(const char *data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!IsAsciiSpace(data[i])) return false;
  }
  return true;
}

void XMLCALL CharacterData(void *userData, const XML_Char *data, int length) {
  auto *s = static_cast<XmlLoadState *>(userData);
  if (s->level < 1 || s->level > kMaxStoredDepth || s->outOfMemory || length <= 0) return;
  TextBuffer &text = s->texts[s->level - 1];
  // White space ahead of any other text of a trimmed element would be trimmed away: the indentation
  // between the children of a section is never gathered.
  if (text.length == 0 && s->trimFlags[s->level - 1] && IsAllSpace(data, static_cast<size_t>(length))) return;
  if (!text.Append(data, static_cast<size_t>(length))) StopForMemory(s);
}

void XMLCALL EndElement(void *userData, const XML_Char *) {
  auto *s = static_cast<XmlLoadState *>(userData);
  if (s->level < 1 || s->outOfMemory) return;
  if (s->level-- > kMaxStoredDepth) return;
  TextBuffer &text = s->texts[s->level];
  if (s->trimFlags[s->level]) text.Trim();
  char *value = text.Take();
  if (!value || !AdoptValue(s->stack[s->level], value)) {
    std::free(value);
    StopForMemory(s);
  }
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
  if (!data) size = 0;
  auto *s = new (std::nothrow) XmlLoadState(data ? data : "", size);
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
  bool ok = ParseAll(parser, data ? data : "", size);
  if (!ok) {
    XML_Error code = s->outOfMemory ? XML_ERROR_NO_MEMORY : XML_GetErrorCode(parser);
    ConfigAccess::Report(config, "%s at line %d", XML_ErrorString(code), LineCounter::ParserLine(parser));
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
