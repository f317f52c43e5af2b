// The trace log under concurrent writers and with its writer thread (also run under TSan).
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/log_buffer.h"
#include "core/wrappers.h"
#include "log_test_support.h"
#include "platform/files.h"

namespace logtest {
namespace {

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 2000;

std::string Filler(int t, int i) {
  return std::string(static_cast<size_t>(i * 7 % 150), static_cast<char>('a' + t));
}

TEST_F(LogFixture, ManyThreadsBufferedLoseAndTearNoLine) {
  UseSettings(Key(1, 1));
  LogStart();
  std::vector<uint32_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &ids] {
      ids[t] = GetKqThreadId();
      for (int i = 0; i < kLinesPerThread; ++i)
        LogPrintf(1, "T%d #%04d %s", t, i, Filler(t, i).c_str());
    });
  for (std::thread& th : threads) th.join();
  LogStop();  // flushes the ring and joins the writer

  std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kLinesPerThread));
  std::vector<int> next(kThreads, 0);
  int ours = 0;
  const std::string mainPrefix = Prefix(GetKqThreadId());
  for (const std::string& line : SplitLines(LogText())) {
    if (line.rfind(mainPrefix, 0) == 0) continue;  // the banner
    int t = -1, i = -1;
    int consumed = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%*x-%*x:123.457 : T%d #%4d%n", &t, &i, &consumed), 2)
        << "torn or foreign line: " << line.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLinesPerThread) << line;
    EXPECT_EQ(line.rfind(Prefix(ids[t]), 0), 0u) << line;
    EXPECT_EQ(line.substr(static_cast<size_t>(consumed)), " " + Filler(t, i)) << line;
    EXPECT_FALSE(seen[t][i]) << "twice: " << line;
    EXPECT_EQ(i, next[t]) << "a thread's lines keep their order";
    seen[t][i] = true;
    next[t] = i + 1;
    ++ours;
  }
  EXPECT_EQ(ours, kThreads * kLinesPerThread);
}

TEST_F(LogFixture, WriterThatWouldWrapOntoAnUnreadStartWaitsForTheFlush) {
  std::string data;
  CLogBuffer::Options o;
  o.writerThread = false;
  o.append = [&data](const std::string&, const char* p, size_t n) { data.append(p, n); };
  CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, o);

  const int lines = static_cast<int>(kLogRingSize / 200);  // the last leaves fewer than 256
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < lines; ++i) {
    std::string text = Format("%06d ", i);
    text.resize(198, 'w');
    texts.push_back(text);
    expected += text + "\r\n";
  }
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (const std::string& text : texts) Put(log, 1, 1, "%s", text.c_str());
    done = true;
  });
  // The last line is in the ring, its writer held back from the unread start.
  const size_t lastEnd = static_cast<size_t>(lines) * 200;
  while (log.RingStateForTest().writeOffset != lastEnd && !done) std::this_thread::yield();
  EXPECT_FALSE(done) << "the writer wrapped onto the unread start";
  EXPECT_EQ(log.RingStateForTest().readOffset, 0u);
  log.Flush();
  writer.join();

  EXPECT_EQ(data, expected);
  CLogBuffer::RingState s = log.RingStateForTest();
  EXPECT_EQ(s.readOffset, lastEnd);
  EXPECT_EQ(s.writeOffset, 0u);
  EXPECT_EQ(s.skippedTail, kLogRingSize - lastEnd);
}

TEST_F(LogFixture, WriterThreadDeliversEveryLineAcrossSeveralWraps) {
  std::string data;
  std::string expected;
  {
    CLogBuffer::Options o;  // the real writer thread, appending to `data`
    o.append = [&data](const std::string&, const char* p, size_t n) { data.append(p, n); };
    CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, o);
    for (int i = 0; i < 12000; ++i) {
      std::string text = Format("%05d ", i);
      text.resize(static_cast<size_t>(20 + i * 13 % 230), 'v');
      Put(log, 1, 1, "%s", text.c_str());
      expected += text + "\r\n";
    }
  }  // destruction: stop, last flush, join
  EXPECT_GT(expected.size(), 3 * kLogRingSize);
  EXPECT_EQ(data, expected);
}

