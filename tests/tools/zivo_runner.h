// Runs the built zivo binary (and the tools it is compared with) as a real process for the tests of its sub-commands, and gives them a scratch
// folder for the files they feed it.
#ifndef ZIVOZAZOR_TESTS_TOOLS_ZIVO_RUNNER_H
#define ZIVOZAZOR_TESTS_TOOLS_ZIVO_RUNNER_H

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zivotest {

// What a run of zivo left behind. status is the exit status, or -1 when zivo could not be started or did
// not exit normally (a signal); out is empty when standard output went to a descriptor of the caller's.
struct ZivoOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct ZivoOptions {
  std::string stdinPath = "/dev/null";  // read by zivo as its standard input
  int stdoutFd = -1;                    // zivo's standard output (e.g. a pseudo-terminal); -1: captured
  int stderrFd = -1;                    // zivo's standard error (a pseudo-terminal, a pipe); -1: captured
};

// Runs zivo with args (no shell: arguments reach it as they are) and waits for it to end.
ZivoOutcome RunZivo(const std::vector<std::string> &args, const ZivoOptions &options = ZivoOptions());

// Runs the program argv[0], found on PATH, the same way: for the tools the tests compare zivo with.
ZivoOutcome RunProgram(const std::vector<std::string> &argv, const ZivoOptions &options = ZivoOptions());

// Runs script with bash -o pipefail -c, where $ZIVO names the zivo under test.
ZivoOutcome RunBash(const std::string &script, const ZivoOptions &options = ZivoOptions());

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string &path);

// A private folder below the test temporary folder; what Write puts there goes with the folder.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string &prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  // Empty when the folder could not be made.
  const std::string &path() const { return path_; }
  // Writes contents to the file name in the folder and returns its path.
  std::string Write(const std::string &name, const std::string &contents);

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// How a ServeProcess is started: options after "serve --port 0", a descriptor limit (0: the caller's),
// and a file that gets its standard error (empty: the caller's).
struct ServeSetup {
  std::vector<std::string> args;
  unsigned long maxDescriptors = 0;
  std::string stderrPath;
};

// What the kernel counts for a process: CPU time (user and system) in ms, resident memory in KiB, threads
// and open descriptors; -1 where it cannot be read.
struct ProcessFigures {
  long cpuMs = -1;
  long residentKiB = -1;
  long threads = -1;
  long descriptors = -1;
};
ProcessFigures ReadProcessFigures(pid_t pid);

// A zivo serve process on an ephemeral loopback port, stopped with SIGTERM at the latest when destroyed.
class ServeProcess {
 public:
  explicit ServeProcess(const ServeSetup &setup = ServeSetup());
  ~ServeProcess();
  ServeProcess(const ServeProcess &) = delete;
  ServeProcess &operator=(const ServeProcess &) = delete;

  // 0 when the server did not start or did not say where it listens.
  unsigned short port() const { return port_; }
  // The exit status after SIGTERM: 0 when it shut down cleanly (with every leak check it carries).
  int Stop();
  // Resident memory in KiB, from the kernel's accounting of the process; -1 when it cannot be read.
  long ResidentKiB() const;
  ProcessFigures Figures() const { return ReadProcessFigures(pid_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::FILE *stream_ = nullptr;
  unsigned short port_ = 0;
  int status_ = -1;
};

}  // namespace zivotest

#endif
