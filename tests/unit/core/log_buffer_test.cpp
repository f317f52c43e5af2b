// CLogBuffer on its own: line cut, stamps, thread table, and the ring drained by hand so that
// every wrap case is reached without a writer thread.
#include <algorithm>

#include "core/log_buffer.h"
#include "core/wrappers.h"
#include "log_test_support.h"
#include "platform/time.h"

namespace logtest {
namespace {

// Collects everything the append callback receives, and counts the calls so tests can tell one
// append from several.
struct Captured {
  std::string data;
  int appends = 0;
};

// Builds options without a writer thread, so buffered lines reach the captured string only when a
// test calls Flush; the callback ignores the file name.
CLogBuffer::Options ByHand(Captured& c) {
  CLogBuffer::Options o;
  o.writerThread = false;
  o.append = [&c](const std::string&, const char* data, size_t length) {
    c.data.append(data, length);
    ++c.appends;
  };
  return o;
}

// Line i of exactly `length` bytes, CR LF included; its text says which line it is.
std::string NumberedLine(int i, size_t length) {
  // Seven characters of zero-padded number and a blank, then padding with a letter chosen by i
  // modulo 26, to length minus two. For example, i = 27 and length 200 give "000027 " and 191
  // 'b's, and the logger's CR LF makes 200.
  std::string text = Format("%06d ", i);
  text.resize(length - 2, static_cast<char>('a' + i % 26));
  return text;
}

class LogBufferTest : public LogFixture {
 protected:
  // Writes line i and returns it with its CR LF.
  std::string PutLine(CLogBuffer& log, int i, size_t length) {
    std::string text = NumberedLine(i, length);
    // Put returns the bytes of the finished line, CR LF included, so it must equal length.
    EXPECT_EQ(Put(log, 1, 1, "%s", text.c_str()), static_cast<int>(length));
    return text + "\r\n";
  }
};

// The ring-wrap tests expect exactly this many 200-byte lines before the writer wraps, and
// kLogRingSize minus their bytes as the skipped tail.
constexpr size_t kLine200Lines = kLogRingSize / 200;  // 2621: the next would leave 88 bytes

TEST_F(LogBufferTest, LongTextIsCutToOneLineKeepingCrLf) {
  const uint32_t tid = 0xabc;
  for (uint32_t flags : {0u, kLogBuffered, kLogTimeStamp | kLogThreadPrefix,
                         kLogTimeStamp | kLogThreadPrefix | kLogBuffered}) {
    for (int slot : {0, 7}) {
      std::string head = (flags & kLogThreadPrefix) ? Format("%x-%x:", GetKqProcessId(), tid) : "";
      if (flags & kLogTimeStamp) head += "123.457 : ";
      head += std::string(4 * slot, ' ');
      // Text bytes left on one line after the head and CR LF. The four lengths below fall just
      // under, at, just over and far past this cut.
      const size_t fits = kLogLineMax - 2 - head.size();
      for (size_t length : {fits - 1, fits, fits + 1, size_t{1000}}) {
        SCOPED_TRACE(Format("flags %u, slot %d, text %zu", flags, slot, length));
        Captured c;
        {
          CLogBuffer log("unused", flags, 1, kFakeClock, ByHand(c));
          // The creating thread already holds slot 0, so slot minus one other ids are registered
          // first and tid lands in the requested slot. With slot 0 the loop does nothing and tid,
          // unregistered, gets no indent.
          for (int k = 1; k <= slot; ++k) log.AddThread(k == slot ? tid : 0x100u + k);
          std::string text(length, 'T');
          // A distinct first byte shows that the cut keeps the start of the text and drops its
          // end.
          text[0] = 'S';
          std::string expected = head + text.substr(0, std::min(length, fits)) + "\r\n";
          EXPECT_EQ(Put(log, tid, 1, "%s", text.c_str()), static_cast<int>(expected.size()));
          log.Flush();
          EXPECT_EQ(c.data, expected);
          EXPECT_LE(c.data.size(), kLogLineMax);
        }
      }
    }
  }
}

// Globals read by the stubs that each stamp case installs as the time sources.
uint32_t g_tick = 0;
uint32_t FakeTick() { return g_tick; }
uint64_t g_stamp = 0;
uint64_t FakeStamp() { return g_stamp; }

TEST_F(LogBufferTest, StampsAndPrefixFollowTheFlags) {
  struct StampCase {
    const char* name;
    uint32_t flags;
    double clock;
    uint64_t stamp;
    uint32_t tick;
    std::string head;
  };
  // The stamp heads trace as 123456789 / 1000 / 1000 = 123.456789, printed as 123.457. A clock of
  // 2000 halves that to 61.728, and a clock of 0 prints 0.000. The tick count 0x80000001 is
  // printed as a signed value.
  const StampCase cases[] = {
      {"milliseconds from the counter", kLogTimeStamp, 1000.0, 123456789, 0, "123.457 : "},
      {"scaled by the clock", kLogTimeStamp, 2000.0, 123456789, 0, "61.728 : "},
      {"no clock measured", kLogTimeStamp, 0.0, 123456789, 0, "0.000 : "},
      {"tick count", kLogTimeStamp | kLogTickCount, 1000.0, 123456789, 4242, "4242 : "},
      {"tick count past 2^31 prints signed", kLogTimeStamp | kLogTickCount, 1000.0, 0,
       0x80000001u, "-2147483647 : "},
      {"prefix only", kLogThreadPrefix, 1000.0, 0, 0,
       Format("%x-%x:", GetKqProcessId(), 0x1f2e3du)},
      {"neither", 0, 1000.0, 0, 0, ""},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_stamp = c.stamp;
    g_tick = c.tick;
    plat::TimeSources t;
    t.timeStamp = &FakeStamp;
    t.tickCount = &FakeTick;
    // Fresh sources are installed before each case builds its log, so every case sees only its own
    // stamp and tick.
    plat::SetTimeSourcesForTest(t);
    Captured c2;
    CLogBuffer log("unused", c.flags, 1, c.clock, ByHand(c2));
    // This id was never added to the thread table, so the line has no indent, though the prefix
    // still shows it.
    Put(log, 0x1f2e3d, 1, "x=%d", 5);
    EXPECT_EQ(c2.data, c.head + "x=5\r\n");
  }
}

TEST_F(LogBufferTest, LinesAboveTheLevelAndLevelZeroWriteNothing) {
  Captured c;
  {
    CLogBuffer log("unused", kLogBuffered, 3, kFakeClock, ByHand(c));
    // Level 3 equals the log's level and is kept: "kept" plus CR LF is 6 bytes. Level 4 is above
    // it and returns 0.
    EXPECT_EQ(Put(log, 1, 3, "kept"), 6);
    EXPECT_EQ(Put(log, 1, 4, "dropped"), 0);
  }
  EXPECT_EQ(c.data, "kept\r\n");

  Captured none;
  {
    // At level 0 neither lines, AddThread nor Flush may reach the append callback.
    CLogBuffer log("unused", kLogBuffered, 0, kFakeClock, ByHand(none));
    EXPECT_EQ(Put(log, 1, 1, "nothing"), 0);
    log.AddThread(5);
    log.Flush();
  }
  EXPECT_EQ(none.appends, 0);
}

TEST_F(LogBufferTest, UnbufferedAppendsEachLineAtOnce) {
  Captured c;
  CLogBuffer log("unused", 0, 1, kFakeClock, ByHand(c));
  Put(log, 1, 1, "one");
  EXPECT_EQ(c.data, "one\r\n");
  Put(log, 1, 1, "two");
  EXPECT_EQ(c.data, "one\r\ntwo\r\n");
  EXPECT_EQ(c.appends, 2);
}

TEST_F(LogBufferTest, ThreadTableHasEightSlotsIndentingFourBlanksEach) {
  Captured c;
  CLogBuffer log("unused", 0, 1, kFakeClock, ByHand(c));
  auto line = [&](uint32_t tid) {
    c.data.clear();
    Put(log, tid, 1, "t");
    return c.data;
  };
  EXPECT_EQ(line(GetKqThreadId()), "t\r\n") << "the creating thread holds slot 0";
  log.AddThread(0x101);
  log.AddThread(0x102);
  log.AddThread(0x103);
  EXPECT_EQ(line(0x103), std::string(12, ' ') + "t\r\n");
  EXPECT_EQ(line(0x999), "t\r\n") << "unregistered";
  for (uint32_t id = 0x104; id <= 0x107; ++id) log.AddThread(id);
  EXPECT_EQ(line(0x107), std::string(28, ' ') + "t\r\n");
  // 0x101 to 0x107 fill slots 1 to 7, so this call finds no free slot and the id stays unindented.
  log.AddThread(0x108);  // the eighth call: no slot left
  EXPECT_EQ(line(0x108), "t\r\n");
  log.RemoveThread(0x102);
  EXPECT_EQ(line(0x102), "t\r\n");
  // Removing 0x102 freed slot 2, which gives 8 blanks of indent.
  log.AddThread(0x108);  // takes the freed slot
  EXPECT_EQ(line(0x108), std::string(8, ' ') + "t\r\n");
}

TEST_F(LogBufferTest, LineEndingNearTheRingEndSkipsTheTailAndNextLineStartsAtTheStart) {
  Captured c;
  CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, ByHand(c));
  std::string expected;
  int i = 0;
  // 1000 lines of 200 bytes put the write offset at 200000.
  for (; i < 1000; ++i) expected += PutLine(log, i, 200);
  log.Flush();  // the start is read, so the writer may wrap onto it
  for (; i < static_cast<int>(kLine200Lines); ++i) expected += PutLine(log, i, 200);
  CLogBuffer::RingState s = log.RingStateForTest();
  // The 2621st line ends 88 bytes before the ring end. The write offset already sits at 0, and
  // those 88 bytes are recorded as the skipped tail.
  EXPECT_EQ(s.readOffset, 200000u);
  EXPECT_EQ(s.writeOffset, 0u);
  EXPECT_EQ(s.skippedTail, kLogRingSize - kLine200Lines * 200);
  expected += PutLine(log, i++, 200);
  EXPECT_EQ(log.RingStateForTest().writeOffset, 200u);

