// Loading configuration files of 10,000 keys, as 100 sections of 100 keys and as one section of 10,000,
// in INI and XML form; Boost.PropertyTree's read_ini and read_xml load the same files beside ours. Every
// loop builds and destroys its whole tree, and each reports its heap allocations per load.
#include <benchmark/benchmark.h>

#include <zivozazor/config.h>
#include <zivozazor/platform.h>

#include <expat.h>

#include "alloc_counter.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(ZIVOZAZOR_HAVE_BOOST)
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#endif

namespace {

// Both layouts split this total exactly (100 sections of 100 keys, or 1 section of 10,000), so
// kKeys / sections drops no key and every loop reports kKeys items per load.
constexpr int kKeys = 10000;

// The four files, written once into a folder of this process's own and removed at exit.
class Files {
 public:
  // Function-local static, so the first benchmark to call Get writes the files. Each benchmark
  // calls Get before its timing loop, so writing them is never timed. The destructor runs at
  // normal exit and removes them.
  static const Files &Get() {
    static Files files;
    return files;
  }
  // For example, Path(true, 100) is dir_ + "/x100" and Path(false, 1) is dir_ + "/i1". Only the
  // section counts 100 and 1 are ever written.
  std::string Path(bool xml, int sections) const { return dir_ + (xml ? "/x" : "/i") + std::to_string(sections); }

 private:
  Files() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array. Every
    // benchmark needs the folder, so failing to create it aborts the run.
    char pattern[] = "/tmp/bench_config_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir_ = pattern;
    for (int sections : {100, 1}) {
      Write(Path(false, sections), Ini(sections));
      Write(Path(true, sections), Xml(sections));
    }
  }
  // The files go first, because rmdir only removes an empty folder. Failures here are ignored.
  ~Files() {
    for (int sections : {100, 1}) {
      std::remove(Path(false, sections).c_str());
      std::remove(Path(true, sections).c_str());
    }
    rmdir(dir_.c_str());
  }

  // Values differ by key. For example, Value(3) is "value 23757 of setting". The largest key,
  // 9999, gives 79,180,081, which fits in an int.
  static std::string Value(int key) { return "value " + std::to_string(key * 7919) + " of setting"; }

  static std::string Ini(int sections) {
    std::string text;
    for (int s = 0; s < sections; ++s) {
      text += "[section" + std::to_string(s) + "]\n";
      // Key numbers restart in each section. With 100 sections, every section holds key0 to key99
      // with the same values, and /section0/key0 exists in both layouts.
      for (int k = 0; k < kKeys / sections; ++k) text += "key" + std::to_string(k) + " = " + Value(k) + "\n";
    }
    return text;
  }

  static std::string Xml(int sections) {
    // Section and key names become element names, so each value sits at /config/sectionN/keyN.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n";
    for (int s = 0; s < sections; ++s) {
      std::string name = "section" + std::to_string(s);
      text += "  <" + name + ">\n";
      for (int k = 0; k < kKeys / sections; ++k) {
        std::string key = "key" + std::to_string(k);
        text += "    <" + key + ">" + Value(k) + "</" + key + ">\n";
      }
      text += "  </" + name + ">\n";
    }
    return text + "</config>\n";
  }

  // Binary mode writes the text byte for byte. An open that fails or a short write aborts, since
  // the benchmarks would otherwise load a wrong file.
  static void Write(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
    std::fclose(f);
  }

  std::string dir_;
};

// state.range(0) is the section count and picks the file. The counter is read before the loop, so
// every allocation made during the loop is charged to the loads.
void Ours(benchmark::State &state, bool xml) {
  std::string path = Files::Get().Path(xml, static_cast<int>(state.range(0)));
  size_t start = g_allocations.load();
  for (auto _ : state) {
    // Declared inside the loop, so each iteration times construction, the load and destruction of
    // a whole tree.
    Config config;
    bool ok = xml ? config.loadXmlConfig(path.c_str(), nullptr) : config.loadIniConfig(path.c_str(), ".default");
    if (!ok || config.getErrorCount() != 0) state.SkipWithError("load failed");
    // Reading a key present in both layouts keeps the load's result in use.
    benchmark::DoNotOptimize(config.getEntry("/section0/key0"));
  }
  ReportAllocations(state, start);
  // Items are keys, so items per second reads as keys loaded per second.
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_ConfigIni(benchmark::State &state) { Ours(state, false); }
void BM_ConfigXml(benchmark::State &state) { Ours(state, true); }
// Arg(100) and Arg(1) are the only section counts whose files exist.
BENCHMARK(BM_ConfigIni)->Arg(100)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConfigXml)->Arg(100)->Arg(1)->Unit(benchmark::kMicrosecond);

// The floor under the XML loader: reading the file and an Expat parse with handlers that do nothing.
void BM_ExpatAlone(benchmark::State &state) {
  std::string path = Files::Get().Path(true, static_cast<int>(state.range(0)));
  size_t start = g_allocations.load();
  for (auto _ : state) {
    DWORD size = 0;
    // The buffer is released with std::free at the end of each iteration, so its allocation counts
    // once per load.
    BYTE *content = LoadFile(path.c_str(), &size);
    XML_Parser parser = XML_ParserCreate(nullptr);
    // Captureless lambdas convert to the plain function pointers Expat takes. Their empty bodies
    // leave only tokenising and callback dispatch to be timed.
    XML_SetElementHandler(parser, [](void *, const XML_Char *, const XML_Char **) {}, [](void *, const XML_Char *) {});
    XML_SetCharacterDataHandler(parser, [](void *, const XML_Char *, int) {});
    // XML_TRUE marks the whole document as one final chunk. A null buffer short-circuits the
    // parse, but the parser is still freed below.
    if (!content || XML_Parse(parser, reinterpret_cast<const char *>(content), static_cast<int>(size), XML_TRUE) !=
                        XML_STATUS_OK)
      state.SkipWithError("parse failed");
    XML_ParserFree(parser);
    std::free(content);
  }
  ReportAllocations(state, start);
  state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_ExpatAlone)->Arg(100)->Arg(1)->Unit(benchmark::kMicrosecond);

#if defined(ZIVOZAZOR_HAVE_BOOST)
void Boost(benchmark::State &state, bool xml) {
  // Same files and the same counter start as Ours, so these rows line up with the ones above.
  std::string path = Files::Get().Path(xml, static_cast<int>(state.range(0)));
  size_t start = g_allocations.load();
  for (auto _ : state) {
    boost::property_tree::ptree tree;
    if (xml)
      boost::property_tree::read_xml(path, tree);
    else
      boost::property_tree::read_ini(path, tree);
    // Keeps the tree's use visible, so building it is not treated as dead work.
    benchmark::DoNotOptimize(tree.size());
  }
  ReportAllocations(state, start);
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_BoostReadIni(benchmark::State &state) { Boost(state, false); }
void BM_BoostReadXml(benchmark::State &state) { Boost(state, true); }
BENCHMARK(BM_BoostReadIni)->Arg(100)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostReadXml)->Arg(100)->Arg(1)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
