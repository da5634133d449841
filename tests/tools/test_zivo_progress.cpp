// zivo decode draws its progress bar on a real pseudo-terminal, and never into a pipe or a small input.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tools/zivo_runner.h"

namespace {

using zivotest::ZivoOutcome;

// Binary messages of 4 KiB payload each, size bytes in all.
std::string ManyMessages(size_t size) {
  std::string one = std::string("\x00\x69\x00\x01\x00\x00\x10\x10\x00\x00\x00\x00\x00\x00\x10\x00", 16) +
                    std::string(4096, 'z');
  std::string all;
  while (all.size() + one.size() <= size) all += one;
  return all;
}

// Everything written to the terminal, read on the master side while zivo runs so that it never blocks.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    reader_ = std::thread([this] {
      char buffer[4096];
      // Once zivo and the test have closed the slave, reading gives EIO: everything has been read.
      for (;;) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        seen_.append(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~PseudoTerminal() {
    CloseSlave();
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
  }

  int slave() const { return slave_; }
  std::string Finish() {
    CloseSlave();
    if (reader_.joinable()) reader_.join();
    return seen_;
  }

 private:
  void CloseSlave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }

  int master_ = -1;
  int slave_ = -1;
  std::thread reader_;
  std::string seen_;
};

TEST(ZivoProgress, DrawnOnATerminalOnlyForLargeInput) {
  zivotest::ScratchDir scratch("zivo_progress_");
  ASSERT_FALSE(scratch.path().empty());
  std::string large = scratch.Write("large.vade", ManyMessages(5u << 20));
  std::string small = scratch.Write("small.vade", ManyMessages(1u << 20));
  ZivoOutcome plain = zivotest::RunZivo({"decode", "--json", large});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(plain.err, "");

  PseudoTerminal terminal;
  ASSERT_GE(terminal.slave(), 0);
  ASSERT_EQ(isatty(terminal.slave()), 1);
  zivotest::ZivoOptions onTerminal;
  onTerminal.stderrFd = terminal.slave();
  ZivoOutcome drawn = zivotest::RunZivo({"decode", "--json", large}, onTerminal);
  std::string screen = terminal.Finish();
  EXPECT_EQ(drawn.status, 0);
  EXPECT_EQ(drawn.out, plain.out);  // the bar never reaches the output
  EXPECT_NE(screen.find("\r  [####"), std::string::npos) << screen;
  // Drawn once at 100% and the line ended (the terminal turns the newline into CR LF).
  const std::string end = "] 100%\r\n";
  ASSERT_GE(screen.size(), end.size());
  EXPECT_EQ(screen.substr(screen.size() - end.size()), end);
  EXPECT_EQ(screen.find("] 100%"), screen.size() - end.size()) << screen;

  PseudoTerminal smallTerminal;
  onTerminal.stderrFd = smallTerminal.slave();
  ZivoOutcome quick = zivotest::RunZivo({"decode", small}, onTerminal);
  EXPECT_EQ(quick.status, 0);
  EXPECT_EQ(smallTerminal.Finish(), "");

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  zivotest::ZivoOptions intoPipe;
  intoPipe.stderrFd = pipeEnds[1];
  ZivoOutcome piped = zivotest::RunZivo({"decode", "--json", large}, intoPipe);
  close(pipeEnds[1]);
  char buffer[256];
  ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
  close(pipeEnds[0]);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(got, 0) << std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0);
}

}  // namespace
