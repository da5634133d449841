// Shared by the configuration tests: a Config that keeps its messages, and a private folder for files.
#ifndef ZIVOZAZOR_TESTS_CONFIG_CONFIG_FIXTURE_H
#define ZIVOZAZOR_TESTS_CONFIG_CONFIG_FIXTURE_H

#include <zivozazor/config.h>

#include <ftw.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace configtest {

// Keeps every message instead of writing it to stderr.
class RecordingConfig : public Config {
 public:
  std::vector<std::string> messages;

 protected:
  void onError(const char *message) override { messages.push_back(message); }
};

// All values of the entry at path, first to last; a single "<missing>" when there is no such entry.
inline std::vector<std::string> ValuesAt(const Config &config, const char *path) {
  const ConfigEntry *e = config.getEntry(path);
  if (!e) return {"<missing>"};
  std::vector<std::string> values;
  for (int i = 0; i < e->getValueCount(); ++i) values.push_back(e->getValue(i));
  return values;
}

// The dump of the whole tree as Config::print writes it.
inline std::string Dump(const Config &config) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  config.print(f);
  std::fclose(f);
  std::string result(text, size);
  std::free(text);
  return result;
}

// A folder of its own below the temporary folder, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zivo_config_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    if (!path_.empty()) nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // Writes contents to name (relative to the folder) and returns the full path.
  std::string Write(const std::string &name, const std::string &contents) const {
    std::string full = path_ + "/" + name;
    FILE *f = std::fopen(full.c_str(), "wb");
    if (f) {
      std::fwrite(contents.data(), 1, contents.size(), f);
      std::fclose(f);
    }
    return full;
  }

 private:
  static int RemoveOne(const char *path, const struct stat *, int, struct FTW *) {
    std::remove(path);
    return 0;
  }

  std::string path_;
};

}  // namespace configtest

#endif
