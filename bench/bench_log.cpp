// Records per second with a flush per record: the log writer beside spdlog's flushed file sink and plain
// write(2) of the same lines, one and two threads, in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zivozazor/log.h>

#include <cstdio>
#include <cstring>
#include <string>

#if __has_include(<spdlog/spdlog.h>)
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#define ZIVOZAZOR_HAVE_SPDLOG 1
#endif

// The program's catalogue, found in the main program (the benchmark is linked with its symbols exported).
extern "C" __attribute__((visibility("default"))) const char *qvlog_message_text(DWORD id) {
  return id == 1 ? "Polled %1 from %2, %3 values\r\n" : nullptr;
}

namespace {

std::string ScratchName(const char *what) {
  return "/tmp/zivozazor-bench-" + std::string(what) + "-" + std::to_string(getpid()) + ".log";
}

void BM_QvlogWrite(benchmark::State &state) {
  static std::string name = ScratchName("qvlog");
  if (state.thread_index() == 0) {
    unlink(name.c_str());
    qvlog_set_rotation_policy(0, 0);  // growth only: the rotation's renames are not what is measured
    qvlog_open(name.c_str(), 0, nullptr);
  }
  for (auto _ : state) qvlog_write(1, EVENTLOG_INFORMATION_TYPE, "sad", "node-17", 0x0A000001u, 42);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    qvlog_close();
    unlink(name.c_str());
  }
}
BENCHMARK(BM_QvlogWrite)->Threads(1)->Threads(2)->UseRealTime();

#ifdef ZIVOZAZOR_HAVE_SPDLOG
void BM_SpdlogFlushedFileSink(benchmark::State &state) {
  static std::string name = ScratchName("spdlog");
  static std::shared_ptr<spdlog::logger> logger;
  if (state.thread_index() == 0) {
    unlink(name.c_str());
    logger = spdlog::basic_logger_mt("bench", name);
    logger->set_pattern("[%d-%b-%Y %H:%M:%S] %v");
    logger->flush_on(spdlog::level::trace);
  }
  for (auto _ : state) logger->info("Polled {} from {}, {} values", "node-17", "10.0.0.1", 42);
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    spdlog::drop("bench");
    logger.reset();
    unlink(name.c_str());
  }
}
BENCHMARK(BM_SpdlogFlushedFileSink)->Threads(1)->Threads(2)->UseRealTime();
#endif

void BM_PlainWrite(benchmark::State &state) {
  static std::string name = ScratchName("write");
  static int fd = -1;
  if (state.thread_index() == 0) fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  const char line[] = "[01-Jan-2024 00:00:00] Polled node-17 from 10.0.0.1, 42 values\n";
  for (auto _ : state) benchmark::DoNotOptimize(write(fd, line, sizeof line - 1));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    close(fd);
    unlink(name.c_str());
  }
}
BENCHMARK(BM_PlainWrite)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace
