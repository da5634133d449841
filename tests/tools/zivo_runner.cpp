#include "tools/zivo_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

extern char **environ;

namespace zivotest {
namespace {

// Anonymous files rather than pipes: zivo may fill both streams before anyone reads, and nothing is left
// behind to clean up.
std::string ReadBack(std::FILE *file) {
  std::string text;
  if (file == nullptr) return text;
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// Only the copies made for zivo's 1 and 2 should reach it.
void KeepFromChild(std::FILE *file) {
  if (file != nullptr) fcntl(fileno(file), F_SETFD, FD_CLOEXEC);
}

int WaitForExit(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

ZivoOutcome RunZivo(const std::vector<std::string> &args, const ZivoOptions &options) {
  std::vector<std::string> words(1, ZIVO_PATH);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  std::FILE *out = options.stdoutFd < 0 ? std::tmpfile() : nullptr;
  std::FILE *err = std::tmpfile();
  ZivoOutcome run;
  if ((options.stdoutFd < 0 && out == nullptr) || err == nullptr) {
    ADD_FAILURE() << "no temporary file for the output of zivo";
    ReadBack(out);
    ReadBack(err);
    return run;
  }
  KeepFromChild(out);
  KeepFromChild(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out != nullptr ? fileno(out) : options.stdoutFd, 1);
  posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
  pid_t pid;
  int spawned = posix_spawn(&pid, ZIVO_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << ZIVO_PATH;
  if (spawned == 0) run.status = WaitForExit(pid);
  run.out = ReadBack(out);
  run.err = ReadBack(err);
  return run;
}

std::string ReadWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ScratchDir::ScratchDir(const std::string &prefix) {
  std::string pattern = ::testing::TempDir() + prefix + "XXXXXX";
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  for (const std::string &file : files_) std::remove(file.c_str());
  if (!path_.empty()) rmdir(path_.c_str());
}

std::string ScratchDir::Write(const std::string &name, const std::string &contents) {
  std::string file = path_ + "/" + name;
  std::ofstream stream(file, std::ios::binary);
  stream.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  EXPECT_TRUE(stream.good()) << "cannot write " << file;
  files_.push_back(file);
  return file;
}

}  // namespace zivotest
