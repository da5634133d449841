// zivo demo: a server and a client in one process on an ephemeral loopback port, walking the road of a
// request: version probe, key exchange, encrypted requests from several threads answered through one
// wait queue, a table in slices, a file transfer, and a summary.
#include "commands.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zivozazor/core.h>
#include <zivozazor/platform.h>

#include "progress.h"
#include "server.h"
#include "vade_link.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rows asked of the server in the table step. The first slice must announce exactly this many, and
// the slices together must carry them all.
const int kTableRows = 10000;
// 8 MiB written to the served directory and compared byte for byte after the transfer.
const size_t kFileSize = 8 * 1024 * 1024;

// Converts a steady-clock span to seconds as a double; the request step multiplies it by 1e6 to
// get microseconds.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The first thing that went wrong in a step, for the line that says it failed; any thread may report.
class FirstFailure {
 public:
  // Keeps only the first text reported and drops later ones, so the message names what went wrong
  // first, whichever thread saw it.
  void Report(const std::string &what) {
    std::lock_guard<std::mutex> hold(lock_);
    if (text_.empty()) text_ = what;
  }
  bool empty() {
    std::lock_guard<std::mutex> hold(lock_);
    return text_.empty();
  }
  std::string text() {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }

 private:
  std::mutex lock_;
  std::string text_;
};

