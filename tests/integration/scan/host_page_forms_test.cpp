// Page forms off the fixed-length road, through the built library against the simulated
// scanner: sheets of unknown length in duplex, rear pages the host skips, continuous scanning.
// Every side that comes out is checked byte for byte; a job that would hang fails its case.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host_scan_support.h"

namespace {

using namespace hostscan;

// A request of unknown length (line and length fields all 0xFFFF): the sheet's own end ends
// each side.
ScanParameter Endless(const Request& r) {
  ScanParameter p = r.Record();
  p.LineNum = p.HiWordLineNum = p.Length = p.HiWordLength = 0xFFFF;
  return p;
}

// The whole sheet below the window's top, however long it is.
constexpr uint16_t kAnyLength = 0xFFFF;

class HostPageForms : public HostScan {
 protected:
  // The sides of a sheet of sheetLines lines as the host should receive them: each the lines
  // of its own window that the sheet has. The two sides of a duplex sheet come out equally
  // long: the shorter one (the rear, whose window lies lower on the sheet) is made up with
  // zero bytes.
  static std::vector<std::vector<uint8_t>> SheetModel(const Request& r, uint32_t sheet,
                                                      uint32_t sheetLines) {
    std::vector<std::vector<uint8_t>> sides{Model(r, sheet, 0, sheetLines)};
    if (r.method != 4) return sides;
    sides.push_back(Model(r, sheet, 1, sheetLines));
    const size_t longer = std::max(sides[0].size(), sides[1].size());
    for (auto& side : sides) side.resize(longer, 0);
    return sides;
  }
  // Every byte of the side against the model; the first few wrong ones are told by line.
  void CheckSideImage(const Request& r, const Side& got, const std::vector<uint8_t>& want) {
    EXPECT_FALSE(got.failed) << got.failure;
    EXPECT_TRUE(got.ended);
    EXPECT_TRUE(got.paddingOk);
    EXPECT_GT(got.padding, 0u);
    const uint32_t lineBytes = r.LineBytes();
    ASSERT_EQ(got.image.size(), want.size())
        << got.image.size() / lineBytes << " lines, want " << want.size() / lineBytes;
    int bad = 0;
    for (size_t i = 0; i < want.size() && bad < 5; ++i)
      if (got.image[i] != want[i])
        ADD_FAILURE() << "byte " << i % lineBytes << " of line " << i / lineBytes << ": "
                      << int(got.image[i]) << " want " << int(want[i]) << (++bad, "");
  }
};

// Duplex sheets of unknown length read page by page: the host reads the whole front before
// any rear byte, so a long sheet's rear side waits in the driver's rear pipe (in memory, then
// in its spill file). Both sides of every sheet come out whole, each down to the sheet's end.
TEST_F(HostPageForms, UnknownLengthDuplexSheetsComeOutWhole) {
  const Request r{"300 dpi colour duplex, unknown length", 4, 24, 4, 300, 0, 0, 2400, kAnyLength};
  struct Case {
    const char* what;
    uint32_t lines;
    uint32_t sheets;
    uint32_t cacheSize;  // SetBatchScanParameter's dwMaximumCacheSize, 0 = default
  };
  const Case cases[] = {
      {"600 lines", 600, 2, 0},
      {"1500 lines", 1500, 2, 0},
      {"6000 lines", 6000, 1, 0},
      // A cache of 16 MiB leaves the rear side 8 MiB of memory: the rest goes to the file.
      {"1500 lines, rear spilled to its file", 1500, 2, 16u << 20},
  };
  size_t ran = 0;
  for (const Case& c : cases) {
    if (!InScanSample(c.what, {"600 lines", "1500 lines, rear spilled to its file"})) continue;
    ++ran;
    SCOPED_TRACE(c.what);
    Deadline deadline(c.what, 300);
    std::string feeder = "sheets " + std::to_string(c.sheets) + "\nsheet-lines";
    for (uint32_t i = 0; i < c.sheets; ++i) feeder += " " + std::to_string(c.lines);
    Start(feeder + "\n");
    BatchScanParameter b{};
    b.dwMaximumCacheSize = c.cacheSize;
    ASSERT_EQ(setBatchScanParameter(&b), 1);
    ScanParameter p = Endless(r);
    ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
    ASSERT_EQ(startScanJob(), 1);
    std::vector<std::vector<uint8_t>> want;
    for (uint32_t page = 0; page < 2 * c.sheets; ++page) {
      const uint32_t sheet = page / 2, side = page % 2;
      ASSERT_EQ(startScan(), 1) << "page " << page << ": " << LastStatus();
      SCOPED_TRACE(side ? "rear" : "front");
      if (side == 0) want = SheetModel(r, sheet, c.lines);
      CheckSideImage(r, ReadSide(want[side].size(), Padding(r)), want[side]);
      ASSERT_EQ(stopScan(), 1) << "page " << page << ": " << Status();
    }
    EXPECT_EQ(startScan(), 0) << "the feeder is empty";
    EXPECT_EQ(endScanJob(), 1);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
  EXPECT_EQ(ran, ScanSampled() ? 2u : 4u);
}

// Sheets shorter than, as long as and longer than each side's window, simplex and duplex, in
// colour, gray and line art, of fixed and unknown length: every side ends with the lines its
// sheet has up to its own window's end, each line the device's. The front of a duplex sheet
// is held back in the driver by the rear sensor's lag; those lines must reach it at the end.
TEST_F(HostPageForms, EverySideEndsAtItsWindowOrItsSheet) {
  // 600 pixels by 150 lines: the front's window lies on device lines 11-160, the rear's on
  // 136-285 (unknown length: from there to the sheet's end). A device block holds 269 lines.
  constexpr uint16_t kWidth = 600, kLength = 150;
  constexpr uint32_t kFrontEnd = kBackgroundLines + kLength, kRearEnd = kFrontEnd + kRearLag;
  // Above the rear's window, inside both, each window's end, between the two ends, below both.
  const uint32_t sheetLines[] = {100, 150, kFrontEnd, 200, kRearEnd, 400};
  constexpr uint32_t kPerJob = sizeof sheetLines / sizeof sheetLines[0];
  struct Format {
    const char* what;
    uint8_t mode, bits;
    Binary binary;
  };
  const Format formats[] = {{"colour", 4, 24, Binary::None},
                            {"gray", 2, 8, Binary::None},
                            {"line art", 0, 1, Binary::Threshold}};
  struct Row {
    std::string what;
    Request r;
    bool endless;
  };
  std::vector<Row> rows;
  for (const bool endless : {false, true})
    for (const uint8_t method : {uint8_t{1}, uint8_t{4}})
      for (const Format& f : formats) {
        std::string what = std::string(method == 4 ? "duplex " : "simplex ") + f.what +
                           (endless ? ", unknown length" : ", fixed length");
        if (InScanSample(what.c_str(),
                         {"duplex gray, fixed length", "duplex gray, unknown length"}))
          rows.push_back({what,
                          {nullptr, f.mode, f.bits, method, 300, 0, 0, kWidth,
                           endless ? kAnyLength : kLength, f.binary},
                          endless});
      }
  ASSERT_EQ(rows.size(), ScanSampled() ? 2u : 12u);
  // One feeder for all jobs: each job is told its pages (six sheets) and leaves the rest.
  std::string feeder = "sheets " + std::to_string(rows.size() * kPerJob) + "\nsheet-lines";
  for (size_t i = 0; i < rows.size() * kPerJob; ++i)
    feeder += " " + std::to_string(sheetLines[i % kPerJob]);
  Deadline deadline("the sheet-length table", 300);
  Start(feeder + "\n");
  uint32_t sheet = 0;
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    Request& r = row.r;
    r.what = row.what.c_str();
    const uint32_t sides = r.method == 4 ? 2 : 1;
    r.pagesThisJob = static_cast<uint8_t>(kPerJob * sides);
    ScanParameter p = row.endless ? Endless(r) : r.Record();
    ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
    ASSERT_EQ(startScanJob(), 1);
    for (uint32_t i = 0; i < kPerJob; ++i, ++sheet) {
      const std::vector<std::vector<uint8_t>> want = SheetModel(r, sheet, sheetLines[i]);
      for (uint32_t side = 0; side < sides; ++side) {
        SCOPED_TRACE(std::to_string(sheetLines[i]) + "-line sheet, " + (side ? "rear" : "front"));
        ASSERT_EQ(startScan(), 1) << LastStatus();
        CheckSideImage(r, ReadSide(want[side].size(), Padding(r)), want[side]);
        ASSERT_EQ(stopScan(), 1) << Status();
      }
    }
    EXPECT_EQ(endScanJob(), 1);
  }
}

// A rear side longer than the cache limits allow (a 16 MiB cache: 8 MiB of memory and 8 MiB
// of file for it) while the host reads the front: the front page fails with 152/2006, what it
// delivered before is the page's true start, and the job ends cleanly.
TEST_F(HostPageForms, UnknownLengthRearBeyondTheCacheFailsThePage) {
  const Request r{"300 dpi colour duplex, unknown length", 4, 24, 4, 300, 0, 0, 2400, kAnyLength};
  Deadline deadline("rear beyond the cache", 300);
  Start("sheets 2\nsheet-lines 6000 6000\n");
  BatchScanParameter b{};
  b.dwMaximumCacheSize = 16u << 20;
  ASSERT_EQ(setBatchScanParameter(&b), 1);
  ScanParameter p = Endless(r);
  ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
  ASSERT_EQ(startScanJob(), 1);
  ASSERT_EQ(startScan(), 1) << LastStatus();
  const Side front = ReadSide(uint64_t{r.LineBytes()} * (6000 - kBackgroundLines), Padding(r));
  EXPECT_TRUE(front.failed);
  EXPECT_EQ(front.failure, (Pair{152, 2006}));
  const std::vector<uint8_t> want = Model(r, 0, 0, 6000);
  ASSERT_LT(front.image.size(), want.size());
  EXPECT_GT(front.image.size(), 0u);
  EXPECT_TRUE(std::equal(front.image.begin(), front.image.end(), want.begin()));
  EXPECT_EQ(stopScan(), 0);
  EXPECT_EQ(Status(), (Pair{152, 2006}));
  EXPECT_EQ(endScanJob(), 1);
  uint8_t adf = 0;
  EXPECT_EQ(getADFStatus(&adf), 1) << "the device is free";
}

// Rear pages the host stops without reading them all: StopScan withdraws what is left of the
// side, so every later page is its own, byte for byte, and no page waits behind the rest.
TEST_F(HostPageForms, RearPagesStoppedEarlyLeaveNothingBehind) {
  const Request r{"300 dpi colour duplex", 4, 24, 4, 300, 0, 0, 2400, 900};
  enum class Rear { Read, Skip, ReadNothing, ReadSome };
  struct Case {
    const char* what;
    std::vector<Rear> rears;  // what the host does with each sheet's rear page
  };
  const Case cases[] = {
      {"one rear skipped", {Rear::Read, Rear::Skip, Rear::Read}},
      {"every rear skipped", {Rear::Skip, Rear::Skip}},
      {"a read of 0 bytes, then stopped", {Rear::ReadNothing, Rear::Read}},
      {"part of a rear read", {Rear::ReadSome, Rear::Read}},
  };
  const uint64_t sideBytes = uint64_t{r.LineBytes()} * r.Lines();
  size_t ran = 0;
  for (const Case& c : cases) {
    if (!InScanSample(c.what, {"one rear skipped", "part of a rear read"})) continue;
    ++ran;
    SCOPED_TRACE(c.what);
    Deadline deadline(c.what, 300);
    const uint32_t sheets = static_cast<uint32_t>(c.rears.size());
    Start("sheets " + std::to_string(sheets) + "\n");
    ScanParameter p = r.Record();
    ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
    ASSERT_EQ(startScanJob(), 1);
    for (uint32_t sheet = 0; sheet < sheets; ++sheet) {
      ASSERT_EQ(startScan(), 1) << "sheet " << sheet << ": " << LastStatus();
      CheckSide(r, sheet, 0, ReadSide(sideBytes, Padding(r)));
      ASSERT_EQ(stopScan(), 1) << Status();
      ASSERT_EQ(startScan(), 1) << "rear " << sheet << ": " << LastStatus();
      std::vector<uint8_t> buffer(readSize_);
      IOStatus2 s{};
      s.dwSize = sizeof s;
      s.pBuffer = buffer.data();
      switch (c.rears[sheet]) {
        case Rear::Read:
          CheckSide(r, sheet, 1, ReadSide(sideBytes, Padding(r)));
          break;
        case Rear::Skip:
          break;
        case Rear::ReadNothing:
          EXPECT_EQ(readScanEx2(&s), 1);
          EXPECT_EQ(s.dwReturnsize, 0u);
          break;
        case Rear::ReadSome:
          s.dwBufferSize = static_cast<uint32_t>(buffer.size());
          EXPECT_EQ(readScanEx2(&s), 1);
          EXPECT_EQ(s.dwReturnsize, s.dwBufferSize);
          break;
      }
      ASSERT_EQ(stopScan(), 1) << "rear " << sheet << ": " << Status();
    }
    EXPECT_EQ(startScan(), 0) << "the feeder is empty";
    EXPECT_EQ(endScanJob(), 1);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
  EXPECT_EQ(ran, ScanSampled() ? 2u : 4u);
}

// A continuous job: one StartScan, then reads across the page ends until the feeder is empty.
// Each call ends at a page end (flag bit 30) and starts a page only at its start (bit 29), so
// a call holds one page's bytes at dwEffectiveOffset.
struct ContinuousRun {
  std::vector<std::vector<uint8_t>> pages;
  bool endedWithoutPaper = false;  // the last page end reported no paper
  bool bounded = true;             // the job ended within its calls
  int32_t stop = -1;
};

class HostContinuous : public HostPageForms {
 protected:
  ContinuousRun RunContinuous(const Request& r, uint32_t maxCalls) {
    ContinuousRun run;
    ScanParameter p = r.Record();
    EXPECT_EQ(setScanParameter(&p), 1) << LastStatus();
    EXPECT_EQ(startScanJob(), 1);
    if (startScan() != 1) {
      ADD_FAILURE() << "StartScan: " << Status();
      return run;
    }
    std::vector<uint8_t> buffer(readSize_);
    // The job's first page starts with the job (no page start is reported for it).
    run.pages.emplace_back();
    std::vector<uint8_t>* page = &run.pages.back();
    uint32_t call = 0;
    for (; call < maxCalls; ++call) {
      IOStatus2 s{};
      s.dwSize = sizeof s;
      s.dwFlags = 0x10000000u | 0x20000000u | 0x40000000u;
      s.pBuffer = buffer.data();
      s.dwBufferSize = static_cast<uint32_t>(buffer.size());
      const int32_t ok = readScanEx2(&s);
      EXPECT_EQ(ok, 1) << "call " << call << ": " << Status();
      if ((s.bStatus[0] & 0x84) == 0x84 && !page) {
        run.pages.emplace_back();
        page = &run.pages.back();
      }
      if (page && s.dwEffectiveSize)
        page->insert(page->end(), buffer.begin() + s.dwEffectiveOffset,
                     buffer.begin() + s.dwEffectiveOffset + s.dwEffectiveSize);
      if ((s.bStatus[0] & 0x82) == 0x82) {
        page = nullptr;
        if (!(s.bStatus[0] & 0x01)) {
          run.endedWithoutPaper = true;
          break;
        }
      }
      // Nothing more of the job: a call that delivered neither image nor a page boundary.
      if (ok != 1 || (s.dwReturnsize == 0 && !(s.bStatus[0] & 0x80))) break;
    }
    run.bounded = call < maxCalls;
    run.stop = stopScan();
    EXPECT_EQ(endScanJob(), 1);
    return run;
  }
  // A job over the given feeder, at most a few calls more than three sheets take.
  ContinuousRun RunFeeder(const Request& r, const std::string& feeder) {
    Start(feeder);
    const uint64_t sideBytes = uint64_t{r.LineBytes()} * r.Lines();
    return RunContinuous(r, 3 * static_cast<uint32_t>(sideBytes / readSize_ + 8));
  }
};

const Request kContinuous{
    "300 dpi colour simplex, continuous", 4, 24, 1, 300, 0, 0, 2400, 900, Binary::None, 0x2000};

// The device feeds sheet after sheet without a new SCAN; every sheet is a page of its own.
TEST_F(HostContinuous, AContinuousJobDeliversEverySheet) {
  Deadline deadline("continuous job", 300);
  const ContinuousRun run = RunFeeder(kContinuous, "sheets 3\nsheet-lines 1000 1000 1000\n");
  EXPECT_TRUE(run.bounded);
  EXPECT_TRUE(run.endedWithoutPaper);
  ASSERT_EQ(run.pages.size(), 3u);
  for (uint32_t sheet = 0; sheet < 3; ++sheet) {
    SCOPED_TRACE("sheet " + std::to_string(sheet));
    const std::vector<uint8_t> want = Model(kContinuous, sheet, 0, 1000);
    ASSERT_EQ(run.pages[sheet].size(), want.size());
    EXPECT_TRUE(run.pages[sheet] == want);
  }
  EXPECT_EQ(run.stop, 1);
  uint8_t adf = 0;
  EXPECT_EQ(getADFStatus(&adf), 1) << "the device is free";
}

// A device that, after the first sheet, answers every READ with an end of page and no data
// while its media check still reports paper: the job ends after that sheet instead of
// delivering empty pages for ever, and the reads return.
TEST_F(HostContinuous, EmptyPageEndsForEverEndTheBatch) {
  Deadline deadline("continuous job on empty page ends", 300);
  // The first sheet takes image READs 1 to 5 (four blocks and its end).
  const ContinuousRun run =
      RunFeeder(kContinuous,
                "sheets 3\nsheet-lines 1000 1000 1000\nfault record n=6 times=1000000 status=3\n");
  EXPECT_TRUE(run.bounded);
  ASSERT_GE(run.pages.size(), 1u);
  EXPECT_TRUE(run.pages[0] == Model(kContinuous, 0, 0, 1000));
  for (size_t i = 1; i < run.pages.size(); ++i)
    EXPECT_TRUE(run.pages[i].empty()) << "page " << i << " holds " << run.pages[i].size();
  EXPECT_LE(run.pages.size(), 2u);
  EXPECT_EQ(run.stop, 1) << Status();
  uint8_t adf = 0;
  EXPECT_EQ(getADFStatus(&adf), 1) << "the device is free";
}

}  // namespace
