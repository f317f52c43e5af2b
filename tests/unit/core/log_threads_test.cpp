// The trace log under concurrent writers and with its writer thread (also run under TSan).
#include <atomic>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/log_buffer.h"
#include "core/wrappers.h"
#include "log_test_support.h"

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

}  // namespace
}  // namespace logtest