// Threads wait here until all of them have come: a condition variable, so that a thousand waiting threads
// cost nothing while the others work.
class Barrier {
 public:
  explicit Barrier(int count) : left_(count) {}
  // Single use: left_ is never reset, so one Barrier serves one rendezvous. The last arrival wakes
  // the rest, and the predicate covers spurious wakeups.
  void ArriveAndWait() {
    std::unique_lock<std::mutex> hold(lock_);
    if (--left_ <= 0) {
      all_.notify_all();
      return;
    }
    all_.wait(hold, [this] { return left_ <= 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable all_;
  int left_;
};

// What an echo that did not come back right lacked.
std::string EchoFault(const DAZOMessage *answer, DWORD waitedMs) {
  // A null answer means the wait ran out; any other answer came back with the wrong tag or text.
  return answer == nullptr ? "no answer within " + std::to_string(waitedMs) + " ms" : "the answer did not echo the request";
}

// Only threads, requests and connections are set from the command line; loadRequests stays 200.
struct Options {
  int threads = 8;
  int requests = 500;  // per thread
  int connections = 0;  // extra encrypted connections of the load step
  int loadRequests = 200;
};

// Accepts only a whole decimal number within [low, high]; trailing characters reject it. A null
// text stands for a flag with nothing after it and is rejected too.
bool ParseCount(const char *text, int low, int high, int *value) {
  if (text == nullptr) return false;
  char *end;
  long number = std::strtol(text, &end, 10);
  if (*end != 0 || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

// Each thread sends requests carrying a text and a number and checks that the echo brings back both.
bool RunRequests(zivo::Client &client, const Options &options, std::vector<double> *latenciesUs,
                 FirstFailure *failure) {
  // One latency list per thread, so the threads never share a vector; the lists are merged after
  // the join.
  std::vector<std::vector<double>> perThread(static_cast<size_t>(options.threads));
  std::vector<std::thread> threads;
  for (int t = 0; t < options.threads; t++) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < options.requests; r++) {
        DAZOMessage request;
        request.SetCode(CMD_KEEPALIVE);
        // A tag distinct for every thread and request: 1000003 exceeds the largest request count,
        // so thread index 2, request 7 gives 2000013, and no other pair gives that value.
        DWORD tag = static_cast<DWORD>(t) * 1000003u + static_cast<DWORD>(r);
        request.SetVariable(1, tag);
        request.SetVariable(2, "payload of a demo request");
        auto start = Clock::now();
        // Several threads wait on the same client at once, each for the answer to its own request.
        // That answer is deleted here.
        DAZOMessage *answer = client.Request(request, CMD_REQUEST_COMPLETED, 10000);
        // The latency includes a wait that ran out, so a failed request still counts with its full
        // time.
        perThread[static_cast<size_t>(t)].push_back(Seconds(Clock::now() - start) * 1e6);
        char text[64];
        if (answer == nullptr || answer->GetVariableLong(1) != tag ||
            std::strcmp(answer->GetVariableStr(2, text, sizeof(text)), "payload of a demo request") != 0) {
          failure->Report("thread " + std::to_string(t + 1) + ", request " + std::to_string(r + 1) + ": " +
                          EchoFault(answer, 10000));
        }
        delete answer;
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  // Runs after every join, when no thread writes its list any more.
  for (auto &list : perThread) latenciesUs->insert(latenciesUs->end(), list.begin(), list.end());
  return failure->empty();
}

bool RunTable(zivo::Client &client, int *slices, FirstFailure *failure) {
  DAZOMessage request;
  request.SetCode(CMD_GET_ROUTING_TABLE);
  request.SetVariable(zivo::VID_DEMO_ROWS, static_cast<DWORD>(kTableRows));
  // The id is set explicitly because the reply is several slices, each under this id, and the
  // queue is asked for each one by code and id.
  DWORD id = client.NextId();
  request.SetId(id);
  if (!client.link()->Send(request)) {
    failure->Report(std::string("cannot send the request: ") + std::strerror(errno));
    return false;
  }
  int rows = 0;
  *slices = 0;
  for (;;) {
    DAZOMessage *slice = client.queue().WaitForMessage(CMD_TABLE_DATA, id, 10000);
    if (slice == nullptr) {
      failure->Report("slice " + std::to_string(*slices + 1) + ": none within 10000 ms");
      return false;
    }
    // Only the first slice is read as a Table, to check the announced 10000 rows and 3 columns;
    // later slices only add their row counts.
    if (*slices == 0) {
      Table first(slice);
      if (first.getNumRows() != kTableRows || first.getNumColumns() != 3) {
        failure->Report("the first slice announces " + std::to_string(first.getNumRows()) + " rows of " +
                        std::to_string(first.getNumColumns()) + " columns");
        delete slice;
        return false;
      }
    }
    ++*slices;
    // Row counts are summed until the slice marked end of sequence. If, say, 4 slices arrive,
    // their counts must add to 10000.
    rows += static_cast<int>(slice->GetVariableLong(VID_ROWS_IN_MESSAGE));
    bool last = slice->IsEndOfSequence();
    delete slice;
    if (last) break;
  }
  if (rows != kTableRows) failure->Report("the slices carried " + std::to_string(rows) + " rows");
  return rows == kTableRows;
}

bool RunFileTransfer(zivo::Client &client, const char *name, const std::vector<BYTE> &content,
                     FirstFailure *failure) {
  DAZOMessage request;
  request.SetCode(CMD_GET_SERVER_FILE);
  request.SetVariable(zivo::VID_DEMO_FILE, name);
  DAZOMessage *answer = client.Request(request, CMD_REQUEST_COMPLETED, 10000);
  if (answer == nullptr) {
    failure->Report("no answer to the file request within 10000 ms");
    return false;
  }
  DWORD rc = answer->GetVariableLong(VID_RESULT_CODE);
  // The file chunks arrive under this answer's id, so the id is kept before the answer is deleted.
  DWORD id = answer->GetId();
  delete answer;
  if (rc != 0) {
    failure->Report("the server refused the file (result " + std::to_string(rc) + ")");
    return false;
  }
  const bool bar = isatty(STDERR_FILENO) != 0;
  std::vector<BYTE> got;
  for (;;) {
    // In raw form the chunk is a header followed by count bytes of data, with header fields in
    // network byte order, hence ntohl and ntohs. It is released with free, not delete.
    DAZO_MESSAGE *chunk = client.queue().WaitForRawMessage(CMD_FILE_DATA, id, 10000);
    if (chunk == nullptr) {
      failure->Report("no chunk within 10000 ms after " + std::to_string(got.size()) + " bytes");
      return false;
    }
    DWORD count = ntohl(chunk->count);
    const BYTE *data = reinterpret_cast<const BYTE *>(chunk) + sizeof(DAZO_MESSAGE);
    got.insert(got.end(), data, data + count);
    // The end-of-file flag on a chunk ends the loop; a lost chunk ends it through the timeout
    // instead.
    bool last = (ntohs(chunk->flags) & MSG_FLAG_END_OF_FILE) != 0;
    free(chunk);
    if (bar) zivo::DrawProgressBar(got.size(), content.size());
    if (last) break;
  }
  // Ends the line the progress bar was drawn on.
  if (bar) std::fputc('\n', stderr);
  if (got != content) failure->Report("the bytes received differ from the file");
  return got == content;
}

// Resident memory of the process in KiB, or 0.
long ResidentKiB() { return static_cast<long>(GetProcessRSS() / 1024); }

// Extra encrypted connections, each making requests on its own thread. *early gets the resident memory
// once the first 1,000 requests have been answered (every connection made before any request), *late
// when the last has, before any connection closes.
bool RunLoad(unsigned short port, RSA *key, const Options &options, long *early, long *late,
             FirstFailure *failure) {
  std::atomic<int> answered{0};
  // With 4 connections of 200 requests each, total is 800, fewer than 1000, so *early keeps the
  // value the caller passed in.
  const int total = options.connections * options.loadRequests;
  // Two rendezvous: every connection is made before any request, and every request is done before
  // any thread's client goes out of scope.
  Barrier connected(options.connections);
  Barrier finished(options.connections);
  std::vector<std::thread> threads;
  for (int c = 0; c < options.connections; c++) {
    threads.emplace_back([&, c] {
      const std::string who = "connection " + std::to_string(c + 1);
      zivo::Client client;
      std::string error;
      bool ready = client.Connect("127.0.0.1", port, 5000, &error);
      // A thread whose connection failed skips its requests but still reaches both barriers, so
      // the others are never left waiting for it.
      if (!ready) failure->Report(who + ": " + error);
      if (ready && client.ExchangeKeys(key, 10000) < 0) {
        failure->Report(who + ": the key exchange failed (no answer within 10000 ms or a refused key)");
        ready = false;
      }
      // Every connection is made before any request, so that the memory figures compare like with like.
      connected.ArriveAndWait();
      for (int r = 0; ready && r < options.loadRequests; r++) {
        DAZOMessage request;
        request.SetCode(CMD_KEEPALIVE);
        // The connection index goes in the upper 16 bits and the request index in the lower:
        // connection index 3, request 5 gives 196613.
        DWORD tag = static_cast<DWORD>(c) << 16 | static_cast<DWORD>(r);
        request.SetVariable(1, tag);
        DAZOMessage *answer = client.Request(request, CMD_REQUEST_COMPLETED, 20000);
        if (answer == nullptr || answer->GetVariableLong(1) != tag) {
          failure->Report(who + ", request " + std::to_string(r + 1) + ": " + EchoFault(answer, 20000));
        }
        delete answer;
        // The atomic increment gives each answer a distinct count, so exactly one thread takes
        // each memory reading.
        int count = ++answered;
        if (count == 1000) *early = ResidentKiB();
        if (count == total) *late = ResidentKiB();
        // Nothing doubled: no second answer waits for this id.
        DAZOMessage *again = client.queue().WaitForMessage(CMD_REQUEST_COMPLETED, client.NextId() - 1, 0);
        if (again != nullptr) failure->Report(who + ", request " + std::to_string(r + 1) + ": answered twice");
        delete again;
      }
      finished.ArriveAndWait();
    });
  }
  for (std::thread &thread : threads) thread.join();
  return failure->empty();
}

}  // namespace

int CmdDemo(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; i++) {
    // The value after a flag, or null at the end. A flag with a missing or out-of-range value
    // falls through to the usage error that names it.
    const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argv[i], "--threads") == 0 && ParseCount(value, 1, 256, &options.threads)) {
      i++;
    } else if (std::strcmp(argv[i], "--requests") == 0 && ParseCount(value, 1, 1000000, &options.requests)) {
      i++;
    } else if (std::strcmp(argv[i], "--connections") == 0 && ParseCount(value, 0, 1024, &options.connections)) {
      i++;
    } else {
      return UsageError("demo: bad argument '%s'", argv[i]);
    }
  }
  InitCryptoLib(0x1F);

  // mkdtemp replaces the trailing Xs in place, so the name must be a writable array.
  char dir[] = "/tmp/zivo_demo_XXXXXX";
  if (mkdtemp(dir) == nullptr) return Failure("demo: cannot make a directory for the file");
  std::vector<BYTE> content(kFileSize);
  // A fixed seed gives the same content on every run.
  std::mt19937 random(42);
  for (BYTE &b : content) b = static_cast<BYTE>(random());
  std::string filePath = std::string(dir) + "/demo.bin";
  std::FILE *file = std::fopen(filePath.c_str(), "wb");
  // The file counts as ready only if every byte was written; the stream is closed either way.
  bool fileReady = file != nullptr && std::fwrite(content.data(), 1, content.size(), file) == content.size();
  if (file != nullptr) std::fclose(file);

  unsigned short port = 0;
  // Port 0 asks for an ephemeral port; the port actually bound comes back through port.
  int listenFd = zivo::ListenLoopback(0, &port);
  if (listenFd < 0 || !fileReady) return Failure("demo: cannot set up the server");
  std::atomic<bool> stop{false};
  zivo::ServerLimits limits;
  // The demo's own connections never meet the cap: the first client and every extra one.
  limits.maxConnections = std::max(limits.maxConnections, options.connections + 1);
  // The server serves files from the temporary directory until stop is set.
  std::thread server([&] { zivo::RunServer(listenFd, dir, limits, &stop); });
  int status = 0;
  {
    std::printf("server on 127.0.0.1:%u\n", port);
    zivo::Client client;
    std::string error;
    RSA *key = zivo::NewKeyPair(2048);
    int version = -1, cipher = -1, slices = 0;
    std::vector<double> latencies;
    // The first failure of each step, in step order: the one said when the demo fails.
    FirstFailure failures[6];
    if (key == nullptr) failures[0].Report("cannot make an RSA key pair");
    bool ok = key != nullptr && client.Connect("127.0.0.1", port, 5000, &error);
    if (key != nullptr && !ok) failures[0].Report(error);
    if (ok) version = client.ProbeVersion();
    if (ok && version < 1) failures[0].Report("no answer to the version probe");
    std::printf("1. version probe: peer speaks protocol %d\n", version);
    if (ok) cipher = client.ExchangeKeys(key, 10000);
    if (ok && cipher < 0) failures[1].Report("no session key agreed within 10000 ms");
    static const char *const kCiphers[] = {"AES-256 (CBC)", "Blowfish (CBC)", "IDEA (CBC)", "3DES (CBC)",
                                           "AES-256-GCM: sealed envelopes, a key per direction, each counted once"};
    // cipher indexes kCiphers; a negative value or one past the table prints "failed" instead of
    // reading outside it.
    const bool known = cipher >= 0 && cipher < static_cast<int>(sizeof kCiphers / sizeof *kCiphers);
    std::printf("2. key exchange: %s\n", known ? kCiphers[cipher] : "failed");
    // The later steps run only if both the probe and the key exchange succeeded; otherwise they
    // print FAILED without being tried.
    ok = ok && version >= 1 && cipher >= 0;

    auto start = Clock::now();
    bool requestsOk = ok && RunRequests(client, options, &latencies, &failures[2]);
    double requestSeconds = Seconds(Clock::now() - start);
    // For example, 8 threads of 500 requests make 4000.
    const int requests = options.threads * options.requests;
    std::printf("3. %d encrypted %s from %d %s through one wait queue: %s\n", requests,
                Plural(static_cast<unsigned long>(requests), "request", "requests"), options.threads,
                Plural(static_cast<unsigned long>(options.threads), "thread", "threads"),
                requestsOk ? "all answered" : "FAILED");
    bool tableOk = ok && RunTable(client, &slices, &failures[3]);
    std::printf("4. table of %d rows in %d slices: %s\n", kTableRows, slices, tableOk ? "complete" : "FAILED");
    start = Clock::now();
    bool fileOk = ok && RunFileTransfer(client, "demo.bin", content, &failures[4]);
    double fileSeconds = Seconds(Clock::now() - start);
    std::printf("5. file of %zu bytes: %s\n", content.size(), fileOk ? "identical" : "FAILED");
    bool loadOk = true;
    if (ok && options.connections > 0) {
      start = Clock::now();
      long early = 0, late = 0;
      loadOk = RunLoad(port, key, options, &early, &late, &failures[5]);
      std::printf("6. %d more encrypted %s, %d %s each: %s in %.2f s; resident memory after "
                  "1,000 requests %ld KiB, at the end %ld KiB\n",
                  options.connections, Plural(static_cast<unsigned long>(options.connections), "connection", "connections"),
                  options.loadRequests, Plural(static_cast<unsigned long>(options.loadRequests), "request", "requests"),
                  loadOk ? "all answered" : "FAILED",
                  Seconds(Clock::now() - start), early, late);
    }

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
      // Nearest rank by truncation on the sorted list: with 4000 latencies, p99 is index 3959,
      // since 0.99 × 3999 = 3959.01.
      return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(p * static_cast<double>(latencies.size() - 1))];
    };
    // Throughput is every recorded latency divided by the wall time of the whole request step,
    // which includes starting and joining the threads.
    std::printf("summary: %.0f requests/s; latency p50 %.0f us, p99 %.0f us; file %.1f MiB/s\n",
                requestSeconds > 0 ? static_cast<double>(latencies.size()) / requestSeconds : 0.0, percentile(0.5),
                percentile(0.99), fileSeconds > 0 ? static_cast<double>(content.size()) / fileSeconds / 1048576.0 : 0.0);
    zivo::FreeKeyPair(key);
    static const char *const kSteps[] = {"version probe", "key exchange", "requests", "table", "file", "connections"};
    // Steps are checked in order, and the first with a report names itself; status is set only
    // once.
    for (int step = 0; step < 6 && status == 0; step++) {
      if (!failures[step].empty()) {
        status = Failure("demo: step %d (%s) failed: %s", step + 1, kSteps[step], failures[step].text().c_str());
      }
    }
    // A step that returned false with nothing reported still gives a nonzero status.
    if (status == 0 && !(ok && requestsOk && tableOk && fileOk && loadOk)) status = Failure("demo: a step failed");
  }
  // The client's block has ended by here. The server is told to stop and joined before the
  // listening socket is closed and the file and directory are removed.
  stop = true;
  server.join();
  close(listenFd);
  unlink(filePath.c_str());
  rmdir(dir);
  return status;
}
