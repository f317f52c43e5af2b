// The trace log through its functions: layout, levels, paths, banner, old-log deletion, fallback.
#include <bit>
#include <cstring>
#include <optional>
#include <thread>

#include "core/log.h"
#include "core/log_test_hooks.h"
#include "core/wrappers.h"
#include "log_test_support.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/time.h"

namespace logtest {
namespace {

// Suffix test; the size check comes first so the start offset of compare never goes below zero,
// and an empty tail always matches.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- line layout ----------------------------------------------------------------------------

class LogLayoutTest : public LogFixture, public ::testing::WithParamInterface<uint32_t> {};

// Runs once per parameter, which is the second argument of Key: with 0 the line must be in the
// file as soon as LogPrintf returns, and with 1 it may appear only after LogStop. In both cases
// the banner comes first and every line carries the thread's prefix.
TEST_P(LogLayoutTest, LineIsPrefixStampTextCrLf) {
  const uint32_t buffered = GetParam();
  UseSettings(Key(1, buffered));
  LogStart();
  const std::string prefix = Prefix(GetKqThreadId());
  const std::string expected = prefix + "hello 42\r\n";
  // The return value counts the whole line as written: prefix, then "hello 42" (8 characters),
  // then the 2-byte CRLF.
  EXPECT_EQ(LogPrintf(1, "hello %d", 42), static_cast<int>(expected.size()));
  if (!buffered) {
    EXPECT_TRUE(EndsWith(LogText(), expected)) << "unbuffered lines are appended at once";
  }
  LogStop();

  const std::string text = LogText();
  // By now LogStop has flushed the buffered case as well, so both parameters must end with the
  // same line.
  EXPECT_TRUE(EndsWith(text, expected));
  std::vector<std::string> lines = SplitLines(text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), prefix + "============Debug Start==========");
  // rfind with start 0 is a starts-with test, so banner lines are checked for the prefix as well.
  for (const std::string& line : lines) EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
}

INSTANTIATE_TEST_SUITE_P(BufferedAndDirect, LogLayoutTest, ::testing::Values(0u, 1u));

// A second LogStart while the log is running changes nothing, so the clock is measured only once.
// Only after LogStop does a start read the key again (level 2) and measure again. Each real start
// appends its own banner, which gives two banners in one file.
TEST_F(LogFixture, StartsOnceUntilStoppedAndRestartReadsTheKeyAgain) {
  UseSettings(Key(1));
  LogStart();
  LogStart();
  EXPECT_TRUE(LogIsStarted());
  EXPECT_EQ(g_clockMeasurements, 1);
  LogStop();
  EXPECT_FALSE(LogIsStarted());

  UseSettings(Key(2));
  LogStart();
  EXPECT_EQ(LogLevel(), 2u);
  EXPECT_EQ(g_clockMeasurements, 2);
  LogStop();

  // Counts the banner start lines. Both runs wrote to the same file, so the count tells how many
  // starts were real.
  size_t banners = 0;
  for (const std::string& line : SplitLines(LogText()))
    banners += EndsWith(line, "============Debug Start==========");
  EXPECT_EQ(banners, 2u);
}

// ---- levels -----------------------------------------------------------------------------------

struct LevelCase {
  // Case label for SCOPED_TRACE.
  const char* name;
  // An empty optional means the value is not written to the key at all, which differs from writing
  // 0.
  std::optional<uint32_t> debugLevel, driverLevel;
  uint32_t effective;
};

// The effective level is the larger of DEBUGLEVEL and DRIVERLEVEL, and a missing value counts as
// 0. The case 0x80000000 against 7 shows that the comparison is unsigned.
TEST_F(LogFixture, EffectiveLevelIsTheLargerOfBothValues) {
  const LevelCase cases[] = {
      {"debug 2, driver 5", 2, 5, 5},
      {"debug 5, driver 2", 5, 2, 5},
      {"only debug", 3, std::nullopt, 3},
      {"only driver", std::nullopt, 4, 4},
      {"unsigned comparison", 0x80000000u, 7, 0x80000000u},
      {"both missing", std::nullopt, std::nullopt, 0},
      {"both zero", 0, 0, 0},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder and a zeroed clock counter, so an earlier case's file and
    // measurement cannot satisfy this one's checks.
    folder_ = MakeTestFolder();
    g_clockMeasurements = 0;
    plat::MemorySettingsKey key;
    key.SetString("SAVEPATH", folder_);
    if (c.debugLevel) key.SetDword("DEBUGLEVEL", *c.debugLevel);
    if (c.driverLevel) key.SetDword("DRIVERLEVEL", *c.driverLevel);
    UseSettings(key);
    LogStart();
    EXPECT_EQ(LogLevel(), c.effective);
    // At level 0 LogPrintf returns 0, the hex dump is dropped, and the log file is never created.
    if (c.effective == 0) {
      EXPECT_EQ(LogPrintf(1, "never"), 0);
      LogHexDump(1, "ab", 2);
      LogStop();
      EXPECT_FALSE(FileExists(LogPath())) << "level 0 writes nothing, not even the banner";
      EXPECT_EQ(g_clockMeasurements, 0) << "no time stamp is written, so no clock is needed";
      continue;
    }
    // Any nonzero level writes the banner, which takes exactly one clock measurement at start.
    EXPECT_EQ(g_clockMeasurements, 1);
    // A line at exactly the effective level is written, and one level above it returns 0 and is
    // absent from the file.
    EXPECT_GT(LogPrintf(c.effective, "at the level"), 0);
    EXPECT_EQ(LogPrintf(c.effective + 1, "above the level"), 0);
    LogStop();
    const std::string text = LogText();
    EXPECT_NE(text.find("at the level\r\n"), std::string::npos);
    EXPECT_EQ(text.find("above the level"), std::string::npos);
  }
}

// ---- paths --------------------------------------------------------------------------------

TEST_F(LogFixture, FolderEndsInOneSeparatorAndNamesTheLogFile) {
  const std::string sep(1, plat::PathSeparator());
  // LogFolder always reports a trailing separator, so the expected default folder gets one if the
  // platform's value lacks it.
  std::string defaultFolder = plat::DefaultLogFolder();
  if (defaultFolder.back() != sep[0]) defaultFolder += sep;
  // One separator plus 254 characters makes 255, the longest value that is still accepted.
  const std::string longest = sep + std::string(254, 'x');  // 255 characters fill the value
  struct PathCase {
    const char* name;
    bool keyExists;
    std::optional<std::string> savePath;
    std::string folder;
  };
  // A missing key and an empty SAVEPATH both give the bare separator, while a key without SAVEPATH
  // gives the default folder. A trailing separator is added once and never doubled. At 255
  // characters the separator is appended (256 in all), and one character more falls back to the
  // default folder.
  const PathCase cases[] = {
      {"missing key", false, std::nullopt, sep},
      {"key without SAVEPATH", true, std::nullopt, defaultFolder},
      {"empty SAVEPATH", true, std::string(), sep},
      {"no trailing separator", true, sep + "var" + sep + "logs", sep + "var" + sep + "logs" + sep},
      {"trailing separator", true, sep + "var" + sep + "logs" + sep,
       sep + "var" + sep + "logs" + sep},
      {"255 characters", true, longest, longest + sep},
      {"too long for the value", true, longest + "y", defaultFolder},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.keyExists) {
      plat::MemorySettingsKey key;  // level 0: nothing is written to these folders
      if (c.savePath) key.SetString("SAVEPATH", *c.savePath);
      UseSettings(key);
    } else {
      UseMissingKey();
    }
    LogStart();
    EXPECT_EQ(LogFolder(), c.folder);
    // The log file name is always the folder followed by KQDrv.txt.
    EXPECT_EQ(LogFilePath(), c.folder + "KQDrv.txt");
    LogStop();
  }
}

