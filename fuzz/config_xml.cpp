// The XML loader on arbitrary documents, with the default and a chosen top-level name; the tree is then
// printed and its sub-entry queries run, so that everything the loader made is read back.
#include <zivozazor/config.h>

#include <stdint.h>
#include <stdio.h>

#include <climits>

namespace {

class QuietConfig : public Config {
 protected:
  void onError(const char *) override {}
};

void Walk(const ConfigEntry *entry) {
  ConfigEntryList *ordered = entry->getOrderedSubEntries("*");
  for (int i = 0; ordered && i < ordered->getSize(); ++i) (void)ordered->getEntry(i)->getValueInt(0, 0);
  delete ordered;
  for (const ConfigEntry *child = entry->firstChild; child; child = child->getNext()) Walk(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > INT_MAX) return 0;
  QuietConfig config;
  const char *text = reinterpret_cast<const char *>(data);
  config.loadXmlConfigFromMemory(text, static_cast<int>(size), nullptr, nullptr);
  config.loadXmlConfigFromMemory(text, static_cast<int>(size), "fuzz.xml", "settings");
  FILE *sink = fopen("/dev/null", "w");
  config.print(sink);
  fclose(sink);
  Walk(config.getEntry("/"));
  return 0;
}
