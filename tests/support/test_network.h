// A private network for tests of ICMP: two network namespaces made by the test and removed with it, so
// that no packet of the test can leave the machine. The pinger (10.200.1.2) reaches the router
// (10.200.1.1) over a veth pair; the router forwards, and its route for 10.200.9.0/24 is unreachable, so
// it answers a packet for kUnreachableTarget with a host-unreachable report.
#ifndef ZIVOZAZOR_TESTS_SUPPORT_TEST_NETWORK_H
#define ZIVOZAZOR_TESTS_SUPPORT_TEST_NETWORK_H

#include <functional>
#include <string>
#include <vector>

namespace zivozazor::testing {

class TestNetwork {
 public:
  static constexpr const char *kRouter = "10.200.1.1";
  static constexpr const char *kUnreachableTarget = "10.200.9.9";

  // Builds the namespaces (names carry the process id); on any failure unavailable() says why.
  TestNetwork();
  ~TestNetwork();
  TestNetwork(const TestNetwork &) = delete;
  TestNetwork &operator=(const TestNetwork &) = delete;

  // Empty when the network is ready; otherwise the reason to skip (not root, no iproute2, ...).
  const std::string &unavailable() const { return unavailable_; }

  // Runs body on a thread of its own that has moved into the pinger's namespace (processes it starts run
  // there too). False when the thread could not move.
  bool RunInPinger(const std::function<void()> &body) const;

 private:
  bool Run(const std::vector<std::string> &words);
  bool RunInNamespace(const std::string &name, const std::function<void()> &body) const;

  std::string pinger_, router_, unavailable_;
  std::vector<std::string> made_;
};

// Runs body on a thread of its own inside a new network namespace that has only loopback, so that the
// ICMP traffic a test sees there is its own even while other tests ping 127.0.0.1. False, with the reason
// in *reason, when the thread cannot have one (it needs root).
bool RunInPrivateLoopback(const std::function<void()> &body, std::string *reason);

// Runs a program found on PATH with its arguments (no shell) and returns its exit status, or -1 when it
// could not be started or did not exit normally. Its output goes to /dev/null.
int RunProgram(const std::vector<std::string> &words);

}  // namespace zivozazor::testing

#endif