// Save files take bytes exactly as given: the embedded NUL, lone LF and lone CR pass through, and
// no CRLF is added. A second call appends to the same file in the log folder.
TEST_F(LogFixture, SaveFilesAreAppendedRawInTheLogFolderAndDeleted) {
  UseSettings(Key(1));
  LogStart();
  const char first[] = {'a', '\0', '\n', 'b'};
  const char second[] = {'\r', 'c'};
  AppendSaveFile("dump.raw", first, sizeof first);
  AppendSaveFile("dump.raw", second, sizeof second);
  // The length argument of 6 keeps the NUL inside the expected string.
  EXPECT_EQ(ReadFile(folder_ + "dump.raw"), std::string("a\0\nb\rc", 6));
  DeleteSaveFile("dump.raw");
  EXPECT_FALSE(FileExists(folder_ + "dump.raw"));
}

// ---- hex dump -------------------------------------------------------------------------------

TEST_F(LogFixture, HexDumpWritesSixteenBytesPerLine) {
  // Unbuffered, so the banner is already in the file when its lines are counted below.
  UseSettings(Key(2, 0));
  LogStart();
  uint8_t bytes[20];
  // Bytes 0 to 18 with 0xAB last, so the second dump line shows a value that differs from its
  // position.
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<uint8_t>(i == 19 ? 0xAB : i);
  // Baseline, so that only the lines written by the dumps are compared.
  const size_t bannerLines = SplitLines(LogText()).size();
  LogHexDump(2, bytes, 20);
  LogHexDump(2, bytes, 16);
  LogHexDump(2, bytes, 0);
  LogHexDump(3, bytes, 20);  // above the level
  LogStop();

  std::vector<std::string> lines = SplitLines(LogText());
  const std::string p = Prefix(GetKqThreadId());
  // 20 bytes give a full line at offset 0000 and a 4-byte line at 0010. 16 bytes give exactly one
  // line. 0 bytes and the level-3 call give nothing. Each byte is two lowercase hex digits
  // followed by a space, so every line ends in a space.
  const std::vector<std::string> expected = {
      p + "0000 : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
      p + "0010 : 10 11 12 ab ",
      p + "0000 : 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
  };
  ASSERT_EQ(lines.size(), bannerLines + expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(bannerLines), lines.end()),
            expected);
}

