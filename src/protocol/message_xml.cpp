// The XML form of a message: CreateXML writes it, the XML constructor reads it back through Expat.
#include <zivozazor/protocol.h>
#include <zivozazor/util.h>

#include <expat.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "protocol/wire.h"
#include "util/numconv.h"
#include "util/utf.h"
#include "util/xml_limits.h"

using zivozazor::detail::kXmlMaxAttributeLength;
using zivozazor::detail::LoadBE16;
using zivozazor::detail::LoadBE32;
using zivozazor::detail::LoadBE64;
using zivozazor::detail::kXmlMaxDepth;
using zivozazor::detail::kXmlMaxValueLength;

namespace {

// Indexed by data type.
constexpr int kNamedTypes = 6;
// The type of a variable element before any type attribute was understood: its value is not stored.
constexpr int kNoType = -1;

// Where the reader stands in the document.
enum : int {
  kBeforeRoot = -1,
  kInRoot = 0,
  kInMessage = 1,
  kInVariable = 2,
  kInValue = 3,
  kAfterRoot = -2,
  kInOther = -255,
};

struct XmlParseState {
  DAZOMessage *message = nullptr;
  XML_Parser parser = nullptr;
  int state = kBeforeRoot;
  bool haveValue = false;  // character data arrived since the value element began
  std::string value;
  int variableType = kNoType;
  DWORD variableId = 0;
  int depth = 0;
  // Once a document is refused, Expat may still deliver a few callbacks; they must change nothing.
  bool refused = false;
};

void Refuse(XmlParseState *s) {
  if (s->refused) return;
  s->refused = true;
  XML_StopParser(s->parser, XML_FALSE);
}

// Entity declarations are what entity-expansion attacks are built from; no message document needs one.
void RefuseEntityDeclaration(void *state, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                             const XML_Char *, const XML_Char *, const XML_Char *) {
  Refuse(static_cast<XmlParseState *>(state));
}

// The state inside an element of this name; names compare exactly, letter case included.
int StateInside(const char *name) {
  static const char *const kElements[] = {"vade", "message", "variable", "value"};  // states 0 to 3
  for (int state = kInRoot; state <= kInValue; ++state) {
    if (std::strcmp(name, kElements[state]) == 0) return state;
  }
  return kInOther;
}

bool HasOversizedAttribute(const char **attributes) {
  for (size_t i = 0; attributes[i]; i += 2) {
    if (std::strlen(attributes[i + 1]) > kXmlMaxAttributeLength) return true;
  }
  return false;
}

int TypeFromName(const char *name) {
  for (int type = 0; type < kNamedTypes; ++type) {
    const char *a = name;
    const char *b = zivozazor::detail::DataTypeName(type);
    while (*a && zivozazor::detail::AsciiToLower(*a) == *b) ++a, ++b;
    if (*a == '\0' && *b == '\0') return type;
  }
  return kNoType;
}

void AppendFormat(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormat(std::string &out, const char *format, ...) {
  char line[160];  // holds the longest line formatted here: a tag with two numbers
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// XML 1.0 cannot carry these at all, not even as character references, and one of them would make the
// reader drop the rest of the document.
bool IsXmlForbidden(char16_t unit) {
  return (unit < 0x20 && unit != 0x09 && unit != 0x0A && unit != 0x0D) || unit == 0xFFFE || unit == 0xFFFF;
}

// The units are big-endian, as the message keeps them.
void AppendText(std::string &out, const BYTE *units, size_t count) {
  std::u16string text(count, u'\0');
  for (size_t i = 0; i < count; ++i) {
    char16_t unit = LoadBE16(units + 2 * i);
    text[i] = IsXmlForbidden(unit) ? char16_t{0xFFFD} : unit;
  }
  std::string utf8(zivozazor::detail::Utf16ToUtf8Length(text.data(), text.size()), '\0');
  zivozazor::detail::Utf16ToUtf8(text.data(), text.size(), &utf8[0], utf8.size());
  // No zero byte is left in the text, so the escape sees all of it however long it is.
  char *escaped = EscapeStringForXML(utf8.c_str(), -1);
  if (escaped == nullptr) throw std::bad_alloc();  // a document without this text would be wrong
  out += escaped;
  std::free(escaped);
}

void AppendBase64(std::string &out, const BYTE *bytes, DWORD length) {
  if (length == 0) return;
  char *encoded = nullptr;
  unsigned int n = base64_encode_alloc(reinterpret_cast<const char *>(bytes), length, &encoded);
  if (encoded == nullptr) throw std::bad_alloc();
  out.append(encoded, n);
  std::free(encoded);
}

// The shortest of the usual precisions that strtod reads back as the same double.
void AppendDouble(std::string &out, double value) {
  char text[40];
  for (int precision = 15; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (precision == 17 || std::strtod(text, nullptr) == value) break;
  }
  out += text;
}

// Records are in wire order (big-endian).
void AppendValue(std::string &out, const DAZO_VARIABLE *v) {
  const BYTE *record = reinterpret_cast<const BYTE *>(v);
  switch (v->type) {
    case DT_INT32:
      AppendFormat(out, "%d", static_cast<int32_t>(LoadBE32(record + 8)));
      break;
    case DT_STRING:
      AppendText(out, record + 12, LoadBE32(record + 8) / 2);
      break;
    case DT_INT64:
      AppendFormat(out, "%" PRId64, static_cast<int64_t>(LoadBE64(record + 8)));
      break;
    case DT_INT16:
      AppendFormat(out, "%u", static_cast<unsigned>(LoadBE16(record + 6)));
      break;
    case DT_BINARY:
      AppendBase64(out, record + 12, LoadBE32(record + 8));
      break;
    case DT_FLOAT: {
      QWORD bits = LoadBE64(record + 8);
      double real;
      std::memcpy(&real, &bits, sizeof real);
      AppendDouble(out, real);
      break;
    }
    default:
      break;  // no text form: the value stays empty, so a reader stores nothing for it
  }
}

void AppendVariable(std::string &out, const DAZO_VARIABLE *v) {
  if (v->type < kNamedTypes) {
    AppendFormat(out, "      <variable id=\"%d\" type=\"%s\">\r\n         <value>", static_cast<int32_t>(LoadBE32(v)),
                 zivozazor::detail::DataTypeName(v->type));
  } else {
    AppendFormat(out, "      <variable id=\"%d\" type=\"%u\">\r\n         <value>", static_cast<int32_t>(LoadBE32(v)),
                 static_cast<unsigned>(v->type));
  }
  AppendValue(out, v);
  out += "</value>\r\n      </variable>\r\n";
}

// Feeds the whole text; Expat takes lengths as int, so a text of 2 GiB or more goes in pieces.
void ParseWhole(XML_Parser parser, const char *xml) {
  constexpr size_t kPiece = 1u << 30;
  size_t remaining = std::strlen(xml);
  for (;;) {
    size_t n = remaining < kPiece ? remaining : kPiece;
    bool last = (n == remaining);
    if (XML_Parse(parser, xml, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK || last) return;
    xml += n;
    remaining -= n;
  }
}

}  // namespace

char *DAZOMessage::CreateXML() {
  std::string xml;
  try {
    AppendFormat(xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<vade version=\"%d\">\r\n", m_version);
    AppendFormat(xml, "   <message code=\"%d\" id=\"%d\">\r\n", static_cast<int>(m_code), static_cast<int32_t>(m_id));
    for (DWORD i = 0; i < m_count; ++i) AppendVariable(xml, m_variables[i]);
    xml += "   </message>\r\n</vade>\r\n";
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  char *result = static_cast<char *>(std::malloc(xml.size() + 1));
  if (result != nullptr) std::memcpy(result, xml.c_str(), xml.size() + 1);
  return result;
}

DAZOMessage::DAZOMessage(const char *xml) : DAZOMessage(2) {
  if (!xml) return;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return;
  XmlParseState s;
  s.message = this;
  s.parser = parser;
  XML_SetUserData(parser, &s);
  XML_SetElementHandler(parser, XMLStartElement, XMLEndElement);
  XML_SetCharacterDataHandler(parser, XMLCharacterData);
  XML_SetEntityDeclHandler(parser, RefuseEntityDeclaration);
  // A document that is not well formed keeps what was read before the fault.
  ParseWhole(parser, xml);
  XML_ParserFree(parser);
}

void DAZOMessage::XMLStartElement(void *state, const char *name, const char **attributes) {
  auto *s = static_cast<XmlParseState *>(state);
  if (s->refused) return;
  if (++s->depth > kXmlMaxDepth || HasOversizedAttribute(attributes)) {
    Refuse(s);
    return;
  }
  s->state = StateInside(name);
  if (s->state == kInValue) {
    s->haveValue = false;
    s->value.clear();
  } else if (s->state != kInOther) {
    s->message->ProcessXMLToken(s, attributes);
  }
}

void DAZOMessage::XMLEndElement(void *state, const char *name) {
  auto *s = static_cast<XmlParseState *>(state);
  if (s->refused) return;
  --s->depth;
  switch (StateInside(name)) {
    case kInRoot: s->state = kAfterRoot; break;
    case kInMessage: s->state = kInRoot; break;
    case kInVariable: s->state = kInMessage; break;
    case kInValue:
      s->message->ProcessXMLData(s);
      s->haveValue = false;
      s->value.clear();
      s->state = kInVariable;
      break;
    default: break;  // the end of an unknown element leaves the state as it is
  }
}

void DAZOMessage::XMLCharacterData(void *state, const char *text, int length) {
  auto *s = static_cast<XmlParseState *>(state);
  if (s->refused || s->state != kInValue || length <= 0) return;
  if (s->value.size() + static_cast<size_t>(length) > kXmlMaxValueLength) {
    Refuse(s);
    return;
  }
  try {
    s->value.append(text, static_cast<size_t>(length));
  } catch (const std::bad_alloc &) {
    Refuse(s);  // out of memory: read up to here, as for a value above the cap
    return;
  }
  s->haveValue = true;
}

void DAZOMessage::ProcessXMLToken(void *state, const char **attributes) {
  auto *s = static_cast<XmlParseState *>(state);
  switch (s->state) {
    case kInRoot:
      m_version = XMLGetAttrInt(attributes, "version", m_version);
      break;
    case kInMessage:
      m_id = XMLGetAttrDWORD(attributes, "id", m_id);
      m_code = static_cast<WORD>(XMLGetAttrDWORD(attributes, "code", m_code));
      break;
    case kInVariable: {
      s->variableId = XMLGetAttrDWORD(attributes, "id", 0);
      const char *typeName = XMLGetAttr(attributes, "type");
      int type = typeName ? TypeFromName(typeName) : kNoType;
      if (type != kNoType) s->variableType = type;
      break;
    }
    default:
      break;
  }
}

void DAZOMessage::ProcessXMLData(void *state) {
  auto *s = static_cast<XmlParseState *>(state);
  DWORD id = s->variableId;
  // A getter of a message read from the wire finds the first of repeated ids; keeping the first here too
  // means a relay from wire to XML and back changes nothing a getter returns.
  if (!s->haveValue || IsVariableExist(id)) return;
  const char *text = s->value.c_str();
  switch (s->variableType) {
    case DT_INT32:
      SetVariable(id, zivozazor::detail::StrToULong32(text));
      break;
    case DT_STRING:
      SetVariable(id, text);
      break;
    case DT_INT64:
      SetVariable(id, static_cast<QWORD>(std::strtoull(text, nullptr, 0)));
      break;
    case DT_INT16:
      SetVariable(id, static_cast<WORD>(zivozazor::detail::StrToULong32(text)));
      break;
    case DT_BINARY: {
      char *bytes = nullptr;
      unsigned int length = 0;
      // The value cap keeps the length within the decoder's 32 bits.
      base64_decode_alloc(text, static_cast<unsigned int>(s->value.size()), &bytes, &length);
      if (bytes) SetVariable(id, reinterpret_cast<BYTE *>(bytes), length);
      std::free(bytes);
      break;
    }
    case DT_FLOAT:
      SetVariable(id, std::strtod(text, nullptr));
      break;
    default:
      break;
  }
}