// What a logger's appends deliver, from any thread.
struct Collected {
  std::mutex lock;
  std::string data;
  CLogBuffer::AppendFn Fn() {
    return [this](const std::string&, const char* p, size_t n) {
      std::lock_guard<std::mutex> g(lock);
      data.append(p, n);
    };
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(lock);
    return data;
  }
};

// A process that ends without the logger's destruction: the exit flush writes the ring once, by
// itself (no writer thread drains it here); a line after it is written at once, or, once the
// system has ended the other threads, dropped.
TEST_F(LogFixture, ExitFlushWritesTheRingOnceAndWhatFollowsAsItComes) {
  const struct {
    const char* what;
    CLogBuffer::Exit how;
    bool laterLineWritten;
  } cases[] = {
      {"other threads running", CLogBuffer::Exit::kOthersRunning, true},
      {"under the loader's lock", CLogBuffer::Exit::kNoWaiting, true},
      {"the other threads ended", CLogBuffer::Exit::kOthersGone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Collected out;
    std::string expected;
    {
      CLogBuffer::Options o;
      o.writerThread = false;
      o.append = out.Fn();
      CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, o);
      for (int i = 0; i < 3; ++i) {
        Put(log, 1, 1, "line %d", i);
        expected += Format("line %d\r\n", i);
      }
      EXPECT_EQ(out.Text(), "");
      log.FlushAtExit(c.how);
      EXPECT_EQ(out.Text(), expected);
      log.FlushAtExit(c.how);
      EXPECT_EQ(out.Text(), expected) << "written twice";
      EXPECT_EQ(Put(log, 1, 1, "after the exit flush") != 0, c.laterLineWritten);
      if (c.laterLineWritten) expected += "after the exit flush\r\n";
      EXPECT_EQ(out.Text(), expected);
    }  // the destructor's flush finds nothing left
    EXPECT_EQ(out.Text(), expected);
  }
}

// The process ends while threads log and the writer thread flushes: every line reaches the
// file once, in its thread's order, whoever appends it.
TEST_F(LogFixture, ExitFlushBesideWritersAndTheWriterThreadLosesAndDoublesNoLine) {
  constexpr int kWriters = 4, kLines = 3000;
  Collected out;
  {
    CLogBuffer::Options o;
    o.append = out.Fn();
    CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, o);
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          Put(log, 1, 1, "T%d #%05d %s", t, i, Filler(t, i).c_str());
          written.fetch_add(1);
        }
      });
    // In the middle of the writing, as a host's exit would come.
    while (written.load() < kWriters * kLines / 2) std::this_thread::yield();
    log.FlushAtExit(CLogBuffer::Exit::kOthersRunning);
    for (std::thread& th : writers) th.join();
    // Each line after the exit flush went out with its writer: nothing is left in the ring.
    const CLogBuffer::RingState s = log.RingStateForTest();
    EXPECT_EQ(s.readOffset, s.writeOffset);
  }
  std::vector<int> next(kWriters, 0);
  for (const std::string& line : SplitLines(out.Text())) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "T%d #%5d", &t, &i), 2) << line.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < kWriters) << line;
    EXPECT_EQ(i, next[t]) << "lost, doubled or out of order: " << line.substr(0, 80);
    next[t] = i + 1;
  }
  for (int t = 0; t < kWriters; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

// A line waiting for room in a full ring when the process ends: the exit flush makes the room,
// and the line goes out after the others, once.
TEST_F(LogFixture, ALineWaitingForRoomWhenTheProcessEndsIsWrittenAfterTheRing) {
  Collected out;
  CLogBuffer::Options o;
  o.writerThread = false;
  o.append = out.Fn();
  CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, o);
  std::string expected;
  const std::string filler(198, 'f');
  for (size_t i = 0; i < kLogRingSize / 200 - 1; ++i) {
    Put(log, 1, 1, "%s", filler.c_str());
    expected += filler + "\r\n";
  }
  std::thread late([&] { Put(log, 1, 1, "the late line"); });
  log.FlushAtExit(CLogBuffer::Exit::kOthersRunning);
  late.join();
  EXPECT_EQ(out.Text(), expected + "the late line\r\n");
}