// ---- old-log deletion ---------------------------------------------------------------------

constexpr uint64_t kDay = 864000000000ull;
// Fake UTC clock, set per case before LogStart reads it.
uint64_t g_now = 0;
uint64_t FakeUtcNow() { return g_now; }
uint64_t FakeStamp() { return kFakeTimeStamp; }

// DELETELOG gives an age in days. The old log goes once the clock reaches the start of its
// creation day plus that many whole days, counted from midnight and not from the creation instant.
// A value of 0 and a level of 0 both keep the log.
TEST_F(LogFixture, OldLogIsDeletedByWholeDaysOfAge) {
  struct DeleteCase {
    const char* name;
    uint32_t days, level;
    int64_t now;  // 100 ns units from the start of the log's creation day
    bool deleted;
  };
  const int64_t day = static_cast<int64_t>(kDay);
  const DeleteCase cases[] = {
      {"DELETELOG 0 keeps any log", 0, 1, 100 * day, false},
      {"younger than the age", 3, 1, 2 * day + day / 2, false},
      {"last instant before the age", 3, 1, 3 * day - 1, false},
      {"first instant of the day at the age", 3, 1, 3 * day, true},
      {"much older", 3, 1, 40 * day, true},
      {"clock before the creation day", 3, 1, -day, false},
      {"same day with an age of 1", 1, 1, day - 1, false},
      {"level 0 deletes nothing", 3, 0, 40 * day, false},
  };
  for (const DeleteCase& c : cases) {
    SCOPED_TRACE(c.name);
    folder_ = MakeTestFolder();
    // An old log, so that its deletion or survival can be seen in the text afterwards.
    ASSERT_TRUE(plat::AppendToFile(LogPath(), "OLD LOG\r\n", 9));
    uint64_t created = 0;
    ASSERT_TRUE(plat::FileCreationTime(LogPath(), &created));
    // Rounds the creation time down to its day, then adds the case's offset through int64 so that
    // a negative offset can go before it. With 3 days, an offset of 3*day deletes the log and
    // 3*day-1 keeps it.
    g_now = static_cast<uint64_t>(static_cast<int64_t>(created / kDay * kDay) + c.now);
    plat::TimeSources t;
    t.timeStamp = &FakeStamp;
    t.utcFileTime = &FakeUtcNow;
    plat::SetTimeSourcesForTest(t);
    plat::MemorySettingsKey key = Key(c.level);
    key.SetDword("DELETELOG", c.days);
    UseSettings(key);
    LogStart();
    LogStop();
    const std::string text = LogText();
    // A kept log still holds "OLD LOG", with the new banner appended after it.
    EXPECT_EQ(text.find("OLD LOG") == std::string::npos, c.deleted) << text.substr(0, 80);
    if (c.level > 0) {
      EXPECT_NE(text.find("============Debug Start=========="), std::string::npos);
    }
  }
}

