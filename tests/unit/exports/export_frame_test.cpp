#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/driver_state.h"
#include "exports/export_frame.h"
#include "fake_transport.h"
#include "job/job.h"
#include "job/pipe.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "rm305xt/rm305xt.h"

namespace {

class ExportFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = plat::GetEnv("KQ_TEST_TMP");
    if (dir.empty()) dir = "/tmp/kq-frame-test";
    setenv("KQDRV_LOCK_DIR", dir.c_str(), 1);
    ClearLastStatus();
    ClearLastMessage();
  }
  void TearDown() override { g_pIoObject = nullptr; }
};

TEST_F(ExportFrameTest, NoCurrentScannerFailsWith2019AndRunsNothing) {
  g_pIoObject = nullptr;
  bool ran = false;
  int32_t ret = RunDeviceExport("LampOn", "<= LampOn ret=%d", [&](IoObject&) {
    ran = true;
    return 1;
  });
  EXPECT_EQ(ret, 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(LastStatusPairs().dwStatus, 129u);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 2019u);
}

TEST_F(ExportFrameTest, FailurePathsStoreTheirPairAndReleaseTheLock) {
  struct Case {
    const char* what;
    int kind;  // 0 success, 1 command failure, 2 direct pair, 3 allocation, 4 other exception
    int32_t ret;
    uint32_t shortCode, longCode;
  } cases[] = {
      {"success", 0, 1, 0, 0},
      {"command failure", 1, 0, 103, 3305},
      {"direct pair", 2, 0, 151, 2005},
      {"allocation", 3, 0, 152, 2006},
      {"unknown exception", 4, 0, 123, 2999},
  };
  FakeTransport io("frame-test-lock");
  g_pIoObject = &io;
  for (const auto& c : cases) {
    ClearLastStatus();
    io.lockEnds = 0;
    int32_t ret = RunDeviceExport("Op", "<= Op ret = %d", [&](IoObject& t) -> int32_t {
      switch (c.kind) {
        case 1:
          t.SetLongStatus(3305);
          RaiseCommandFailure();
        case 2:
          RaiseStatus(151, 2005);
        case 3:
          throw std::bad_alloc();
        case 4:
          throw 42;
      }
      return 1;
    });
    EXPECT_EQ(ret, c.ret) << c.what;
    EXPECT_EQ(LastStatusPairs().dwStatus, c.shortCode) << c.what;
    EXPECT_EQ(LastStatusPairs().dwStatusLong, c.longCode) << c.what;
    EXPECT_EQ(io.lockEnds, 1) << c.what;
    // The lock is free again: another hold succeeds at once.
    IoLockHold hold;
    EXPECT_TRUE(io.IoLockStart(&hold)) << c.what;
    io.IoLockEnd(&hold);
  }
}

TEST_F(ExportFrameTest, FailedLockGives150And2000AndReleasesNothing) {
  FakeTransport io;  // no device lock: IoLockStart fails as after a time-out
  g_pIoObject = &io;
  bool ran = false;
  int32_t ret = RunDeviceExport("Op", "<= Op ret = %d", [&](IoObject&) {
    ran = true;
    return 1;
  });
  EXPECT_EQ(ret, 0);
  EXPECT_FALSE(ran);
  EXPECT_EQ(LastStatusPairs().dwStatus, 150u);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 2000u);
  EXPECT_EQ(io.lockEnds, 1);
}

TEST_F(ExportFrameTest, SuccessKeepsAnEarlierFailurePair) {
  FakeTransport io("frame-test-lock2");
  g_pIoObject = &io;
  StoreLastStatus(105, 2015);
  EXPECT_EQ(RunDeviceExport("Op", "<= Op ret = %d", [](IoObject&) { return 1; }), 1);
  EXPECT_EQ(LastStatusPairs().dwStatus, 105u);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 2015u);
}

// A job export waiting for the device (a read for its data in a pipe, a job start for a
// command's answer) parks its job hold: a state export (JobStateHold) comes in and answers, a
// job export (JobHold) waits for it, and the waiting export, its answer come, takes its hold
// back at its depth only once the state export has returned.
TEST_F(ExportFrameTest, AJobExportWaitingForTheDeviceLetsTheStateExportsInAndNoJobExport) {
  constexpr auto kBound = std::chrono::seconds(60);
  for (const bool pipeWait : {true, false}) {
    SCOPED_TRACE(pipeWait ? "a pipe read" : "a device command");
    Pipe pipe(0, 0);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> order;
    bool exportHolds = false, stateIn = false, stateGo = false, answered = false;
    auto note = [&](const char* what) {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(what);
      cv.notify_all();
    };
    std::thread waiting([&] {
      JobHold outer;  // an export calling another: the hold twice
      JobHold inner;
      {
        std::lock_guard<std::mutex> lock(m);
        exportHolds = true;
        cv.notify_all();
      }
      if (pipeWait) {
        uint8_t data[4] = {};
        pipe.Read(sizeof data, data);
      } else {
        DeviceWaitScope wait;
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, kBound, [&] { return answered; });
      }
      note("answered");
    });
    {
      // From here the state export gets in only through the parked hold.
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return exportHolds; });
    }
    std::thread state([&] {
      JobStateHold hold;
      note("state in");
      std::unique_lock<std::mutex> lock(m);
      stateIn = true;
      cv.notify_all();
      cv.wait_for(lock, kBound, [&] { return stateGo; });
      order.push_back("state out");
    });
    bool parkedSeen = false;
    {
      std::unique_lock<std::mutex> lock(m);
      parkedSeen = cv.wait_for(lock, kBound, [&] { return stateIn; });
    }
    EXPECT_TRUE(parkedSeen) << "the state export waited for the device";
    std::thread job([&] {
      JobHold hold;
      note("job");
    });
    // The answer comes while the state export still holds: the export waits for it.
    if (pipeWait) {
      const uint8_t data[4] = {1, 2, 3, 4};
      ASSERT_TRUE(pipe.Write(sizeof data, data));
    }
    {
      std::lock_guard<std::mutex> lock(m);
      answered = true;
      cv.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(m);
      stateGo = true;
      cv.notify_all();
    }
    state.join();
    waiting.join();
    job.join();
    // Both depths given back: the hold is free again.
    std::thread after([] { JobHold hold; });
    after.join();
    const std::vector<std::string> want = {"state in", "state out", "answered", "job"};
    EXPECT_EQ(order, want);
  }
}

// The progress callback has no context: the running test's hook.
std::function<void(uint32_t)> g_report;
void Report(uint32_t delivered) { g_report(delivered); }

// A read comes to its progress callback while a ResetScanner of another thread, no read waiting
// beside it when it chose, has raised the job's abort request and waits for the read's share of
// the gate: that choice holds. The reset is not refused afterwards (its request has been seen
// by the job already), and the read leaves the report out rather than wait beside it.
TEST_F(ExportFrameTest, AResetThatRaisedItsAbortRequestIsNotRefusedByALaterCallback) {
  ASSERT_EQ(InitializeDriver(), 1);
  constexpr auto kBound = std::chrono::seconds(60);
  std::mutex m;
  std::condition_variable cv;
  bool reading = false, resetReturned = false, reported = false, raised = false;
  g_report = [&](uint32_t) {
    // Only the old order comes here: the reset returns meanwhile, refused beside the callback.
    std::unique_lock<std::mutex> lock(m);
    reported = true;
    cv.wait_for(lock, kBound, [&] { return resetReturned; });
  };
  std::thread reader([&] {
    JobHold hold;  // a read's hold, and its share of the gate
    {
      std::lock_guard<std::mutex> lock(m);
      reading = true;
      cv.notify_all();
    }
    // The reset has chosen and waits for the gate (bounded: a reset that never raises fails).
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!(raised = JobAbortRequested()) && std::chrono::steady_clock::now() < until)
      plat::SleepMs(1);
    RunHostProgress(&Report, 1);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return reading; });
  }
  const int32_t ret = ResetScanner();
  const StatusPairs pair = LastStatusPairs();
  {
    std::lock_guard<std::mutex> lock(m);
    resetReturned = true;
    cv.notify_all();
  }
  reader.join();
  g_report = nullptr;
  EXPECT_TRUE(raised) << "the reset never raised the abort request";
  EXPECT_FALSE(reported) << "the read waited in its callback beside the reset";
  // Not refused: the reset ran, and its InitializeScanner finds no scanner here.
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(pair.dwStatus, 129u);
  EXPECT_EQ(pair.dwStatusLong, 2019u);
  EXPECT_FALSE(JobAbortRequested());
  TerminateDriver();
}

}  // namespace
