// A second Expat pass over one document, following the reader's rules: a variable without a known type
// name takes the type of the one before it, and a value element anywhere inside a variable is its value.
#include "xml_values.h"

#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

#include <expat.h>
#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <toolkit.h>

namespace {

using zivozazor::toolkit::DataTypeName;

constexpr int kNoType = -1;

struct CheckState {
  XML_Parser parser = nullptr;
  unsigned long firstLine = 1;
  int type = kNoType;  // of the current variable, as the reader would take it
  bool inVariable = false;
  bool typeUnknown = false;  // the current variable names a type the reader does not know: already told
  int valueDepth = 0;  // open value elements
  unsigned long valueLine = 0;
  std::string value;
  std::vector<std::string> *problems = nullptr;
};

unsigned long Line(const CheckState *s) {
  return s->firstLine + static_cast<unsigned long>(XML_GetCurrentLineNumber(s->parser)) - 1;
}

void Report(CheckState *s, unsigned long line, const std::string &what) {
  s->problems->push_back("line " + std::to_string(line) + ": " + what);
}

std::string Trimmed(const std::string &text) {
  const char *blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A whole number (decimal, 0x-hexadecimal or 0-octal, as the reader converts) from -lowest to highest.
bool IsInteger(const std::string &text, uint64_t lowest, uint64_t highest) {
  const char *p = text.c_str();
  bool negative = *p == '-';
  if (negative) ++p;
  if (*p < '0' || *p > '9') return false;
  char *end;
  errno = 0;
  unsigned long long magnitude = std::strtoull(p, &end, 0);
  if (*end != '\0' || errno == ERANGE) return false;
  return negative ? magnitude <= lowest : magnitude <= highest;
}

bool Carries(int type, const std::string &raw) {
  std::string text = Trimmed(raw);
  switch (type) {
    case DT_INT32: return IsInteger(text, uint64_t{1} << 31, UINT32_MAX);
    case DT_INT16: return IsInteger(text, uint64_t{1} << 15, UINT16_MAX);
    case DT_INT64: return IsInteger(text, uint64_t{1} << 63, UINT64_MAX);
    case DT_FLOAT: {
      char *end;
      std::strtod(text.c_str(), &end);
      return !text.empty() && *end == '\0';
    }
    case DT_BINARY: {
      char *bytes = nullptr;
      unsigned int length = 0;
      base64_decode_alloc(raw.data(), static_cast<unsigned int>(raw.size()), &bytes, &length);
      bool ok = bytes != nullptr;
      std::free(bytes);
      return ok;
    }
    default: return true;  // a string carries any text
  }
}

const char *Attribute(const char **attributes, const char *name) {
  for (const char **a = attributes; a[0] != nullptr; a += 2) {
    if (std::strcmp(a[0], name) == 0) return a[1];
  }
  return nullptr;
}

// The header fields: the reader would cut a code to 16 bits and an id to 32 without a word.
void CheckHeader(CheckState *s, const char *name, const char **attributes) {
  if (std::strcmp(name, "vade") == 0) {
    const char *version = Attribute(attributes, "version");
    if (version != nullptr && std::strcmp(version, "1") != 0 && std::strcmp(version, "2") != 0)
      Report(s, Line(s), std::string("protocol version '") + version + "' is not 1 or 2");
    return;
  }
  // The library writes an id with a signed conversion and reads it back unsigned, so -1 is its own text for
  // id 4294967295 and stands; a code is never written negative.
  static const struct {
    const char *attribute;
    uint64_t lowest, highest;
    const char *range;
  } kFields[] = {{"code", 0, UINT16_MAX, "0 to 65535"},
                 {"id", uint64_t{1} << 31, UINT32_MAX, "-2147483648 to 4294967295"}};
  for (const auto &field : kFields) {
    const char *value = Attribute(attributes, field.attribute);
    if (value != nullptr && !IsInteger(Trimmed(value), field.lowest, field.highest))
      Report(s, Line(s), std::string("message ") + field.attribute + " '" + value + "' is not a whole number from " +
                             field.range);
  }
}

void XMLCALL StartElement(void *data, const char *name, const char **attributes) {
  auto *s = static_cast<CheckState *>(data);
  if (std::strcmp(name, "vade") == 0 || std::strcmp(name, "message") == 0) {
    CheckHeader(s, name, attributes);
  } else if (std::strcmp(name, "variable") == 0) {
    s->inVariable = true;
    s->typeUnknown = false;
    const char *typeName = Attribute(attributes, "type");
    if (typeName == nullptr) return;  // the type of the variable before
    // The reader's type names, matched without regard to case; the index is the type.
    for (int type = 0; DataTypeName(static_cast<BYTE>(type)) != nullptr; ++type) {
      if (strcasecmp(typeName, DataTypeName(static_cast<BYTE>(type))) == 0) {
        s->type = type;
        return;
      }
    }
    s->typeUnknown = true;
    Report(s, Line(s), std::string("unknown type '") + typeName + "' (the variable would be dropped or mistyped)");
  } else if (std::strcmp(name, "value") == 0 && s->inVariable && s->valueDepth++ == 0) {
    s->valueLine = Line(s);
    s->value.clear();
  }
}

void XMLCALL EndElement(void *data, const char *name) {
  auto *s = static_cast<CheckState *>(data);
  if (std::strcmp(name, "variable") == 0) {
    s->inVariable = false;
    s->valueDepth = 0;
  } else if (std::strcmp(name, "value") == 0 && s->valueDepth > 0 && --s->valueDepth == 0) {
    if (s->value.empty() || s->typeUnknown) return;
    if (s->type == kNoType) {
      Report(s, s->valueLine, "a value before any variable names its type");
    } else if (!Carries(s->type, s->value)) {
      std::string shown = s->value.size() > 40 ? s->value.substr(0, 40) + "..." : s->value;
      Report(s, s->valueLine, "value '" + shown + "' does not parse as " + DataTypeName(static_cast<BYTE>(s->type)));
    }
  }
}

void XMLCALL Characters(void *data, const char *text, int length) {
  auto *s = static_cast<CheckState *>(data);
  if (s->valueDepth > 0 && length > 0) s->value.append(text, static_cast<size_t>(length));
}

}  // namespace

void CheckDocumentValues(const std::string &text, const XmlDocument &doc, unsigned long firstLine,
                         std::vector<std::string> *problems) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) {
    problems->push_back("out of memory while checking the document");
    return;
  }
  CheckState s;
  s.parser = parser;
  s.firstLine = firstLine;
  s.problems = problems;
  XML_SetUserData(parser, &s);
  XML_SetElementHandler(parser, StartElement, EndElement);
  XML_SetCharacterDataHandler(parser, Characters);
  // The document was already found well formed, with no entity declarations, by the splitter.
  XML_Parse(parser, text.data() + doc.begin, static_cast<int>(doc.end - doc.begin), XML_TRUE);
  XML_ParserFree(parser);
}