// ---- banner -------------------------------------------------------------------------------

uint32_t g_maxExtendedLeaf = 0;
// 48 bytes for the three brand leaves plus a terminator; the zeros after the text end the string.
// The leading spaces appear unchanged in the expected name line.
const char kBrand[49] = "  Perivane(R) Test Processor @ 2.00GHz";

// Every leaf returns zeros except leaf 0x80000000 (which reports g_maxExtendedLeaf), the three
// brand leaves (16 bytes of kBrand each, copied over the four registers) and leaf 1.
void FakeCpuId(uint32_t leaf, uint32_t regs[4]) {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  if (leaf == 0x80000000u) regs[0] = g_maxExtendedLeaf;
  if (leaf >= 0x80000002u && leaf <= 0x80000004u)
    std::memcpy(regs, kBrand + 16 * (leaf - 0x80000002u), 16);
  if (leaf == 1) regs[0] = 0x000306A9;  // family 6, model 10, stepping 9
}

// The expected date line shows month and day unpadded, the time fields zero-padded to two digits,
// and no trace of the last field.
plat::LocalTime FakeLocalTime() { return {2024, 3, 7, 9, 5, 3, 250}; }

bool FakeMemory(plat::MemoryStatus* m) {
  *m = {37, 17179869184ull, 123, 20000000000ull, 4294967295ull, 140737488224256ull,
        140737000000000ull, 0};
  return true;
}

// A major version of 6 gives the ull memory fields, and 4 gives the dw fields. In the dw form,
// values above 32 bits print as 4294967295, while 123 stays 123. The name string appears only when
// the maximum extended leaf reaches 0x80000004.
TEST_F(LogFixture, BannerReportsDateProcessSystemMemoryAndProcessor) {
  struct BannerCase {
    const char* name;
    uint32_t major, maxExtendedLeaf;
    std::vector<std::string> memoryAndName;
  };
  const BannerCase cases[] = {
      {"extended memory status and name string",
       6,
       0x80000004u,
       {"MemoryStatus.dwMemoryLoad : 37", "MemoryStatus.ullTotalPhys : 17179869184",
        "MemoryStatus.ullAvailPhys : 123", "MemoryStatus.ullTotalPageFile : 20000000000",
        "MemoryStatus.ullAvailPageFile : 4294967295",
        "MemoryStatus.ullTotalVirtual : 140737488224256",
        "MemoryStatus.ullAvailVirtual : 140737000000000",
        "MemoryStatus.ullAvailExtendedVirtual : 0",
        std::string("CPU Name String : ") + kBrand}},
      {"classic memory status, no name string",
       4,
       0x80000001u,
       {"MemoryStatus.dwMemoryLoad : 37", "MemoryStatus.dwTotalPhys : 4294967295",
        "MemoryStatus.dwAvailPhys : 123", "MemoryStatus.dwTotalPageFile : 4294967295",
        "MemoryStatus.dwAvailPageFile : 4294967295", "MemoryStatus.dwTotalVirtual : 4294967295",
        "MemoryStatus.dwAvailVirtual : 4294967295"}},
  };
  for (const BannerCase& c : cases) {
    SCOPED_TRACE(c.name);
    folder_ = MakeTestFolder();
    plat::TimeSources t;
    t.timeStamp = &FakeStamp;
    t.localTime = &FakeLocalTime;
    t.memoryStatus = &FakeMemory;
    plat::SetTimeSourcesForTest(t);
    // Printed as "Version <major>.1 build 7601 Service Pack 1".
    plat::OsVersion version{c.major, 1, 7601, "Service Pack 1"};
    LogSetOsVersionForTest(&version);
    g_maxExtendedLeaf = c.maxExtendedLeaf;
    plat::SetCpuIdForTest(&FakeCpuId);
    UseSettings(Key(1));
    LogStart();
    LogStop();

    std::vector<std::string> expected = {
        "============Debug Start==========",
        "Date : 2024/3/7 09:05:03",
        Format("Process ID : %x", GetKqProcessId()),
        Format("Windows : Version %u.1 build 7601 Service Pack 1", c.major),
    };
    expected.insert(expected.end(), c.memoryAndName.begin(), c.memoryAndName.end());
    expected.push_back("CPU Family 6 Model 10 Stepping 9");
    // Only the low 8 bits of the affinity mask count. For example, 0x1FF gives 8 and 0x3F gives 6.
    expected.push_back(
        Format("CPU Count : %d", std::popcount(plat::SystemAffinityMask() & 0xFF)));
    expected.push_back("CPU Frequency : 1000.000 Mhz");
    const std::string p = Prefix(GetKqThreadId());
    // Every banner line carries the starting thread's prefix.
    for (std::string& line : expected) line = p + line;
    EXPECT_EQ(SplitLines(LogText()), expected);
  }
}