// The system ends the writer thread in the middle of an append (a Windows process's end): the
// exit flush writes the block it was appending only when the file does not already end with it,
// and then the rest of the ring.
struct HeldAppend {
  std::promise<void> entered, release;
  std::atomic<bool> armed{true};
};
HeldAppend* g_held = nullptr;
bool g_heldAfterWriting = false;

void HeldAppendFn(const std::string& path, const char* p, size_t n) {
  if (g_held->armed.exchange(false)) {
    if (g_heldAfterWriting) plat::AppendToFile(path, p, n);
    g_held->entered.set_value();
    g_held->release.get_future().wait();
    return;  // ended: what it had not written stays unwritten
  }
  plat::AppendToFile(path, p, n);
}

TEST_F(LogFixture, ExitFlushAfterTheWriterThreadWasEndedInAnAppendWritesEachLineOnce) {
  for (bool afterWriting : {false, true}) {
    SCOPED_TRACE(afterWriting ? "ended after its write" : "ended before its write");
    const std::string path = folder_ + (afterWriting ? "after.txt" : "before.txt");
    HeldAppend held;
    g_held = &held;
    g_heldAfterWriting = afterWriting;
    CLogBuffer::Options o;
    o.writerThread = false;
    o.append = &HeldAppendFn;
    CLogBuffer log(path, kLogBuffered, 1, kFakeClock, o);
    Put(log, 1, 1, "first");
    Put(log, 1, 1, "second");
    std::thread writer([&] { log.Flush(); });
    ASSERT_EQ(held.entered.get_future().wait_for(std::chrono::seconds(60)),
              std::future_status::ready);
    Put(log, 1, 1, "third");  // after the writer's snapshot
    log.FlushAtExit(CLogBuffer::Exit::kOthersGone);
    EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\nthird\r\n");
    held.release.set_value();
    writer.join();
  }
  g_held = nullptr;
}

#ifndef _WIN32
// A process forked from the host's holds a copy of the ring: its end writes none of it, and the
// host's own exit flush writes it once.
TEST_F(LogFixture, AForkedChildsEndWritesNothingOfTheHostsRing) {
  const std::string path = folder_ + "forked.txt";
  CLogBuffer::Options o;
  o.writerThread = false;
  o.append = [](const std::string& file, const char* p, size_t n) {
    plat::AppendToFile(file, p, n);
  };
  CLogBuffer log(path, kLogBuffered, 1, kFakeClock, o);
  Put(log, 1, 1, "the host's line");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log.FlushAtExit(CLogBuffer::Exit::kOthersRunning);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(FileExists(path)) << ReadFile(path);
  log.FlushAtExit(CLogBuffer::Exit::kOthersRunning);
  EXPECT_EQ(ReadFile(path), "the host's line\r\n");
}
#endif

// Through the log's own start: a buffered log whose process ends without LogStop is written by
// the exit flush, banner and all, and once.
TEST_F(LogFixture, LogFlushAtExitWritesTheBufferedLogOfAStartedDriver) {
  UseSettings(Key(1, 1));
  LogStart();
  LogPrintf(1, "=> a host's last call");
  LogFlushAtExit(LogExit::kOthersRunning);
  const std::string text = LogText();
  EXPECT_NE(text.find("============Debug Start=========="), std::string::npos);
  EXPECT_NE(text.find("=> a host's last call\r\n"), std::string::npos);
  LogPrintf(1, "<= written at once");
  EXPECT_EQ(LogText(), text + Prefix(GetKqThreadId()) + "<= written at once\r\n");
  LogStop();
  EXPECT_EQ(LogText(), text + Prefix(GetKqThreadId()) + "<= written at once\r\n");
}

}  // namespace
}  // namespace logtest
