// The INI loader on arbitrary file contents, fed from memory through the loader's own text entry point
// (loadIniConfig only reads the file and hands its bytes there); the tree is then printed and queried, so
// that every entry and value it made is read back.
#include <zivozazor/config.h>

#include "config/config_internal.h"

#include <stdint.h>
#include <stdio.h>

#include <cstdlib>
#include <string>

namespace {

class QuietConfig : public Config {
 protected:
  void onError(const char *) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QuietConfig config;
  if (!zivozazor::detail::LoadIniText(config, reinterpret_cast<const char *>(data), size, "fuzz.conf", ".default"))
    abort();  // only a shortage of memory may fail
  FILE *sink = fopen("/dev/null", "w");
  config.print(sink);
  fclose(sink);
  ConfigEntryList *sections = config.getSubEntries("/", "*");
  for (int i = 0; sections && i < sections->getSize(); ++i) {
    ConfigEntry *section = sections->getEntry(i);
    std::string sectionPath = std::string("/") + section->getName();
    for (ConfigEntry *key = section->firstChild; key; key = key->getNext()) {
      std::string keyPath = sectionPath + "/" + key->getName();
      (void)config.getValueBoolean(keyPath.c_str(), false);
      (void)config.getValueUInt64(keyPath.c_str(), 0);
      (void)key->getConcatenatedValuesLength();
    }
  }
  delete sections;
  return 0;
}
