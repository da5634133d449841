// zivo ping HOST [-c N] [-s SIZE] [-W MS]: ICMP echo, one line per attempt and a summary.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <zivozazor/net.h>

#include "commands.h"

namespace {

const unsigned long kMaxCount = 1000000;
const unsigned long kMaxWaitMs = 3600000;
const unsigned long kSmallestSize = 32;
const unsigned long kLargestSize = 8192;
// A reply or a report comes back at once; the pause keeps attempts about a second apart, as ping does.
const unsigned kIntervalMs = 1000;

bool LooksNumeric(const char *host) { return host[std::strspn(host, "0123456789.")] == '\0'; }

// The IPv4 address of host in network byte order. A dotted address is never looked up as a name, so a
// mistyped one fails here instead of going out as a query.
bool Resolve(const char *host, in_addr *address) {
  if (inet_pton(AF_INET, host, address) == 1) return true;
  if (LooksNumeric(host)) return false;
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  struct addrinfo *found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
  *address = reinterpret_cast<struct sockaddr_in *>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

void Pause(unsigned ms) {
  struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

struct Options {
  const char *host = nullptr;
  unsigned long count = 4;
  unsigned long size = 64;
  unsigned long waitMs = 1000;
};

// 0 when the arguments are good, otherwise the usage error's exit status.
int ParseArguments(int argc, char **argv, Options *options) {
  for (int i = 1; i < argc; ++i) {
    const char *word = argv[i];
    if (word[0] == '-' && word[1] != '\0') {
      struct Flag {
        const char *name;
        unsigned long low, high;
        unsigned long *value;
        const char *what;
      };
      const Flag kFlags[] = {
          {"-c", 1, kMaxCount, &options->count, "N must be a whole number from 1 to"},
          {"-s", kSmallestSize, kLargestSize, &options->size, "SIZE must be a whole number from 32 to"},
          {"-W", 0, kMaxWaitMs, &options->waitMs, "MS must be a whole number from 0 to"}};
      const Flag *flag = nullptr;
      for (const Flag &f : kFlags) {
        if (std::strcmp(word, f.name) == 0) flag = &f;
      }
      if (flag == nullptr) return UsageError("ping: unknown option '%s'", word);
      if (i + 1 >= argc) return UsageError("ping: %s needs a value", word);
      if (!ParseDecimal(argv[++i], flag->low, flag->high, flag->value))
        return UsageError("ping: %s %s %lu, not '%s'", word, flag->what, flag->high, argv[i]);
    } else if (options->host == nullptr) {
      options->host = word;
    } else {
      return UsageError("ping takes one HOST, not '%s' as well", word);
    }
  }
  if (options->host == nullptr) return UsageError("ping needs a HOST");
  return 0;
}

}  // namespace

int CmdPing(int argc, char **argv) {
  Options options;
  if (int usage = ParseArguments(argc, argv, &options)) return usage;
  in_addr address;
  if (!Resolve(options.host, &address)) {
    if (LooksNumeric(options.host)) return UsageError("ping: '%s' is not an IPv4 address", options.host);
    return Failure("ping: cannot resolve '%s' to an IPv4 address", options.host);
  }
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, dotted, sizeof(dotted));
  std::printf("PING %s (%s): packet size %lu, time-out %lu ms\n", options.host, dotted, options.size,
              options.waitMs);
  unsigned long replies = 0;
  unsigned long sent = 0;
  DWORD minimum = 0, maximum = 0;
  unsigned long long total = 0;
  for (unsigned long seq = 1; seq <= options.count; ++seq) {
    DWORD rtt = 0;
    int result = IcmpPing(address.s_addr, 1, static_cast<DWORD>(options.waitMs), &rtt,
                          static_cast<DWORD>(options.size));
    if (result == PING_SOCKET_FAILED)
      return Failure("ping: cannot open a raw ICMP socket (it needs root or CAP_NET_RAW)");
    ++sent;
    if (result == PING_SUCCESS) {
      std::printf("reply from %s: seq=%lu time=%u ms\n", dotted, seq, rtt);
      minimum = replies == 0 || rtt < minimum ? rtt : minimum;
      maximum = rtt > maximum ? rtt : maximum;
      total += rtt;
      ++replies;
    } else if (result == PING_UNREACHABLE) {
      std::printf("seq=%lu: %s is unreachable\n", seq, dotted);
    } else {
      std::printf("seq=%lu: no reply within %lu ms\n", seq, options.waitMs);
    }
    std::fflush(stdout);
    // A failed attempt has already waited its time-out and a pause of its own.
    if (seq < options.count && result != PING_TIMEOUT) Pause(kIntervalMs);
  }
  std::printf("--- %s: %lu sent, %lu %s, %lu%% lost\n", dotted, sent, replies, Plural(replies, "reply", "replies"),
              (sent - replies) * 100 / sent);
  if (replies > 0)
    std::printf("round trip min/avg/max = %u/%llu/%u ms\n", minimum, total / replies, maximum);
  if (std::fflush(stdout) != 0) return Failure("ping: cannot write the output");
  return replies > 0 ? 0 : 1;
}