  // This flush reads from 200000 up to the skipped tail, then from 0 to 200, and clears the
  // skipped tail.
  log.Flush();
  EXPECT_EQ(c.data, expected) << "the lines in order, without the skipped tail";
  s = log.RingStateForTest();
  EXPECT_EQ(s.readOffset, 200u);
  EXPECT_EQ(s.skippedTail, 0u);

  expected += PutLine(log, i++, 200);
  log.Flush();
  EXPECT_EQ(c.data, expected);
}

TEST_F(LogBufferTest, RingFilledToItsEndWrapsToZeroAndReadingGoesOnAtTheStart) {
  Captured c;
  CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, ByHand(c));
  // The test relies on lines of kLogLineMax filling the ring exactly, so the writer reaches the
  // end, wraps to 0 and skips nothing.
  const int lines = static_cast<int>(kLogRingSize / kLogLineMax);
  std::string expected;
  int i = 0;
  for (; i < 1000; ++i) expected += PutLine(log, i, kLogLineMax);
  log.Flush();
  for (; i < lines; ++i) expected += PutLine(log, i, kLogLineMax);
  CLogBuffer::RingState s = log.RingStateForTest();
  EXPECT_EQ(s.writeOffset, 0u);
  EXPECT_EQ(s.skippedTail, 0u);

