// The XML form of a 100-variable message: writing it with CreateXML and reading it back, beside Expat
// parsing the same document with empty handlers, the floor for any reader built on it.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <zivozazor/protocol.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kVariables = 100;

// An even mix of the six types, texts with markup to escape and characters beyond ASCII.
DAZOMessage *MixedMessage() {
  auto *m = new DAZOMessage(2);
  m->SetCode(0x0003);
  m->SetId(42);
  BYTE bytes[48];
  for (int i = 0; i < 48; ++i) bytes[i] = static_cast<BYTE>(i * 37);
  for (DWORD id = 1; id <= kVariables; ++id) {
    switch (id % 6) {
      case 0: m->SetVariable(id, static_cast<DWORD>(id * 2654435761u)); break;
      case 1: m->SetVariable(id, "interface eth0 <up> & caf\xC3\xA9 \xE2\x82\xAC 1500"); break;
      case 2: m->SetVariable(id, static_cast<QWORD>(id * 0x9E3779B97F4A7C15ull)); break;
      case 3: m->SetVariable(id, static_cast<WORD>(id * 977)); break;
      case 4: m->SetVariable(id, bytes, sizeof bytes); break;
      default: m->SetVariable(id, id / 7.0); break;
    }
  }
  return m;
}

void BM_CreateXML(benchmark::State &state) {
  DAZOMessage *m = MixedMessage();
  size_t bytes = 0;
  for (auto _ : state) {
    char *xml = m->CreateXML();
    benchmark::DoNotOptimize(xml);
    // Only the last iteration's length is kept; the message never changes inside the loop, so it
    // stands for every iteration.
    bytes = std::strlen(xml);
    // The text CreateXML returns is released with free, so the caller owns a malloc block.
    std::free(xml);
  }
  delete m;
  state.SetItemsProcessed(state.iterations() * kVariables);
  // The byte figure counts the XML text, not the binary message.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CreateXML);

void BM_ParseXML(benchmark::State &state) {
  DAZOMessage *source = MixedMessage();
  // The XML is made once, before the timed loop, so only parsing is measured; the source message
  // is not needed after this.
  char *xml = source->CreateXML();
  delete source;
  for (auto _ : state) {
    // Each iteration builds a message from the text and destroys it, so the destructor's work is
    // timed too.
    DAZOMessage m(xml);
    benchmark::DoNotOptimize(m.GetCode());
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::strlen(xml)));
  std::free(xml);
}
BENCHMARK(BM_ParseXML);

// These handlers do nothing, so Expat's own parsing is all that is measured.
void EmptyStart(void *, const char *, const char **) {}
void EmptyEnd(void *, const char *) {}
void EmptyText(void *, const char *, int) {}

void BM_ExpatFloor(benchmark::State &state) {
  DAZOMessage *source = MixedMessage();
  char *xml = source->CreateXML();
  delete source;
  int length = static_cast<int>(std::strlen(xml));
  for (auto _ : state) {
    // A parser is created and freed in every iteration, so that cost is part of the figure.
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(parser, EmptyStart, EmptyEnd);
    XML_SetCharacterDataHandler(parser, EmptyText);
    // The last argument, 1, marks this buffer as the whole document.
    benchmark::DoNotOptimize(XML_Parse(parser, xml, length, 1));
    XML_ParserFree(parser);
  }
  state.SetItemsProcessed(state.iterations() * kVariables);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  std::free(xml);
}
BENCHMARK(BM_ExpatFloor);

}  // namespace
