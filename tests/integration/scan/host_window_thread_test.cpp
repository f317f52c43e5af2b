// A host that reads on a worker thread and hands each progress report to its window thread,
// waiting until that thread is done with it, while the window thread calls the driver: every
// export such a thread may call returns while the read still waits, through the built library
// against the simulated scanner. Each row then checks the page line by line (or its failure
// pair), ends the job and scans a whole page on a new feeder.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host_call_support.h"

namespace {

using namespace hostscan;

// Only to turn a call that never returns into a failure: the callback gives up after this.
constexpr auto kCallBound = std::chrono::seconds(60);

class HostWindowThread : public HostCalls {
 protected:
  using Call = std::function<int32_t(HostWindowThread&)>;
  // A row without a call of its own makes the shared call of its name.
  struct Row {
    const char* name;
    Outcome outcome;
    Call call = {};
  };
  static std::vector<Row> Rows();
  // Between reads the page may have ended already: either answer.
  static int32_t EndOfPageEither(HostWindowThread& h) { return h.getEOPStatus() <= 1 ? 1 : -1; }
};

std::vector<HostWindowThread::Row> HostWindowThread::Rows() {
  return {
      // Status and state.
      {"GetScannerStatus", Outcome::Works},
      {"GetScannerStatusEx", Outcome::Works},
      {"GetLastStatusCode", Outcome::Works},
      {"GetADFStatus", Outcome::Works},
      {"GetEOPStatus", Outcome::Works,
       [](HostWindowThread& h) { return h.getEOPStatus() == 0 ? 1 : -1; }},
      {"GetMicrData", Outcome::Works},
      {"GetBackgroundRaster", Outcome::Works},
      // Settings: a running job keeps its values.
      {"SetScanParameter, the same record", Outcome::Works},
      {"SetGammaTable", Outcome::Works},
      {"SetSpeedMode", Outcome::Works, [](HostWindowThread& h) { return h.setSpeedMode(0), 1; }},
      {"SwitchStrip", Outcome::Works},
      {"TuneScanLength", Outcome::Works},
      {"Send2DConvolutionFilter", Outcome::Works},
      {"SetImprinterParameter", Outcome::Works},
      {"SendUltraSonicConcernArea", Outcome::ParameterError},
      {"DoCancel", Outcome::Cancels},
      // The job: the read's page and job stay its own.
      {"StartScanJob", Outcome::Refused},
      {"StartScan", Outcome::Refused},
      {"StopScan", Outcome::Refused},
      {"EndScanJob", Outcome::Refused},
      {"ReadScanEx2", Outcome::Refused},
      {"ReadScanEx", Outcome::Refused},
      {"ReadScan", Outcome::Refused},
      // Refused as a read before its record is looked at: no failure of the reader's page.
      {"ReadScanEx2, no record", Outcome::Refused,
       [](HostWindowThread& h) { return h.readScanEx2(nullptr); }},
      {"ReadScanEx, no record", Outcome::Refused,
       [](HostWindowThread& h) { return h.readScanEx(nullptr); }},
      {"ReadScan, no buffer", Outcome::Refused,
       [](HostWindowThread& h) { return h.readScan(0, nullptr, 4096); }},
      // The lifecycle: nothing the read uses is cleared or freed under it.
      {"InitializeDriver", Outcome::Refused},
      {"InitializeScanner", Outcome::Refused},
      {"ResetScanner", Outcome::Refused},
      {"SelectDevice", Outcome::Refused},
      {"TerminateDriver", Outcome::Terminates},
  };
}

// The window thread: it makes the row's call when the reader's callback hands it a report,
// and tells the callback when the call has returned.
struct Handover {
  std::mutex m;
  std::condition_variable cv;
  bool asked = false, returned = false, readDone = false;
};

TEST_F(HostWindowThread, EveryExportReturnsWhileTheReadWaitsForIt) {
  const std::vector<Row> rows = Rows();
  for (size_t index = 0; index < rows.size(); ++index) {
    // Under TSan every third row.
    if (!RowRuns("KQ_WINDOW_ROW_STEP", index)) continue;
    const Row& row = rows[index];
    SCOPED_TRACE(row.name);
    const Call call = row.call ? row.call : Call(CallOf(row.name));
    Deadline deadline(row.name, 300);
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_EQ(startScan(), 1) << LastStatus();

    Handover h;
    bool gaveUp = false;
    // The first progress report waits until the window thread's call has returned.
    g_onProgress = [&](uint32_t) {
      std::unique_lock<std::mutex> lock(h.m);
      if (h.asked) return;
      h.asked = true;
      h.cv.notify_all();
      gaveUp = !h.cv.wait_for(lock, kCallBound, [&] { return h.returned; });
    };
    Side side;
    std::thread reader([&] {
      side = ReadWithProgress();
      std::lock_guard<std::mutex> lock(h.m);
      h.readDone = true;
      h.cv.notify_all();
    });

    int32_t ret = -1;
    Pair pair;
    {
      std::unique_lock<std::mutex> lock(h.m);
      h.cv.wait(lock, [&] { return h.asked || h.readDone; });
    }
    const bool asked = h.asked;
    if (asked) {
      ret = call(*this);
      pair = Status();
      std::lock_guard<std::mutex> lock(h.m);
      h.returned = true;
      h.cv.notify_all();
    }
    reader.join();
    g_onProgress = nullptr;
    ASSERT_TRUE(asked) << "the read made no progress report";
    EXPECT_FALSE(gaveUp) << "the call returned only after the read";
    EXPECT_TRUE(side.ended || side.failed) << "the page neither ended nor failed";

    CheckOutcome(row.outcome, ret, pair, side);
    ASSERT_NO_FATAL_FAILURE(ScanAgain(row.outcome == Outcome::Terminates));
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
}

}  // namespace

namespace {

// The simulator's delayed device answers, held by the test: the first one the job's I/O
// thread gets after the hold is armed stays held until the test lets it go (or the bound runs
// out, which the test reports as a hang).
struct DeviceHold {
  std::mutex m;
  std::condition_variable cv;
  bool armed = false, held = false, released = false, timedOut = false;
  std::thread::id hostThreads[2];
};
DeviceHold* g_hold = nullptr;

void ServeDelay(unsigned) {
  DeviceHold& h = *g_hold;
  std::unique_lock<std::mutex> lock(h.m);
  const std::thread::id me = std::this_thread::get_id();
  if (!h.armed || h.held || me == h.hostThreads[0] || me == h.hostThreads[1]) return;
  h.held = true;
  h.cv.notify_all();
  h.timedOut = !h.cv.wait_for(lock, kCallBound, [&] { return h.released; });
}

using SetDelayServerFn = int (*)(void (*)(unsigned));

// The read waits for the device, no callback in between: every state and settings export of
// the table answers while the device holds its answer, and the page then comes out whole.
TEST_F(HostWindowThread, StateExportsReturnWhileTheReadWaitsForTheDevice) {
  const auto setDelayServer =
      reinterpret_cast<SetDelayServerFn>(access_->Symbol("NvUSBSim_SetDelayServer"));
  ASSERT_NE(setDelayServer, nullptr);
  Deadline deadline("the state exports beside a held device", 300);
  // Every device answer is delayed: the server holds the one it is armed for, the rest go on.
  ASSERT_NO_FATAL_FAILURE(
      Start(std::string(kFeeder) + "fault delay fn=GetData n=1 times=4294967295 ms=1\n"));
  DeviceHold hold;
  g_hold = &hold;
  setDelayServer(&ServeDelay);
  struct Restore {
    SetDelayServerFn set;
    ~Restore() {
      set(nullptr);
      g_hold = nullptr;
    }
  } restore{setDelayServer};

  std::vector<Row> rows;
  for (const Row& row : Rows())
    if (row.outcome == Outcome::Works && std::strcmp(row.name, "GetBackgroundRaster") != 0)
      rows.push_back(row);
  std::vector<int32_t> answers(rows.size(), -1);
  std::vector<Pair> pairs(rows.size());
  std::thread caller([&] {
    {
      std::unique_lock<std::mutex> lock(hold.m);
      hold.hostThreads[1] = std::this_thread::get_id();
      hold.armed = true;
      hold.cv.notify_all();
      if (!hold.cv.wait_for(lock, kCallBound, [&] { return hold.held; })) return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      const Call call = rows[i].call ? rows[i].call : Call(CallOf(rows[i].name));
      answers[i] = call(*this);
      pairs[i] = Status();
    }
    std::lock_guard<std::mutex> lock(hold.m);
    hold.released = true;
    hold.cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(hold.m);
    hold.hostThreads[0] = std::this_thread::get_id();
    hold.cv.wait(lock, [&] { return hold.armed; });
  }
  // A job of the one page: its end leaves the other sheets in the feeder.
  ScanParameter p = kPage.Record();
  p.byPagesThisJob = 1;
  const bool started = setScanParameter(&p) == 1 && startScanJob() == 1 && startScan() == 1;
  EXPECT_TRUE(started) << LastStatus();
  Side side;
  if (started) side = ReadSide(uint64_t{kPage.LineBytes()} * kPage.Lines(), Padding(kPage));
  caller.join();
  EXPECT_TRUE(hold.held) << "no device answer was held";
  EXPECT_FALSE(hold.timedOut) << "the exports returned only after the device answered";
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(answers[i], 1) << rows[i].name << ": " << pairs[i];
  CheckSide(kPage, 0, 0, side);
  EXPECT_EQ(stopScan(), 1);
  EXPECT_EQ(endScanJob(), 1);
}

}  // namespace

namespace {

// One device answer held on whichever thread asked for it (the scenario delays only that one),
// until the window thread's calls have returned or the bound runs out.
struct StepHold {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, calling = false, released = false, timedOut = false, jobDone = false;
};
StepHold* g_step = nullptr;

void ServeStep(unsigned) {
  StepHold& h = *g_step;
  std::unique_lock<std::mutex> lock(h.m);
  if (h.held) return;
  h.held = true;
  h.cv.notify_all();
  h.timedOut = !h.cv.wait_for(lock, kCallBound, [&] { return h.released; });
}

// A job export waits for a device step, its own command or one of the job's I/O thread: the
// window thread, let go once the device holds its answer and the host's thread has begun the
// export, calls every state and settings export of the table, and each answers while the device
// still holds its answer. The export then ends its step as it would have.
TEST_F(HostWindowThread, StateExportsReturnWhileAJobExportWaitsForADeviceStep) {
  const auto setDelayServer =
      reinterpret_cast<SetDelayServerFn>(access_->Symbol("NvUSBSim_SetDelayServer"));
  ASSERT_NE(setDelayServer, nullptr);
  enum class Export { StartScan, StopScan, EndScanJob };
  struct Case {
    const char* what;
    const char* fault;  // the one delayed call
    Export during;
  };
  const Case cases[] = {
      {"StartScan, the job start's media check", "op=0x08 n=1", Export::StartScan},
      {"StopScan, the release of sheet 1", "op=0x17 n=1", Export::StopScan},
      {"StopScan, the SCAN of sheet 2", "op=0x1B n=2", Export::StopScan},
      {"StopScan, the media check after sheet 1", "op=0x08 n=2", Export::StopScan},
      {"EndScanJob, the release of sheet 2", "op=0x17 n=2", Export::EndScanJob},
      {"EndScanJob, the reserve of sheet 2", "op=0x16 n=2", Export::EndScanJob},
      {"EndScanJob, the SCAN of sheet 3", "op=0x1B n=3", Export::EndScanJob},
      {"EndScanJob, the release of sheet 3", "op=0x17 n=3", Export::EndScanJob},
  };
  std::vector<Row> rows;
  for (Row row : Rows()) {
    if (row.outcome != Outcome::Works || std::strcmp(row.name, "GetBackgroundRaster") == 0)
      continue;
    if (std::strcmp(row.name, "GetEOPStatus") == 0) row.call = &EndOfPageEither;
    rows.push_back(row);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Deadline deadline(c.what, 300);
    ASSERT_NO_FATAL_FAILURE(
        Start(std::string(kFeeder) + "fault delay fn=SetData " + c.fault + " ms=1\n"));
    StepHold hold;
    g_step = &hold;
    setDelayServer(&ServeStep);
    struct Restore {
      SetDelayServerFn set;
      ~Restore() {
        set(nullptr);
        g_step = nullptr;
      }
    } restore{setDelayServer};

    std::vector<int32_t> answers(rows.size(), -1);
    std::vector<Pair> pairs(rows.size());
    bool let = false;
    std::thread window([&] {
      {
        std::unique_lock<std::mutex> lock(hold.m);
        hold.cv.wait_for(lock, kCallBound,
                         [&] { return (hold.held && hold.calling) || hold.jobDone; });
        let = hold.held && hold.calling && !hold.jobDone;
        if (!let) {
          hold.released = true;
          hold.cv.notify_all();
          return;
        }
      }
      for (size_t i = 0; i < rows.size(); ++i) {
        const Call call = rows[i].call ? rows[i].call : Call(CallOf(rows[i].name));
        answers[i] = call(*this);
        pairs[i] = Status();
      }
      std::lock_guard<std::mutex> lock(hold.m);
      hold.released = true;
      hold.cv.notify_all();
    });
    auto calling = [&] {
      std::lock_guard<std::mutex> lock(hold.m);
      hold.calling = true;
      hold.cv.notify_all();
    };
    ScanParameter p = kPage.Record();
    EXPECT_EQ(setScanParameter(&p), 1) << LastStatus();
    EXPECT_EQ(startScanJob(), 1);
    if (c.during == Export::StartScan) calling();
    const bool started = startScan() == 1;
    EXPECT_TRUE(started) << LastStatus();
    Side side;
    if (started) side = ReadSide(uint64_t{kPage.LineBytes()} * kPage.Lines(), Padding(kPage));
    if (c.during == Export::StopScan) calling();
    EXPECT_EQ(stopScan(), 1) << Status();
    if (c.during == Export::EndScanJob) calling();
    const int32_t ended = endScanJob();
    const Pair endPair = Status();
    {
      // A step that was never held lets the window thread go without its calls.
      std::lock_guard<std::mutex> lock(hold.m);
      hold.jobDone = true;
      hold.cv.notify_all();
    }
    window.join();
    EXPECT_TRUE(let) << "no device answer was held";
    EXPECT_FALSE(hold.timedOut) << "the exports returned only after the device answered";
    for (size_t i = 0; i < rows.size(); ++i)
      EXPECT_EQ(answers[i], 1) << rows[i].name << ": " << pairs[i];
    CheckSide(kPage, 0, 0, side);
    // Sheet 2 was fed when the job ended: its end may say it was thrown away.
    if (ended != 1) EXPECT_EQ(endPair, kAborted);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
}

}  // namespace
