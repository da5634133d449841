// A template of every type applied to a tree loaded from the input (INI or XML, as loadConfig decides),
// through one section and through a deeper path. The string buffer is exactly sized, so that any write past
// it is caught.
#include <zivozazor/config.h>

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class QuietConfig : public Config {
 protected:
  void onError(const char *) override {}
};

QV_CFG_TEMPLATE Record(const char *token, BYTE type, void *buffer, DWORD sizeOrMask, char separator) {
  QV_CFG_TEMPLATE t;
  memset(&t, 0, sizeof t);
  strncpy(t.token, token, sizeof t.token - 1);
  t.type = type;
  t.separator = separator;
  t.sizeOrMask = sizeOrMask;
  t.buffer = buffer;
  return t;
}

void Apply(Config &config, const char *section) {
  LONG number = 0;
  WORD port = 0;
  DWORD flags = 0;
  char *list = nullptr;
  char *name = static_cast<char *>(malloc(7));
  char *none = static_cast<char *>(malloc(1));
  if (!name || !none) abort();
  memset(name, 'x', 7);
  QV_CFG_TEMPLATE t[] = {
      Record("number", CFG_TYPE_INT32, &number, 0, 0),   Record("port", CFG_TYPE_UINT16, &port, 0, 0),
      Record("flag", CFG_TYPE_FLAG, &flags, 6, 0),        Record("list", CFG_TYPE_STRING_LIST, &list, 0, ','),
      Record("name", CFG_TYPE_STRING, name, 7, 0),        Record("name", CFG_TYPE_STRING, none, 0, 0),
      Record("a", 9, nullptr, 0, 0),                      Record("", CFG_TYPE_END, nullptr, 0, 0),
  };
  config.parseTemplate(section, t);
  if (list) (void)strlen(list);
  if (strnlen(name, 7) == 7 && config.getEntry((std::string("/") + section + "/name").c_str())) abort();
  free(list);
  free(name);
  free(none);
}

std::string InputFile(const uint8_t *data, size_t size) {
  static std::string path = "/tmp/fuzz_config_template_" + std::to_string(getpid());
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string path = InputFile(data, size);
  QuietConfig config;
  config.loadConfig(path.c_str(), "s");
  Apply(config, "s");
  Apply(config, "s/sub");
  return 0;
}
