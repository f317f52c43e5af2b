// Faults during a scan through the built library: the device's transfers, check conditions,
// page events and losses, the host's cancel and shut-down, a second host, the spill file. In
// every case the pages before the fault come out whole, the faulted page is reported with its
// pair and never delivered wrong, nothing hangs and the device is free afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host_scan_support.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace {

using namespace hostscan;

// Three sheets of 1000 lines: four image blocks a page (the fourth not full), then the
// end-of-page read; the second page's blocks are image READs 6 to 9.
const Request kRequest{"300 dpi colour simplex", 4, 24, 1, 300, 0, 0, 2400, 900};
const char* const kFeeder = "sheets 3\nsheet-lines 1000 1000 1000\n";
constexpr uint32_t kSheetLines = 1000;
// In duplex the sheets are four whole blocks a side, long enough for the rear's window too. A
// sheet's image READs alternate front and rear block, the front's end-of-page read last: the
// second sheet's rear blocks are image READs 11, 13, 15 and 17 (READ(10) transfers 16, 18, 20
// and 22, after the set-up's five), its MemoryReads 10, 12, 14 and 16.
const Request kDuplex{"300 dpi colour duplex", 4, 24, 4, 300, 0, 0, 2400, 900};
constexpr uint32_t kDuplexSheetLines = 4 * kBlockLines;
const std::string kDuplexFeeder = "sheets 3\nsheet-lines " + std::to_string(kDuplexSheetLines) +
                                  " " + std::to_string(kDuplexSheetLines) + " " +
                                  std::to_string(kDuplexSheetLines) + "\n";
constexpr uint32_t kLastBlockBytes =
    kSheetLines * kDeviceLineBytes - 3 * kBlockLines * kDeviceLineBytes;

constexpr Pair kNone{};
constexpr Pair kSystemError{250, 2023};

class HostFault : public HostScan {
 protected:
  static std::string TestFile(const std::string& name) {
    const char* folder = std::getenv("KQ_TEST_TMP");
    return (folder ? std::string(folder) + "/" : plat::TempFolder()) + name;
  }
  // Pages 0..whole-1 came out whole; a page after them, when there is one, delivered a true
  // prefix of itself. In duplex a sheet's rear page follows its front.
  void CheckPages(const Job& job, uint32_t whole, const Request& r = kRequest) {
    const uint32_t sides = r.method == 4 ? 2 : 1;
    const uint32_t lines = sides == 2 ? kDuplexSheetLines : kSheetLines;
    ASSERT_GE(job.pages.size(), whole);
    for (uint32_t i = 0; i < whole; ++i) CheckSide(r, i / sides, i % sides, job.pages[i], lines);
    if (job.pages.size() > whole) {
      const Side& cut = job.pages[whole];
      const std::vector<uint8_t> want = Model(r, whole / sides, whole % sides, lines);
      ASSERT_LE(cut.image.size(), want.size());
      EXPECT_TRUE(std::equal(cut.image.begin(), cut.image.end(), want.begin())) << "page " << whole;
    }
  }
  // Nothing of the job holds the device: a command export gets it at once.
  void CheckDeviceFree() {
    uint8_t adf = 0;
    EXPECT_EQ(getADFStatus(&adf), 1) << LastStatus();
  }
};

// How the job meets a fault; the rows of a kind differ in the command or step that fails.
enum class Kind {
  kRetried,         // a transfer fails once and the retry carries it
  kTransferFails,   // a transfer fails for good while the page is read
  kAtStop,          // the page's release fails: StopScan reports it after a whole image
  kMediaCheck,      // the media check cannot be had: the job ends as at an empty feeder
  kCheckCondition,  // the device refuses a step
  kLost,            // the device goes away
  kEventStops,      // a page event that ends the job
  kEventGoesOn,     // a page event the job goes on after
  kNoticeAtStop,    // a page event the job goes on after, met by StopScan after the last read
  kDeviceCancel,    // the device's cancel
  kStuckList,       // an end-of-page list that does not move on
};