  const int appendsBefore = c.appends;
  log.Flush();
  // Everything unread lies between the read offset and the ring end, so a single append covers it.
  // The read offset then wraps to 0.
  EXPECT_EQ(c.appends, appendsBefore + 1) << "only the tail part";
  EXPECT_EQ(c.data, expected);
  EXPECT_EQ(log.RingStateForTest().readOffset, 0u);

  expected += PutLine(log, i++, 100);
  log.Flush();
  EXPECT_EQ(c.data, expected);
}

TEST_F(LogBufferTest, LineWrittenWhileTheFileIsAppendedWaitsForTheNextFlush) {
  Captured c;
  CLogBuffer* self = nullptr;
  bool injected = false;
  CLogBuffer::Options o;
  o.writerThread = false;
  // The first append writes a line itself, as a writer would while the file is being appended.
  o.append = [&](const std::string&, const char* data, size_t length) {
    c.data.append(data, length);
    if (!injected) {
      injected = true;
      Put(*self, 1, 1, "during the append");
    }
  };
  CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, o);
  self = &log;
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += PutLine(log, i, 50);
  log.Flush();
  // The first flush took its snapshot before the injected line existed, so that line is left for
  // the next flush.
  EXPECT_EQ(c.data, expected);
  log.Flush();
  EXPECT_EQ(c.data, expected + "during the append\r\n");
}

TEST_F(LogBufferTest, TailSkippedWhileTheFileIsAppendedStaysSkipped) {
  Captured c;
  CLogBuffer* self = nullptr;
  std::string injectedLine;
  CLogBuffer::Options o;
  o.writerThread = false;
  o.append = [&](const std::string&, const char* data, size_t length) {
    c.data.append(data, length);
    if (!injectedLine.empty()) {
      std::string text = injectedLine;
      injectedLine.clear();
      Put(*self, 1, 1, "%s", text.c_str());  // this line makes the writer wrap
    }
  };
  CLogBuffer log("unused", kLogBuffered, 1, kFakeClock, o);
  self = &log;
  std::string expected;
  int i = 0;
  for (; i < 1000; ++i) expected += PutLine(log, i, 200);
  log.Flush();
  // Stopping one line short lets the injected line, written during the flush's append, be the one
  // that wraps the writer.
  for (; i < static_cast<int>(kLine200Lines) - 1; ++i) expected += PutLine(log, i, 200);
  injectedLine = NumberedLine(i, 200);
  expected += injectedLine + "\r\n";

  log.Flush();  // its snapshot has not wrapped; the wrap happens during its append
  CLogBuffer::RingState s = log.RingStateForTest();
  // The read offset stops at 2620 × 200 = 524000, the end of the snapshot, while the wrapped
  // writer is at 0.
  EXPECT_EQ(s.readOffset, (kLine200Lines - 1) * 200);
  EXPECT_EQ(s.writeOffset, 0u);
  EXPECT_EQ(s.skippedTail, kLogRingSize - kLine200Lines * 200);
  // This flush writes the injected line from 524000 to 524200, then passes over the 88 skipped
  // bytes.
  log.Flush();
  EXPECT_EQ(c.data, expected) << "no byte of the skipped tail reaches the file";
}

}  // namespace
}  // namespace logtest