// ---- threads ------------------------------------------------------------------------------

TEST_F(LogFixture, RegisteredThreadIsIndentedUntilRemoved) {
  // Unbuffered, so the lines land in the order of the calls. Between LogAddThread and
  // LogRemoveThread, that thread's lines are indented by four spaces, and other threads are
  // unaffected.
  UseSettings(Key(1, 0));
  LogStart();
  uint32_t workerId = 0;
  std::thread worker([&workerId] {
    workerId = GetKqThreadId();
    LogAddThread(workerId);
    LogPrintf(1, "worker");
    LogRemoveThread(workerId);
    LogPrintf(1, "worker after");
  });
  worker.join();
  LogPrintf(1, "main");
  LogStop();
  std::vector<std::string> lines = SplitLines(LogText());
  ASSERT_GE(lines.size(), 3u);
  // The last three lines are the worker's indented line, its unindented line after removal, and
  // the main thread's line.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{Prefix(workerId) + "    worker",
                                      Prefix(workerId) + "worker after",
                                      Prefix(GetKqThreadId()) + "main"}));
}

// ---- without a logger ---------------------------------------------------------------------

TEST_F(LogFixture, WithoutLoggerLinesAreAppendedAsBareText) {
  // When logger creation fails, the log still counts as started, and the banner and every line are
  // appended without a prefix.
  LogFailLoggerCreationForTest(true);
  UseSettings(Key(1));
  LogStart();
  EXPECT_TRUE(LogIsStarted());
  std::vector<std::string> lines = SplitLines(LogText());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "============Debug Start==========");
  EXPECT_EQ(lines.back(), "CPU Frequency : 1000.000 Mhz");

  // Returns 7, the length of "plain x" alone, although CRLF is still written after it.
  EXPECT_EQ(LogPrintf(1, "plain %s", "x"), 7);
  EXPECT_TRUE(EndsWith(LogText(), "\r\nplain x\r\n"));
  EXPECT_EQ(LogPrintf(2, "above the level"), 0);
  const std::string longText(600, 'L');  // no line buffer here, so nothing is cut
  LogPrintf(1, "%s", longText.c_str());
  EXPECT_TRUE(EndsWith(LogText(), "\r\nplain x\r\n" + longText + "\r\n"));
}

// After LogStop, lines still reach the file, but without the prefix.
TEST_F(LogFixture, AfterStopLinesAreAppendedAsBareText) {
  UseSettings(Key(1));
  LogStart();
  LogStop();
  LogPrintf(1, "late %d", 7);
  const std::string text = LogText();
  EXPECT_TRUE(EndsWith(text, "CPU Frequency : 1000.000 Mhz\r\nlate 7\r\n")) << text;
}

}  // namespace
}  // namespace logtest