struct FaultCase {
  Kind kind;
  const char* what;
  std::string faults;   // scenario lines
  uint16_t ext;         // ExtScanParam: 0x0400 multifeed goes on
  uint32_t ext2;        // ExtScanParam2: bit 27 skew goes on
  uint32_t whole;       // pages that come out whole
  Pair readFailure;     // the failing read of the page after them
  Pair stopFailure;     // or its StopScan, after a whole image
  Pair notice;          // handed over with page noticePage, which stays whole
  bool duplex = false;  // one page per side, three sheets
  uint32_t noticePage = 1;
};

constexpr uint16_t kMultifeedGoesOn = 0x0400;
constexpr uint32_t kSkewGoesOn = 1u << 27;

const FaultCase kDeviceFaults[] = {
    // A transfer of a page's command fails once (the retry carries it) or for good.
    {Kind::kRetried, "reserve transfer once", "fault fail fn=SetData op=0x16 n=2 times=1", 0, 0, 3,
     kNone, kNone, kNone},
    {Kind::kTransferFails, "reserve transfer for good", "fault fail fn=SetData op=0x16 n=2 times=3",
     0, 0, 1, kSystemError, kNone, kNone},
    {Kind::kRetried, "scan transfer once", "fault fail fn=SetData op=0x1B n=2 times=1", 0, 0, 3,
     kNone, kNone, kNone},
    {Kind::kTransferFails, "scan transfer for good", "fault fail fn=SetData op=0x1B n=2 times=3", 0,
     0, 1, kSystemError, kNone, kNone},
    {Kind::kRetried, "read transfer once", "fault fail fn=SetData op=0x28 n=12 times=1", 0, 0, 3,
     kNone, kNone, kNone},
    {Kind::kTransferFails, "read transfer for good", "fault fail fn=SetData op=0x28 n=12 times=3",
     0, 0, 1, kSystemError, kNone, kNone},
    {Kind::kRetried, "image data once", "fault fail fn=MemoryRead n=6 times=1", 0, 0, 3, kNone,
     kNone, kNone},
    {Kind::kTransferFails, "image data for good", "fault fail fn=MemoryRead n=6 times=3", 0, 0, 1,
     kSystemError, kNone, kNone},
    {Kind::kRetried, "release transfer once", "fault fail fn=SetData op=0x17 n=2 times=1", 0, 0, 3,
     kNone, kNone, kNone},
    {Kind::kAtStop, "release transfer for good", "fault fail fn=SetData op=0x17 n=2 times=3", 0, 0,
     2, kNone, kSystemError, kNone},
    // A media check that cannot be had ends the job as an empty feeder would; the host's next
    // page starts a new job, so no sheet is lost.
    {Kind::kMediaCheck, "media check for good", "fault fail fn=SetData op=0x08 n=3 times=3", 0, 0,
     3, kNone, kNone, kNone},
    // A check condition at each step.
    {Kind::kCheckCondition,
     "window refused",
     "fault status op=0x24 n=1 key=5 asc=0x26 ascq=0",
     0,
     0,
     0,
     {151, 2005},
     kNone,
     kNone},
    {Kind::kCheckCondition,
     "reserve: cover open",
     "fault status op=0x16 n=2 key=2 asc=0x80 ascq=0x02",
     0,
     0,
     1,
     {104, 2014},
     kNone,
     kNone},
    {Kind::kCheckCondition,
     "scan: cover open",
     "fault status op=0x1B n=2 key=2 asc=0x80 ascq=0x02",
     0,
     0,
     1,
     {104, 2014},
     kNone,
     kNone},
    {Kind::kCheckCondition,
     "read: memory error",
     "fault status op=0x28 type=0 n=7 key=4 asc=0x44 ascq=0x02",
     0,
     0,
     1,
     {5, 3004},
     kNone,
     kNone},
    {Kind::kAtStop,
     "release: memory error",
     "fault status op=0x17 n=2 key=4 asc=0x44 ascq=0x02",
     0,
     0,
     2,
     kNone,
     {5, 3004},
     kNone},
    // The device goes away in the middle of the second page.
    {Kind::kLost, "lost mid-page", "fault unplug fn=MemoryRead n=7 replug=same", 0, 0, 1,
     kSystemError, kNone, kNone},
    // Page events while reading.
    {Kind::kEventStops,
     "paper jam",
     "fault status op=0x28 type=0 n=7 key=3 asc=0x80 ascq=0x01",
     0,
     0,
     1,
     {103, 2013},
     kNone,
     kNone},
    {Kind::kEventStops,
     "multifeed stops",
     "fault status op=0x28 type=0 n=7 key=3 asc=0x80 ascq=0x05",
     0,
     0,
     1,
     {187, 3101},
     kNone,
     kNone},
    {Kind::kEventGoesOn,
     "multifeed goes on",
     "fault status op=0x28 type=0 n=7 key=3 asc=0x80 ascq=0x05",
     kMultifeedGoesOn,
     0,
     3,
     kNone,
     kNone,
     {187, 3101}},
    {Kind::kEventStops,
     "multifeed at the page end stops",
     "fault status op=0x28 type=0 n=9 key=3 asc=0x80 ascq=0x15 info=" +
         std::to_string(kLastBlockBytes),
     0,
     0,
     1,
     {187, 3101},
     kNone,
     kNone},
    {Kind::kEventGoesOn,
     "multifeed at the page end goes on",
     "fault status op=0x28 type=0 n=9 key=3 asc=0x80 ascq=0x15 info=" +
         std::to_string(kLastBlockBytes),
     kMultifeedGoesOn,
     0,
     3,
     kNone,
     kNone,
     {187, 3101}},
    {Kind::kEventStops,
     "skew stops",
     "fault status op=0x28 type=0 n=7 key=3 asc=0x80 ascq=0x1C",
     0,
     0,
     1,
     {253, 2033},
     kNone,
     kNone},
    {Kind::kEventGoesOn,
     "skew goes on",
     "fault status op=0x28 type=0 n=7 key=3 asc=0x80 ascq=0x1C",
     0,
     kSkewGoesOn,
     3,
     kNone,
     kNone,
     {253, 2033}},
    // The same events reported by the page's release, after the host's last read: no read
    // hands them over, the page's StopScan answers 0 with the notice, and the job goes on.
    {Kind::kNoticeAtStop,
     "release: multifeed goes on",
     "fault status op=0x17 n=2 key=3 asc=0x80 ascq=0x05",
     kMultifeedGoesOn,
     0,
     3,
     kNone,
     kNone,
     {187, 3101}},
    {Kind::kNoticeAtStop,
     "release: skew goes on",
     "fault status op=0x17 n=2 key=3 asc=0x80 ascq=0x1C",
     0,
     kSkewGoesOn,
     3,
     kNone,
     kNone,
     {253, 2033}},
    {Kind::kDeviceCancel,
     "cancel on the device",
     "fault record n=7 status=2",
     0,
     0,
     1,
     {159, 2010},
     kNone,
     kNone},
    // A block with several page ends whose list repeats itself: the page ends where the list
    // stops moving on (its image a true prefix), and the job goes on.
    {Kind::kStuckList, "end-of-page list that does not move on",
     "fault status op=0x28 type=0 n=7 key=0 asc=0x80 ascq=0x0B\nread 0x42 00 10 00 00", 0, 0, 1,
     kNone, kNone, kNone},
    // Duplex, faults at the second sheet's second rear block: the first sheet's pages are whole,
    // and the sheet's front page, being read while the device fails, reports it (or, for an
    // event the job goes on after, hands it over).
    {Kind::kRetried, "duplex: rear read transfer once",
     "fault fail fn=SetData op=0x28 n=18 times=1", 0, 0, 6, kNone, kNone, kNone, true},
    {Kind::kTransferFails, "duplex: rear read transfer for good",
     "fault fail fn=SetData op=0x28 n=18 times=3", 0, 0, 2, kSystemError, kNone, kNone, true},
    {Kind::kRetried, "duplex: rear image data once", "fault fail fn=MemoryRead n=12 times=1", 0, 0,
     6, kNone, kNone, kNone, true},
    {Kind::kTransferFails, "duplex: rear image data for good",
     "fault fail fn=MemoryRead n=12 times=3", 0, 0, 2, kSystemError, kNone, kNone, true},
    {Kind::kCheckCondition,
     "duplex: rear read: memory error",
     "fault status op=0x28 type=0 n=13 key=4 asc=0x44 ascq=0x02",
     0,
     0,
     2,
     {5, 3004},
     kNone,
     kNone,
     true},
    {Kind::kLost, "duplex: lost at a rear block", "fault unplug fn=MemoryRead n=12 replug=same", 0,
     0, 2, kSystemError, kNone, kNone, true},
    {Kind::kEventStops,
     "duplex: rear paper jam",
     "fault status op=0x28 type=0 n=13 key=3 asc=0x80 ascq=0x01",
     0,
     0,
     2,
     {103, 2013},
     kNone,
     kNone,
     true},
    {Kind::kEventStops,
     "duplex: rear multifeed stops",
     "fault status op=0x28 type=0 n=13 key=3 asc=0x80 ascq=0x05",
     0,
     0,
     2,
     {187, 3101},
     kNone,
     kNone,
     true},
    {Kind::kEventGoesOn,
     "duplex: rear multifeed goes on",
     "fault status op=0x28 type=0 n=13 key=3 asc=0x80 ascq=0x05",
     kMultifeedGoesOn,
     0,
     6,
     kNone,
     kNone,
     {187, 3101},
     true,
     2},
    {Kind::kEventStops,
     "duplex: rear skew stops",
     "fault status op=0x28 type=0 n=13 key=3 asc=0x80 ascq=0x1C",
     0,
     0,
     2,
     {253, 2033},
     kNone,
     kNone,
     true},
    {Kind::kEventGoesOn,
     "duplex: rear skew goes on",
     "fault status op=0x28 type=0 n=13 key=3 asc=0x80 ascq=0x1C",
     0,
     kSkewGoesOn,
     6,
     kNone,
     kNone,
     {253, 2033},
     true,
     2},
    // The sheet's release reports the event after the host's last read of its front page: a
    // multifeed that page's StopScan answers, a skew the rear page's.
    {Kind::kNoticeAtStop,
     "duplex: release: multifeed goes on",
     "fault status op=0x17 n=2 key=3 asc=0x80 ascq=0x05",
     kMultifeedGoesOn,
     0,
     6,
     kNone,
     kNone,
     {187, 3101},
     true,
     2},
    {Kind::kNoticeAtStop,
     "duplex: release: skew goes on",
     "fault status op=0x17 n=2 key=3 asc=0x80 ascq=0x1C",
     0,
     kSkewGoesOn,
     6,
     kNone,
     kNone,
     {253, 2033},
     true,
     3},
    {Kind::kDeviceCancel,
     "duplex: cancel on the device at a rear block",
     "fault record n=13 status=2",
     0,
     0,
     2,
     {159, 2010},
     kNone,
     kNone,
     true},
};

// The rows to run: every one, or with KQ_FAULT_ROWS=sample the first row of each kind in
// simplex and in duplex (for the TSan build, whose threads run ten times slower).
std::vector<size_t> RowsToRun() {
  const char* v = std::getenv("KQ_FAULT_ROWS");
  const bool sample = v && std::strcmp(v, "sample") == 0;
  if (v && !sample) {
    std::fprintf(stderr, "KQ_FAULT_ROWS=%s: only \"sample\" is known\n", v);
    std::exit(2);
  }
  std::vector<size_t> rows;
  std::set<std::pair<Kind, bool>> seen;
  for (size_t i = 0; i < std::size(kDeviceFaults); ++i)
    if (!sample || seen.insert({kDeviceFaults[i].kind, kDeviceFaults[i].duplex}).second)
      rows.push_back(i);
  return rows;
}

// One row of the matrix a test, so that a row can be run alone and the rows split up.
class HostFaultRow : public HostFault, public ::testing::WithParamInterface<size_t> {};

TEST_P(HostFaultRow, IsReportedAndThePagesBeforeItAreWhole) {
  const FaultCase& c = kDeviceFaults[GetParam()];
  Start((c.duplex ? kDuplexFeeder : std::string(kFeeder)) + c.faults + "\n");
  Request r = c.duplex ? kDuplex : kRequest;
  r.ext = c.ext;
  r.ext2 = c.ext2;
  const uint32_t pages = c.duplex ? 6 : 3;
  const bool atStop = c.kind == Kind::kNoticeAtStop;
  const Job job = RunJob(r, pages, {}, atStop ? c.notice : kNone);
  CheckPages(job, c.whole, r);
  if (c.readFailure != kNone) {
    ASSERT_EQ(job.pages.size(), c.whole + 1);
    EXPECT_TRUE(job.pages.back().failed);
    EXPECT_EQ(job.pages.back().failure, c.readFailure);
  } else if (c.stopFailure != kNone) {
    ASSERT_EQ(job.pages.size(), c.whole);
    EXPECT_EQ(job.stops.back(), 0);
    EXPECT_EQ(job.stopPair, c.stopFailure);
  } else {
    EXPECT_EQ(job.pages.size(), pages);
    EXPECT_FALSE(job.startFailed) << job.startPair;
  }
  // A notice a read hands over once, and that page's StopScan succeeds with the pair still
  // set; one met only by StopScan makes it answer 0.
  const Pair readNotice = atStop ? kNone : c.notice;
  for (size_t i = 0; i < job.pages.size(); ++i) {
    const bool noticed = i == c.noticePage && c.notice != kNone;
    EXPECT_EQ(job.pages[i].notice, noticed ? readNotice : kNone) << "page " << i;
    EXPECT_EQ(job.pages[i].notices, noticed && !atStop ? 1u : 0u) << "page " << i;
    if (noticed) {
      EXPECT_EQ(job.stops[i], atStop ? 0 : 1) << "page " << i;
      EXPECT_EQ(job.stopPairs[i], c.notice) << "page " << i;
    } else if (i + 1 < job.stops.size() || (c.readFailure == kNone && c.stopFailure == kNone)) {
      EXPECT_EQ(job.stops[i], 1) << "page " << i;
    }
  }
  CheckDeviceFree();
  EXPECT_EQ(terminateDriver(), 1);
  started_ = false;
}

INSTANTIATE_TEST_SUITE_P(EveryDeviceFault, HostFaultRow, ::testing::ValuesIn(RowsToRun()),
                         [](const auto& info) { return CaseName(kDeviceFaults[info.param].what); });

// DoCancel before a job does nothing; during the second page it ends the job after the current
// block (that page is whole or reports the cancel); after a job it does nothing to the next.
TEST_F(HostFault, CancelBeforeDuringAndAfterAJob) {
  Start(kFeeder);
  doCancel();
  Job job = RunJob(kRequest, 3);
  CheckPages(job, 3);

  Start(kFeeder);
  bool cancelled = false;
  job = RunJob(kRequest, 2, [&](uint32_t page, uint64_t delivered) {
    if (page == 1 && delivered > 1000000 && !cancelled) {
      doCancel();
      cancelled = true;
    }
  });
  ASSERT_TRUE(cancelled);
  ASSERT_EQ(job.pages.size(), 2u);
  CheckPages(job, 1);
  const Side& second = job.pages[1];
  if (second.failed) {
    EXPECT_EQ(second.failure, (Pair{159, 2010}));
  } else {
    CheckSide(kRequest, 1, 0, second, kSheetLines);
  }
  CheckDeviceFree();

  Start(kFeeder);
  Request first = kRequest;
  first.pagesThisJob = 1;
  job = RunJob(first, 1);
  CheckPages(job, 1);
  doCancel();
  const Job next = RunJob(kRequest, 2);
  ASSERT_EQ(next.pages.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) CheckSide(kRequest, i + 1, 0, next.pages[i], kSheetLines);
}

