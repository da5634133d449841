// The log writer under concurrent writers: rotation and reopening lose and interleave no record.
#include <stdio.h>

#include <atomic>
#include <map>
#include <thread>

#include "log/log_fixture.h"

namespace zivozazor::testing {
namespace {

// Adds the checks for many writers at once: Writer makes records keyed by thread and sequence
// number, CountRecords reads each record back into that key, and ExpectEachOnce requires every key
// exactly once.
class LogThreads : public LogTest {
 protected:
  // Every record line of the file and its numbered copies; fails on a line that is not one whole record.
  void CountRecords(const std::vector<std::string> &files, std::map<std::pair<int, int>, int> *seen) {
    for (const std::string &file : files) {
      for (const std::string &text : Records(file)) {
        int thread = -1, seq = -1;
        char tail[8] = {};
        // %7s fills at most 7 bytes of the 8-byte tail and leaves room for the terminator. A count
        // below 3 means the line is not one whole "Three: tN nM end" record, such as two records
        // run together or one cut short. The ASSERT only leaves this helper.
        ASSERT_EQ(sscanf(text.c_str(), "Three: t%d n%d %7s", &thread, &seq, tail), 3) << file << ": " << text;
        ASSERT_STREQ(tail, "end") << text;
        // A record written twice makes its count 2, which ExpectEachOnce reports.
        ++(*seen)[{thread, seq}];
      }
    }
  }
  static void Writer(int thread, int count) {
    char name[16];
    snprintf(name, sizeof name, "t%d", thread);
    for (int i = 0; i < count; ++i) {
      char seq[16];
      snprintf(seq, sizeof seq, "n%d", i);
      // Message 2 with three string inserts. The final "end" lets CountRecords tell a record cut
      // short from a whole one.
      qvlog_write(2, 4, "sss", name, seq, "end");
    }
  }
  static void ExpectEachOnce(const std::map<std::pair<int, int>, int> &seen, int threads, int count) {
    // With 8 threads of 400 records each, this needs 3200 distinct keys, and each count must be 1.
    // Together these mean no record was lost or repeated.
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * count));
    for (const auto &[key, n] : seen) EXPECT_EQ(n, 1) << "t" << key.first << " n" << key.second;
  }
};

TEST_F(LogThreads, EightWritersWhileTheFileRotates) {
  constexpr int kThreads = 8, kCount = 400;
  // About 150 KB of records in copies of 64 KiB: two rotations by size and four on demand, all kept.
  ASSERT_TRUE(qvlog_set_rotation_policy(65536, 9));
  ASSERT_TRUE(Open());
  std::atomic<bool> done{false};
  std::thread rotator([&] {
    // At most four rotations on demand. The loop stops early once the writers have finished.
    for (int i = 0; i < 4 && !done.load(); ++i) {
      qvlog_rotate();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) writers.emplace_back(Writer, t, kCount);
  for (std::thread &w : writers) w.join();
  done = true;
  rotator.join();
  qvlog_close();
  std::vector<std::string> files{file_};
  for (int k = 0; k <= 9; ++k) files.push_back(file_ + "." + std::to_string(k));
  // With depth 9 the copies run from .0 to .9. Once .9 exists, a later rotation could have dropped
  // the oldest copy, and the count below would then miss records.
  ASSERT_FALSE(Exists(file_ + ".9")) << "a copy may have been dropped: raise the size";
  std::map<std::pair<int, int>, int> seen;
  CountRecords(files, &seen);
  ExpectEachOnce(seen, kThreads, kCount);
}

TEST_F(LogThreads, ReopenWhileWritersRunLosesNoRecord) {
  constexpr int kThreads = 4, kCount = 500;
  ASSERT_TRUE(Open());
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) writers.emplace_back(Writer, t, kCount);
  std::vector<std::string> files;
  // Each rename moves the file under the running writers, who keep writing into the moved name
  // until qvlog_reopen. So every moved name is collected and counted, along with the final file.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string moved = file_ + ".moved" + std::to_string(i);
    ASSERT_EQ(rename(file_.c_str(), moved.c_str()), 0);
    files.push_back(moved);
    ASSERT_TRUE(qvlog_reopen());
  }
  for (std::thread &w : writers) w.join();
  qvlog_close();
  files.push_back(file_);
  std::map<std::pair<int, int>, int> seen;
  CountRecords(files, &seen);
  ExpectEachOnce(seen, kThreads, kCount);
}

}  // namespace
}  // namespace zivozazor::testing
