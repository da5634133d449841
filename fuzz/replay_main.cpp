// Replays inputs through a fuzz target where libFuzzer is not linked (GCC, or a build without the
// engine): every file named, and every regular file of every directory named, once each, in name order.
// Arguments starting with '-' are the engine's options and are ignored, so one command line serves both.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

bool IsDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a directory, sorted so that a failing run names the same file each time.
bool ListDirectory(const std::string &dir, std::vector<std::string> *files) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> found;
  while (dirent *entry = readdir(d)) {
    std::string path = dir + "/" + entry->d_name;
    struct stat st;
    if (entry->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) found.push_back(path);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  files->insert(files->end(), found.begin(), found.end());
  return true;
}

// The whole file in a block of exactly its size, so that a read past the input is caught as in the engine.
bool Replay(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return false;
  std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), input.get());
  std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(input.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;
    if (!IsDirectory(arg)) {
      files.push_back(arg);
    } else if (!ListDirectory(arg, &files)) {
      std::fprintf(stderr, "cannot read the directory %s\n", arg.c_str());
      return 1;
    }
  }
  for (const std::string &path : files) {
    if (!Replay(path)) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return 1;
    }
  }
  // Nothing to replay is a mistake in the command line or the tree, not a pass.
  std::printf("%zu inputs replayed\n", files.size());
  return files.empty() ? 1 : 0;
}