// TerminateDriver in the middle of a page stops the job and frees the device; the driver
// starts again and the device answers.
TEST_F(HostFault, TerminateDriverDuringAJob) {
  Start(kFeeder);
  ScanParameter p = kRequest.Record();
  ASSERT_EQ(setScanParameter(&p), 1);
  ASSERT_EQ(startScan(), 1);
  const Side half = ReadSide(2000000, Padding(kRequest));
  EXPECT_FALSE(half.failed);
  EXPECT_EQ(terminateDriver(), 1);
  started_ = false;
  ASSERT_EQ(initializeDriver(), 1);
  started_ = true;
  ASSERT_EQ(initializeScanner(), 1) << LastStatus();
  CheckDeviceFree();
}

// A second host process that set up the scanner before the job wants it during the job: its
// command exports wait out the device lock and fail with Driver Busy; the job goes on unharmed.
TEST_F(HostFault, ASecondHostDuringAJobIsBusyAndTheJobGoesOn) {
  Start(kFeeder);
  const std::string ready = TestFile("second.ready"), go = TestFile("second.go");
  plat::RemoveFile(ready);
  plat::RemoveFile(go);
  plat::ChildProcess child;
  ASSERT_TRUE(plat::SpawnProcess(plat::CurrentProgramPath(), {"--second-host", ready, go}, &child));
  for (int i = 0; i < 120000 && !plat::FileExists(ready); ++i) plat::SleepMs(1);
  ASSERT_TRUE(plat::FileExists(ready));
  int childExit = -1;
  const Job job = RunJob(kRequest, 3, [&](uint32_t page, uint64_t delivered) {
    if (page != 0 || delivered < 1000000 || childExit != -1) return;
    const char yes = '1';
    plat::AppendToFile(go, &yes, 1);
    childExit = plat::WaitProcess(&child);
  });
  EXPECT_EQ(childExit, 0) << "the second host did not see 150/2000";
  CheckPages(job, 3);
}

