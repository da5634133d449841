/*
 * Builds throwaway network namespaces for tests and runs test code inside them. RunProgram starts
 * iproute2's ip without a shell. TestNetwork's constructor uses it to make two namespaces joined
 * by a veth pair, then turns on forwarding in the router namespace. Code meant to run inside a
 * namespace goes on a separate thread that moves itself there with setns or unshare and is joined
 * before returning, so the caller's thread never changes namespace. unavailable_ is shared by
 * every step: the first failure records its reason there and stops construction, and RunInPinger
 * refuses to run while it is set.
 */
#include "support/test_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

// posix_spawnp needs the caller's environment passed explicitly, and this global is where POSIX
// keeps it.
extern char **environ;

namespace zivozazor::testing {

int RunProgram(const std::vector<std::string> &words) {
  // argv needs non-const char pointers, so it points into this local copy, which stays alive until
  // the spawn has used it.
  std::vector<std::string> copy(words);
  std::vector<char *> argv;
  for (std::string &word : copy) argv.push_back(&word[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both the program's standard output and its error go to /dev/null, so only its exit status
  // reaches the caller.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child killed by a signal gives -1, the same as a failed spawn, so any result other than 0
  // counts as failure to callers that test for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunInPrivateLoopback(const std::function<void()> &body, std::string *reason) {
  // This is written by the worker thread and read only after join, so capturing it by reference is
  // sound.
  bool ready = false;
  std::thread worker([&] {
    // unshare moves only the calling thread into the new namespace.
    if (unshare(CLONE_NEWNET) != 0) {
      *reason = std::string("no network namespace of its own: ") + std::strerror(errno);
      return;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    std::memset(&request, 0, sizeof(request));
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The OR assignment always yields a nonzero value; it only sets IFF_UP inside the chain,
    // between reading the flags and writing them back.
    ready = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags |= IFF_UP) != 0 &&
            ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) close(fd);
    // body runs only when loopback came up; otherwise *reason says which step failed.
    if (!ready)
      *reason = std::string("cannot bring up loopback: ") + std::strerror(errno);
    else
      body();
  });
  worker.join();
  return ready;
}

TestNetwork::TestNetwork() {
  if (geteuid() != 0) {
    unavailable_ = "network namespaces need root";
    return;
  }
  // ip -V only prints a version, so a nonzero status means the command could not be run.
  if (RunProgram({"ip", "-V"}) != 0) {
    unavailable_ = "the ip command (iproute2) is missing";
    return;
  }
  // The process id keeps namespace names distinct when several test processes run at the same
  // time.
  const std::string pid = std::to_string(getpid());
  pinger_ = "zivo-pinger-" + pid;
  router_ = "zivo-router-" + pid;
  for (const std::string &ns : {pinger_, router_}) {
    if (!Run({"ip", "netns", "add", ns})) return;
    // A namespace is recorded as soon as it exists, so the destructor removes it even if a later
    // step fails.
    made_.push_back(ns);
    if (!Run({"ip", "-n", ns, "link", "set", "lo", "up"})) return;
  }
  const std::string router = kRouter;
  // The peer end r0 is created directly in the router namespace, so the two namespaces are linked
  // without a separate move step.
  if (!Run({"ip", "-n", pinger_, "link", "add", "p0", "type", "veth", "peer", "name", "r0", "netns", router_}) ||
      !Run({"ip", "-n", pinger_, "addr", "add", "10.200.1.2/24", "dev", "p0"}) ||
      !Run({"ip", "-n", pinger_, "link", "set", "p0", "up"}) ||
      !Run({"ip", "-n", router_, "addr", "add", router + "/24", "dev", "r0"}) ||
      !Run({"ip", "-n", router_, "link", "set", "r0", "up"}) ||
      !Run({"ip", "-n", pinger_, "route", "add", "default", "via", router}) ||
      !Run({"ip", "-n", router_, "route", "add", "unreachable", "10.200.9.0/24"}))
    return;
  // A router that does not forward drops what it cannot route without a word; one that forwards reports it.
  bool forwarding = false;
  RunInNamespace(router_, [&forwarding] {
    std::FILE *file = std::fopen("/proc/sys/net/ipv4/ip_forward", "w");
    if (file == nullptr) return;
    // fclose is always called, and its result is combined with the write's, so a write error that
    // only shows up when the buffer is flushed still counts.
    forwarding = std::fputs("1\n", file) >= 0;
    forwarding = std::fclose(file) == 0 && forwarding;
  });
  // forwarding also stays false when the thread could not enter the router namespace.
  if (!forwarding) unavailable_ = "cannot turn on forwarding in the router namespace";
}

TestNetwork::~TestNetwork() {
  // Only namespaces this object created are deleted, and failures are ignored.
  for (const std::string &ns : made_) RunProgram({"ip", "netns", "del", ns});
}

bool TestNetwork::Run(const std::vector<std::string> &words) {
  if (RunProgram(words) == 0) return true;
  std::string command;
  // Words are joined with single spaces, for example "ip netns add x", and the first failing
  // command becomes the reason.
  for (const std::string &word : words) command += (command.empty() ? "" : " ") + word;
  unavailable_ = "'" + command + "' failed";
  return false;
}

bool TestNetwork::RunInNamespace(const std::string &name, const std::function<void()> &body) const {
  bool entered = false;
  // setns moves only the calling thread, so the test's own thread stays where it was.
  std::thread worker([&] {
    // ip netns add pins each named namespace as a file under /run/netns, which setns accepts as a
    // descriptor.
    int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) body();
  });
  worker.join();
  return entered;
}

bool TestNetwork::RunInPinger(const std::function<void()> &body) const {
  // A partly built network is never entered: body runs only when construction finished without a
  // reason.
  return unavailable_.empty() && RunInNamespace(pinger_, body);
}

}  // namespace zivozazor::testing
