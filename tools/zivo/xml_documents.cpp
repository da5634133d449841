// Splits a text into message documents with Expat: the end of each document is the end tag of its root
// element, which only a real parse can find (a "<?xml" search would be fooled by CDATA and comments).
#include "xml_documents.h"

#include <expat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

struct SplitState {
  XML_Parser parser = nullptr;
  int depth = 0;
  bool rootEnded = false;
  size_t end = 0;
  XmlDocument *doc = nullptr;
  std::string failure;  // set by a handler that stopped the parse
};

void Stop(SplitState *s, const char *why) {
  s->failure = why;
  XML_StopParser(s->parser, XML_FALSE);
}

void XMLCALL StartElement(void *data, const char *name, const char ** /*attributes*/) {
  auto *s = static_cast<SplitState *>(data);
  if (s->depth++ == 0 && std::strcmp(name, "vade") != 0) Stop(s, "not a message document (no root element 'vade')");
}

void XMLCALL EndElement(void *data, const char * /*name*/) {
  auto *s = static_cast<SplitState *>(data);
  // Expat still reports the end of an empty element whose start stopped the parse (<notvade/>).
  if (!s->failure.empty() || --s->depth > 0) return;
  s->rootEnded = true;
  s->end = static_cast<size_t>(XML_GetCurrentByteIndex(s->parser) + XML_GetCurrentByteCount(s->parser));
  XML_StopParser(s->parser, XML_FALSE);
}

// Reads flags="N" (decimal or 0x-hex, 16 bits) from the instruction's data.
bool ParseFlags(const char *data, WORD *flags) {
  static const char kName[] = "flags=\"";
  if (std::strncmp(data, kName, sizeof kName - 1) != 0) return false;
  const char *digits = data + sizeof kName - 1;
  char *stop;
  unsigned long value = std::strtoul(digits, &stop, 0);
  if (stop == digits || *digits == '-' || std::strcmp(stop, "\"") != 0 || value > 0xFFFF) return false;
  *flags = static_cast<WORD>(value);
  return true;
}

void XMLCALL Instruction(void *data, const char *target, const char *text) {
  auto *s = static_cast<SplitState *>(data);
  if (std::strcmp(target, kFlagsInstruction) != 0) return;
  if (s->depth != 0 || s->doc->hasFlags || !ParseFlags(text, &s->doc->flags)) {
    Stop(s, "malformed <?zivo flags=\"...\"?> instruction");
    return;
  }
  s->doc->hasFlags = true;
}

// Entities could make a small document expand without bound; message documents never declare any.
void XMLCALL EntityDecl(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *,
                        const XML_Char *, const XML_Char *, const XML_Char *) {
  Stop(static_cast<SplitState *>(data), "documents that declare entities are refused");
}

// Position of the first byte at or after at that is neither blank nor inside a comment (npos when none,
// or inside an unterminated comment).
size_t SkipBlanksAndComments(const std::string &text, size_t at) {
  if (at == 0 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) at = 3;
  for (;;) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string::npos || text.compare(at, 4, "<!--") != 0) return at;
    at = text.find("-->", at + 4);
    if (at == std::string::npos) return at;
    at += 3;
  }
}

std::string ParseError(XML_Parser parser) {
  return std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
         std::to_string(XML_GetCurrentLineNumber(parser)) + " of the document";
}

}  // namespace

NextDocumentResult NextDocument(const std::string &text, size_t *at, XmlDocument *doc, std::string *error) {
  size_t begin = SkipBlanksAndComments(text, *at);
  if (begin == std::string::npos) return NextDocumentResult::kEnd;
  if (text.size() - begin > INT_MAX) {
    *error = "document too large";
    return NextDocumentResult::kFailed;
  }
  *doc = XmlDocument();
  SplitState state;
  state.doc = doc;
  state.parser = XML_ParserCreate(nullptr);
  if (state.parser == nullptr) {
    *error = "out of memory";
    return NextDocumentResult::kFailed;
  }
  XML_SetUserData(state.parser, &state);
  XML_SetElementHandler(state.parser, StartElement, EndElement);
  XML_SetProcessingInstructionHandler(state.parser, Instruction);
  XML_SetEntityDeclHandler(state.parser, EntityDecl);
  XML_Parse(state.parser, text.data() + begin, static_cast<int>(text.size() - begin), XML_TRUE);
  if (!state.rootEnded) *error = state.failure.empty() ? ParseError(state.parser) : state.failure;
  XML_ParserFree(state.parser);
  if (!state.rootEnded) return NextDocumentResult::kFailed;
  doc->begin = begin;
  doc->end = begin + state.end;
  *at = doc->end;
  return NextDocumentResult::kFound;
}