// A long batch whose pipes spill into files (the cache limit is below one page) read by a host
// that takes small pieces: every page comes out whole and the files go with the job.
TEST_F(HostFault, ASpilledBatchWithASlowReaderComesOutWhole) {
  Start("sheets 6\nsheet-lines 1000 1000 1000 1000 1000 1000\n");
  BatchScanParameter b{};
  b.dwReferencePageCount = 4;
  b.dwMaximumCacheSize = 4 * 1024 * 1024;
  ASSERT_EQ(setBatchScanParameter(&b), 1) << LastStatus();
  readSize_ = 4096 + 3;
  const Job job = RunJob(kRequest, 6);
  ASSERT_EQ(job.pages.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) CheckSide(kRequest, i, 0, job.pages[i], kSheetLines);
  CheckDeviceFree();
}

}  // namespace

// The second host: the driver up to the scanner, then, once the first host's job runs, a
// command export. Exit 0 when it failed with 150/2000.
int SecondHost(const std::string& ready, const std::string& go) {
  auto lib = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
  if (!lib) return 2;
  auto init = reinterpret_cast<decltype(&InitializeDriver)>(lib->Symbol("InitializeDriver"));
  auto select = reinterpret_cast<decltype(&SelectDevice)>(lib->Symbol("SelectDevice"));
  auto scanner = reinterpret_cast<decltype(&InitializeScanner)>(lib->Symbol("InitializeScanner"));
  auto adf = reinterpret_cast<decltype(&GetADFStatus)>(lib->Symbol("GetADFStatus"));
  auto status = reinterpret_cast<decltype(&GetScannerStatus)>(lib->Symbol("GetScannerStatus"));
  auto detail = reinterpret_cast<decltype(&GetLastStatusCode)>(lib->Symbol("GetLastStatusCode"));
  auto terminate = reinterpret_cast<decltype(&TerminateDriver)>(lib->Symbol("TerminateDriver"));
  if (!init || !select || !scanner || !adf || !status || !detail || !terminate) return 3;
  if (select("") != 1 || init() != 1 || scanner() != 1) return 4;
  const char yes = '1';
  plat::AppendToFile(ready, &yes, 1);
  for (int i = 0; i < 120000 && !plat::FileExists(go); ++i) plat::SleepMs(1);
  uint8_t paper = 0;
  const int32_t ok = adf(&paper);
  uint8_t s = 0;
  int32_t d = 0;
  status(0, 0, 0, &s);
  detail(0, &d);
  terminate();
  std::printf("second host: GetADFStatus %d, status %d/%d\n", ok, s, d);
  return ok == 0 && s == 150 && d == 2000 ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--second-host") == 0) return SecondHost(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
