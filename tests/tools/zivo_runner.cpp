/*
 * Starts processes for the tests. RunZivo puts ZIVO_PATH in front of the arguments and RunBash
 * wraps a script; both go through RunProgram, which spawns the program with standard input taken
 * from a path and its output sent to anonymous temporary files or to the caller's descriptors,
 * waits for it, and reads the files back. ScratchDir makes a folder below the test temporary
 * folder and records each file it writes, so its destructor can remove them and then the folder.
 * ServeProcess forks and execs zivo serve, reads the port from the first line the server prints,
 * and stops it with SIGTERM. ReadProcessFigures reads a process's figures from /proc.
 */
#include "tools/zivo_runner.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
  // The child wrote through a duplicate of the same open file, whose shared offset now sits at the
  // end, so reading must start again from the beginning.
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  // Closing a tmpfile also deletes it.
  std::fclose(file);
  return text;
}

// Only the copies made for zivo's 1 and 2 should reach it.
void KeepFromChild(std::FILE *file) {
  // The original descriptors close at exec; the dup2 copies on 1 and 2 do not carry the flag, so
  // only those reach zivo.
  if (file != nullptr) fcntl(fileno(file), F_SETFD, FD_CLOEXEC);
}

int WaitForExit(pid_t pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  // A failed wait or an exit by signal both give -1.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace

ZivoOutcome RunZivo(const std::vector<std::string> &args, const ZivoOptions &options) {
  std::vector<std::string> words(1, ZIVO_PATH);
  words.insert(words.end(), args.begin(), args.end());
  return RunProgram(words, options);
}

ZivoOutcome RunBash(const std::string &script, const ZivoOptions &options) {
  // The script sees $ZIVO set to ZIVO_PATH on its first line.
  return RunProgram({"bash", "-o", "pipefail", "-c", "ZIVO='" ZIVO_PATH "'\n" + script}, options);
}

ZivoOutcome RunProgram(const std::vector<std::string> &program, const ZivoOptions &options) {
  // argv points into this writable copy, which lives until the spawn is done.
  std::vector<std::string> words = program;
  std::vector<char *> argv;
  for (std::string &word : words) argv.push_back(&word[0]);
  argv.push_back(nullptr);

  std::FILE *out = options.stdoutFd < 0 ? std::tmpfile() : nullptr;
  std::FILE *err = options.stderrFd < 0 ? std::tmpfile() : nullptr;
  ZivoOutcome run;
  // If either temporary file could not be made, the other one is closed and the run returns with
  // status -1.
  if ((options.stdoutFd < 0 && out == nullptr) || (options.stderrFd < 0 && err == nullptr)) {
    ADD_FAILURE() << "no temporary file for the output of zivo";
    ReadBack(out);
    ReadBack(err);
    return run;
  }
  KeepFromChild(out);
  KeepFromChild(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is opened from stdinPath, /dev/null by default.
  posix_spawn_file_actions_addopen(&actions, 0, options.stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out != nullptr ? fileno(out) : options.stdoutFd, 1);
  posix_spawn_file_actions_adddup2(&actions, err != nullptr ? fileno(err) : options.stderrFd, 2);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot start " << argv[0];
  // When the spawn fails, status stays -1 and the outputs are still read back and closed.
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
  // mkdtemp replaces the XXXXXX in place; on failure path_ stays empty.
  if (mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // Only files recorded by Write are removed, so rmdir fails if anything else is left in the
  // folder.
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

namespace zivotest {

ServeProcess::ServeProcess(const ServeSetup &setup) {
  // argv[0] reads "zivo" while execv runs ZIVO_PATH; port 0 lets the system pick a free port.
  std::vector<std::string> args = {"zivo", "serve", "--port", "0"};
  args.insert(args.end(), setup.args.begin(), setup.args.end());
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  int out[2];
  // If the pipe cannot be made, pid_ stays -1 and port_ stays 0.
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    if (!setup.stderrPath.empty()) {
      int err = open(setup.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
    }
    if (setup.maxDescriptors != 0) {
      rlimit limit{setup.maxDescriptors, setup.maxDescriptors};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    execv(ZIVO_PATH, argv.data());
    // Status 127 tells that the exec itself failed.
    _exit(127);
  }
  // With the write end closed in the parent, fgets gets end-of-file if the child exits without
  // printing a line.
  close(out[1]);
  stream_ = fdopen(out[0], "r");
  char line[128] = {};
  unsigned port = 0;
  // Blocks until the server prints its first line or closes its output; any other text leaves
  // port_ at 0.
  if (stream_ != nullptr && std::fgets(line, sizeof(line), stream_) != nullptr &&
      std::sscanf(line, "serving VADE on 127.0.0.1:%u", &port) == 1) {
    port_ = static_cast<unsigned short>(port);
  }
}

ServeProcess::~ServeProcess() {
  // Stops the server only when Stop has not already recorded a status.
  if (pid_ > 0 && status_ == -1) Stop();
  if (stream_ != nullptr) std::fclose(stream_);
}

int ServeProcess::Stop() {
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Death by signal gives 128 plus its number: SIGTERM (15) gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

ProcessFigures ReadProcessFigures(pid_t pid) {
  ProcessFigures figures;
  const std::string proc = "/proc/" + std::to_string(pid);
  // stat: the command name in parentheses may hold blanks, so fields are counted from its closing one.
  std::string stat = ReadWholeFile(proc + "/stat");
  // rfind takes the last parenthesis, so one inside the command name does no harm.
  size_t close = stat.rfind(')');
  unsigned long utime = 0, stime = 0;
  if (close != std::string::npos &&
      std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                  &stime) == 2) {
    // Converts ticks to ms: 250 ticks at 100 per second gives 2500 ms.
    figures.cpuMs = static_cast<long>((utime + stime) * 1000 / static_cast<unsigned long>(sysconf(_SC_CLK_TCK)));
  }
  std::string status = ReadWholeFile(proc + "/status");
  size_t at = status.find("\nVmRSS:");
  // The offset passes the label; strtol skips the blanks before the number, which the kernel gives
  // in kB.
  if (at != std::string::npos) figures.residentKiB = std::strtol(status.c_str() + at + 8, nullptr, 10);
  at = status.find("\nThreads:");
  if (at != std::string::npos) figures.threads = std::strtol(status.c_str() + at + 9, nullptr, 10);
  if (DIR *fds = opendir((proc + "/fd").c_str())) {
    figures.descriptors = 0;
    while (dirent *entry = readdir(fds)) figures.descriptors += entry->d_name[0] != '.';
    closedir(fds);
  }
  return figures;
}

long ServeProcess::ResidentKiB() const { return Figures().residentKiB; }

}  // namespace zivotest
