// A configuration directory read through a template. The program writes a directory of two files, an INI
// file and an XML file, loads the whole directory into one tree (files in name order, later values
// appended to earlier ones), and copies the settings of one section into its own variables through a
// template; a setting no file gives keeps the program's default.
#include <zivozazor/zivozazor.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool WriteFile(const std::string &path, const char *text) {
  FILE *file = fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  bool written = fputs(text, file) >= 0;
  return fclose(file) == 0 && written;
}

// One record of a template: the key under the section, how to convert it and where to put it.
QV_CFG_TEMPLATE Setting(const char *token, BYTE type, void *buffer, DWORD sizeOrMask = 0, char separator = 0) {
  QV_CFG_TEMPLATE record;
  memset(&record, 0, sizeof record);
  snprintf(record.token, sizeof record.token, "%s", token);
  record.type = type;
  record.buffer = buffer;
  record.sizeOrMask = sizeOrMask;
  record.separator = separator;
  return record;
}

}  // namespace

int main() {
  char dir[] = "/tmp/config_template_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string ini = std::string(dir) + "/10-agent.ini";
  const std::string xml = std::string(dir) + "/20-site.xml";
  bool written = WriteFile(ini,
                           "# keys before any section go to the default section\n"
                           "LogFile = /var/log/agent.log\n"
                           "[agent]\n"
                           "ListenPort = 4711\n"
                           "Name = edge-01\n"
                           "Server = 10.0.0.1\n") &&
                 WriteFile(xml,
                           "<config>\n"
                           "  <agent>\n"
                           "    <Server>10.0.0.2</Server>\n"
                           "    <Debug>yes</Debug>\n"
                           "  </agent>\n"
                           "</config>\n");

  // The variables of the program, with their defaults.
  WORD port = 4700;
  char name[32] = "unnamed";
  char *servers = nullptr;  // every Server value, each followed by ','; the caller frees the block
  DWORD flags = 0;
  LONG timeout = 30;
  constexpr DWORD kDebugFlag = 0x01;
  QV_CFG_TEMPLATE settings[] = {
      Setting("ListenPort", CFG_TYPE_UINT16, &port),
      Setting("Name", CFG_TYPE_STRING, name, sizeof name),
      Setting("Server", CFG_TYPE_STRING_LIST, &servers, 0, ','),
      Setting("Debug", CFG_TYPE_FLAG, &flags, kDebugFlag),
      Setting("Timeout", CFG_TYPE_INT32, &timeout),  // in no file: keeps 30
      Setting("", CFG_TYPE_END, nullptr),
  };

  Config config;
  bool loaded = written && config.loadConfigDirectory(dir, "default");
  bool parsed = loaded && config.parseTemplate("agent", settings);
  printf("log file: %s\n", config.getValue("/default/LogFile", "(none)"));
  printf("agent %s: port %u, servers %s timeout %d s, debug %s\n", name, port, servers != nullptr ? servers : "-",
         static_cast<int>(timeout), (flags & kDebugFlag) ? "on" : "off");
  printf("%d errors\n", config.getErrorCount());

  free(servers);
  unlink(ini.c_str());
  unlink(xml.c_str());
  rmdir(dir);
  return parsed ? 0 : 1;
}
