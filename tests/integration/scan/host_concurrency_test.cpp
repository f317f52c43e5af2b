// Host threads around one scan through the built library: a scan thread reads three duplex
// sheets while other threads shut the driver down, reset it, cancel and poll it at moments a
// seed chooses. Every run ends with each call answered (1, or 0 with a proper pair), every page
// that came out whole right to the byte, a cut page a true prefix of its side, and nothing held:
// the device answers at once and a new driver start scans.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "host_scan_support.h"
#include "platform/sync.h"

namespace {

using namespace hostscan;

// Small pages, so that many runs fit: 600 pixels by 100 lines a side.
const Request kDuplex{"300 dpi colour duplex", 4, 24, 4, 300, 0, 0, 600, 100};
const Request kContinuous{"300 dpi colour continuous", 4, 24, 1, 300, 0, 0, 600, 100,
                          Binary::None, 0x2000};
// Sheets no longer than the rear needs: the device sends only what a sheet has.
const char* const kFeeder = "sheets 3\nsheet-lines 300 300 300\n";
constexpr uint32_t kSheets = 3;

enum class Action { None, Terminate, Reset, Cancel, CancelThenTerminate };
const char* Name(Action a) {
  switch (a) {
    case Action::None: return "none";
    case Action::Terminate: return "TerminateDriver";
    case Action::Reset: return "ResetScanner";
    case Action::Cancel: return "DoCancel";
    case Action::CancelThenTerminate: return "DoCancel, then TerminateDriver";
  }
  return "?";
}

// What a seed makes of a run.
struct Schedule {
  uint32_t seed;
  Action action;
  bool continuous;    // the scan runs in continuous mode
  uint64_t atBytes;   // the action comes once the scan thread has read this much
  bool poller;        // a thread polls the paper and status exports all along
  uint32_t pollGapMs;
};

Schedule Draw(uint32_t seed) {
  std::mt19937 g(seed);
  Schedule s{seed, Action::None, false, 0, false, 0};
  s.action = static_cast<Action>(g() % 5);
  s.continuous = g() % 5 == 0 && s.action != Action::Reset;
  const uint64_t side = uint64_t{kDuplex.LineBytes()} * kDuplex.Lines();
  s.atBytes = g() % (2 * kSheets * side + side / 2);
  s.poller = s.action == Action::None || g() % 2 == 0;
  s.pollGapMs = g() % 3;
  return s;
}

std::string Describe(const Schedule& s) {
  return "seed " + std::to_string(s.seed) + ": " + Name(s.action) + " after " +
         std::to_string(s.atBytes) + " bytes" + (s.continuous ? ", continuous" : "") +
         (s.poller ? ", with a poller every " + std::to_string(s.pollGapMs) + " ms" : "");
}

// A failure the host can act on: a short code and a detail code.
bool Proper(const Pair& p) { return p.status != 0 && p.detail != 0; }

class HostConcurrency : public HostScan {
 protected:
  void SetUp() override {
    HostScan::SetUp();
    Bind(resetScanner, "ResetScanner");
    Bind(tuneScanLength, "TuneScanLength");
    Bind(setGammaTable, "SetGammaTable");
  }


  const std::vector<uint8_t>& Want(uint32_t sheet, uint32_t side) {
    auto& slot = models_[{sheet, side}];
    if (slot.empty()) slot = Model(kDuplex, sheet, side, 1u << 30);
    return slot;
  }

  // The scan thread's job in page mode: up to six pages, ending at the first failed call.
  struct Page {
    Side side;
    int32_t stop = 1;
    Pair stopPair;
    bool stopPairTrusted = true;  // no lifecycle call ran while it was taken
    bool afterAction = false;     // begun after the action had started
  };
  struct ScanResult {
    std::vector<Page> pages;
    bool startFailed = false;
    Pair startPair;
    bool startPairTrusted = true;
  };

  // True while no lifecycle call ran since epoch was read: a pair read now is the call's own.
  bool Quiet(uint32_t epoch) const { return epoch_.load() == epoch && epoch % 2 == 0; }

  ScanResult ScanPages() {
    ScanResult out;
    ScanParameter p = kDuplex.Record();
    if (setScanParameter(&p) != 1 || startScanJob() != 1) {
      out.startFailed = true;
      return out;
    }
    const uint64_t sideBytes = uint64_t{kDuplex.LineBytes()} * kDuplex.Lines();
    for (uint32_t page = 0; page < 2 * kSheets; ++page) {
      const bool after = actionStarted_.load();
      uint32_t epoch = epoch_.load();
      if (startScan() != 1) {
        out.startFailed = true;
        out.startPair = Status();
        out.startPairTrusted = Quiet(epoch);
        break;
      }
      Page pg;
      pg.afterAction = after;
      pg.side = ReadSide(sideBytes, Padding(kDuplex),
                         [&](uint64_t delivered) { Progress(readBefore_ + delivered); });
      readBefore_ += pg.side.image.size();
      Progress(readBefore_);
      epoch = epoch_.load();
      pg.stop = stopScan();
      pg.stopPair = Status();
      pg.stopPairTrusted = Quiet(epoch);
      out.pages.push_back(std::move(pg));
      if (out.pages.back().side.failed || out.pages.back().stop != 1) break;
    }
    const int32_t end = endScanJob();
    EXPECT_TRUE(end == 1 || end == 0);
    return out;
  }

  // Continuous mode: the sheets come as one stream; only the calls' answers are checked.
  void ScanContinuous() {
    ScanParameter p = kContinuous.Record();
    if (setScanParameter(&p) != 1 || startScanJob() != 1) return;
    const uint32_t epoch = epoch_.load();
    if (startScan() != 1) {
      const Pair pair = Status();
      if (Quiet(epoch)) EXPECT_TRUE(Proper(pair)) << pair;
      return;
    }
    std::vector<uint8_t> buffer(readSize_);
    for (int call = 0; call < 2000; ++call) {
      IOStatus2 s{};
      s.dwSize = sizeof s;
      s.pBuffer = buffer.data();
      s.dwBufferSize = static_cast<uint32_t>(buffer.size());
      const uint32_t before = epoch_.load();
      const int32_t ok = readScanEx2(&s);
      readBefore_ += s.dwReturnsize;
      Progress(readBefore_);
      if (ok != 1) {
        const Pair pair = Status();
        if (Quiet(before)) EXPECT_TRUE(Proper(pair)) << "continuous read " << call << ": " << pair;
        break;
      }
      // The batch is over: the feeder ran out and the call said so.
      if ((s.bStatus[0] & 0x82) == 0x82 && !(s.bStatus[0] & 0x01)) break;
    }
    stopScan();
    endScanJob();
  }

  void Poll(const Schedule& s, std::mt19937& g) {
    while (!scanDone_.load()) {
      int32_t r = 1;
      switch (g() % 7) {
        case 0: {
          uint8_t paper = 0;
          r = getADFStatus(&paper);
          break;
        }
        case 1: {
          int32_t code = 0;
          r = getLastStatusCode(0, &code);
          break;
        }
        case 2: {
          uint8_t code = 0;
          r = getScannerStatus(0, 0, 0, &code);
          break;
        }
        case 3:
          r = getEOPStatus();
          break;
        // The settings for the next jobs, stored while jobs start and end: the values they
        // have already, so that every page stays as the models say.
        case 4:
          setSpeedMode(1);
          break;
        case 5: {
          // The identity the front and rear colour tables keep in these jobs.
          uint8_t identity[256];
          for (int i = 0; i < 256; ++i) identity[i] = static_cast<uint8_t>(i);
          r = setGammaTable(identity, 0, 256);
          break;
        }
        default:
          r = tuneScanLength(0, 0, 0);
          break;
      }
      EXPECT_TRUE(r == 0 || r == 1);
      if (s.pollGapMs) plat::SleepMs(s.pollGapMs);
      else std::this_thread::yield();
    }
  }

  // The scan thread has read this much: the actor may go.
  void Progress(uint64_t bytes) {
    {
      std::lock_guard<std::mutex> lock(progressLock_);
      delivered_ = bytes;
    }
    progress_.notify_all();
  }
  void ScanEnded() {
    {
      std::lock_guard<std::mutex> lock(progressLock_);
      scanDone_ = true;
    }
    progress_.notify_all();
  }

  void Act(const Schedule& s) {
    {
      std::unique_lock<std::mutex> lock(progressLock_);
      progress_.wait(lock, [&] { return scanDone_.load() || delivered_ >= s.atBytes; });
    }
    if (s.action == Action::None) return;
    actionStarted_.store(true);
    if (s.action == Action::Cancel || s.action == Action::CancelThenTerminate) doCancel();
    if (s.action == Action::Cancel) return;
    ++epoch_;
    const int32_t r = s.action == Action::Reset ? resetScanner() : terminateDriver();
    ++epoch_;
    EXPECT_EQ(r, 1) << Name(s.action);
    terminated_ = s.action != Action::Reset;
  }

  // Each page: one that came out whole is exactly its side (a later sheet's only when it
  // began after the action, which may have started a new job on the paper left); a failed one
  // reports a proper pair and delivered a true prefix.
  void CheckPages(const Schedule& s, const ScanResult& r) {
    for (size_t i = 0; i < r.pages.size(); ++i) {
      const Page& pg = r.pages[i];
      SCOPED_TRACE("page " + std::to_string(i));
      const uint32_t side = static_cast<uint32_t>(i % 2), sheet = static_cast<uint32_t>(i / 2);
      const uint32_t last = pg.afterAction ? kSheets - 1 : sheet;
      bool matched = false;
      for (uint32_t candidate = sheet; candidate <= last && !matched; ++candidate) {
        const std::vector<uint8_t>& want = Want(candidate, side);
        const std::vector<uint8_t>& got = pg.side.image;
        if (pg.side.failed || !pg.side.ended)
          matched = got.size() <= want.size() && std::equal(got.begin(), got.end(), want.begin());
        else
          matched = got == want && pg.side.paddingOk;
      }
      EXPECT_TRUE(matched) << (pg.side.failed ? "a cut page is not a prefix of its side"
                                              : "a page with no failure is not its side")
                           << " (" << pg.side.image.size() << " bytes)";
      if (!pg.side.failed) EXPECT_TRUE(pg.side.ended) << "the page never ended";
      if (pg.side.failed && Proper(pg.side.failure) == false)
        EXPECT_NE(s.action, Action::None) << "failed with " << pg.side.failure;
      if (pg.stop != 1 && pg.stopPairTrusted) EXPECT_TRUE(Proper(pg.stopPair)) << pg.stopPair;
      // With nothing done to the job, every page is whole.
      if (s.action == Action::None) {
        EXPECT_FALSE(pg.side.failed) << pg.side.failure;
        EXPECT_EQ(pg.stop, 1) << pg.stopPair;
      }
    }
    if (s.action == Action::None) {
      EXPECT_EQ(r.pages.size(), 2u * kSheets);
    }
    if (r.startFailed && r.startPairTrusted) EXPECT_TRUE(Proper(r.startPair)) << r.startPair;
  }

  void RunOnce(const Schedule& s) {
    SCOPED_TRACE(Describe(s));
    Start(kFeeder);
    delivered_ = 0;
    readBefore_ = 0;
    scanDone_ = false;
    actionStarted_ = false;
    terminated_ = false;

    // A run that does not end is a hang: name its seed and stop the program.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) {
        std::fprintf(stderr, "%s: the run did not end\n", Describe(s).c_str());
        std::fflush(stderr);
        std::_Exit(3);
      }
    });

    std::mt19937 g(s.seed ^ 0x9E3779B9u);
    std::thread poller;
    if (s.poller) poller = std::thread([&] { Poll(s, g); });
    std::thread actor([&] { Act(s); });
    ScanResult result;
    if (s.continuous)
      ScanContinuous();
    else
      result = ScanPages();
    ScanEnded();
    actor.join();
    if (poller.joinable()) poller.join();
    {
      std::lock_guard<std::mutex> lock(m);
      finished = true;
    }
    cv.notify_one();
    watchdog.join();

    if (!s.continuous) CheckPages(s, result);
    // Nothing held: after a shut-down the driver starts again; the device answers at once.
    if (terminated_) {
      ASSERT_EQ(initializeDriver(), 1);
      ASSERT_EQ(initializeScanner(), 1) << LastStatus();
    }
    uint8_t paper = 0;
    EXPECT_EQ(getADFStatus(&paper), 1) << "the device is still held: " << LastStatus();
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }

  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> models_;
  std::mutex progressLock_;
  std::condition_variable progress_;
  uint64_t delivered_ = 0;
  uint64_t readBefore_ = 0;
  std::atomic<bool> scanDone_{false}, actionStarted_{false};
  std::atomic<uint32_t> epoch_{0};  // odd while a lifecycle call runs
  bool terminated_ = false;
  decltype(&ResetScanner) resetScanner = nullptr;
  decltype(&TuneScanLength) tuneScanLength = nullptr;
  decltype(&SetGammaTable) setGammaTable = nullptr;
};

// The seeds to run: KQ_CONCURRENCY_SEEDS="first count" replays others (a failing run names its
// seed).
std::pair<uint32_t, uint32_t> SeedRange() {
#ifdef _WIN32
  std::pair<uint32_t, uint32_t> range{1, 50};
#else
  std::pair<uint32_t, uint32_t> range{1, 200};
#endif
  if (const char* v = std::getenv("KQ_CONCURRENCY_SEEDS")) {
    unsigned first = 0, count = 0;
    if (std::sscanf(v, "%u %u", &first, &count) == 2) range = {first, count};
  }
  return range;
}

TEST_F(HostConcurrency, SeededShutdownsCancelsAndPollsAroundAScan) {
  const auto [first, count] = SeedRange();
  for (uint32_t seed = first; seed < first + count; ++seed) {
    RunOnce(Draw(seed));
    if (HasFailure()) {
      std::fprintf(stderr, "replay with KQ_CONCURRENCY_SEEDS=\"%u 1\"\n", seed);
      break;
    }
  }
  // A new start after all that scans the feeder whole.
  Start(kFeeder);
  ScanParameter p = kDuplex.Record();
  ASSERT_EQ(setScanParameter(&p), 1);
  ASSERT_EQ(startScanJob(), 1);
  for (uint32_t page = 0; page < 2 * kSheets; ++page) {
    ASSERT_EQ(startScan(), 1) << LastStatus();
    CheckSide(kDuplex, page / 2, page % 2,
              ReadSide(uint64_t{kDuplex.LineBytes()} * kDuplex.Lines(), Padding(kDuplex)));
    ASSERT_EQ(stopScan(), 1);
  }
  EXPECT_EQ(startScan(), 0) << "the feeder is empty";
  EXPECT_EQ(endScanJob(), 1);
}

// InitializeDriver from another thread while a job runs, after a page's start, after each read
// and between two pages: refused with 150 / 2000, and the job goes on as if it never came. Every
// page is whole, the feeder's end is told, and the host's scan parameter stays: a new job on a
// refilled feeder scans the first sheet again with no SetScanParameter.
TEST_F(HostConcurrency, InitializeDriverOnAnotherThreadDuringAJobIsRefused) {
  const Request r{"300 dpi colour simplex", 4, 24, 1, 300, 0, 0, 600, 100};
  const uint64_t sideBytes = uint64_t{r.LineBytes()} * r.Lines();
  Start(kFeeder);
  auto initializeElsewhere = [&] {
    int32_t ret = -1;
    std::thread([&] { ret = initializeDriver(); }).join();
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(Status(), (Pair{150, 2000}));
  };
  ScanParameter p = r.Record();
  ASSERT_EQ(setScanParameter(&p), 1);
  ASSERT_EQ(startScanJob(), 1);
  for (uint32_t sheet = 0; sheet < kSheets; ++sheet) {
    SCOPED_TRACE("sheet " + std::to_string(sheet));
    ASSERT_EQ(startScan(), 1) << Status();
    initializeElsewhere();
    CheckSide(r, sheet, 0,
              ReadSide(sideBytes, Padding(r), [&](uint64_t) { initializeElsewhere(); }));
    EXPECT_EQ(stopScan(), 1) << Status();
    // After the last page the job is over, and a new start of the driver would be its own.
    if (sheet + 1 < kSheets) initializeElsewhere();
  }
  EXPECT_EQ(startScan(), 0);
  EXPECT_EQ(Status(), (Pair{105, 2015}));
  EXPECT_EQ(endScanJob(), 1);
  ASSERT_EQ(load_(scenarioFile_.c_str()), 1);
  ASSERT_EQ(initializeScanner(), 1) << LastStatus();
  ASSERT_EQ(startScanJob(), 1);
  ASSERT_EQ(startScan(), 1) << Status();
  CheckSide(r, 0, 0, ReadSide(sideBytes, Padding(r)));
  EXPECT_EQ(stopScan(), 1);
  endScanJob();  // it throws the sheets read ahead away
}

// A driver started anew holds no scan parameter (InitializeDriver clears it): a StartScan before
// the host's next SetScanParameter fails with 151 / 2005 and feeds nothing, whether the new start
// came before the job or from another thread between two of its pages, which may end the job
// before the device has fed its later sheets. Never a page of no bytes told whole. Once the
// host has set its record again the feeder's next sheet scans whole.
TEST_F(HostConcurrency, AStartAfterANewDriverStartWantsTheScanParameterAgain) {
  const uint64_t sideBytes = uint64_t{kDuplex.LineBytes()} * kDuplex.Lines();
  struct Case {
    const char* what;
    bool betweenPages;
    bool reset;  // ResetScanner, else TerminateDriver, InitializeDriver and InitializeScanner
  };
  const Case cases[] = {
      {"ResetScanner before the job", false, true},
      {"a new driver start before the job", false, false},
      {"ResetScanner between two pages", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start(kFeeder);
    ScanParameter p = kDuplex.Record();
    ASSERT_EQ(setScanParameter(&p), 1);
    ASSERT_EQ(startScanJob(), 1);
    if (c.betweenPages) {
      ASSERT_EQ(startScan(), 1);
      CheckSide(kDuplex, 0, 0, ReadSide(sideBytes, Padding(kDuplex)));
      ASSERT_EQ(stopScan(), 1) << Status();
    }
    std::thread([&] {
      if (c.reset) {
        EXPECT_EQ(resetScanner(), 1);
      } else {
        EXPECT_EQ(terminateDriver(), 1);
        EXPECT_EQ(initializeDriver(), 1);
        EXPECT_EQ(initializeScanner(), 1);
      }
    }).join();
    EXPECT_EQ(startScan(), 0);
    EXPECT_EQ(Status(), (Pair{151, 2005}));
    const Side none = ReadSide(sideBytes, Padding(kDuplex));
    EXPECT_TRUE(none.image.empty());
    EXPECT_FALSE(none.ended) << "a page of no bytes told whole";
    EXPECT_EQ(stopScan(), 1);
    EXPECT_EQ(endScanJob(), 1);
    if (!c.betweenPages) {
      ASSERT_EQ(setScanParameter(&p), 1);
      ASSERT_EQ(startScanJob(), 1);
      ASSERT_EQ(startScan(), 1) << Status();
      CheckSide(kDuplex, 0, 0, ReadSide(sideBytes, Padding(kDuplex)));
      EXPECT_EQ(stopScan(), 1);
      endScanJob();  // it throws the sheets read ahead away
    }
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
}

}  // namespace
