// ResetScanner from a host's window thread while the reader's progress callback waits for that
// thread, with the driver's lifecycle gate held meanwhile by another thread for as long as the
// test wants. The driver is linked into this program: the test holds the gate itself and
// watches the job's abort request, which no export shows. The page must come out whole.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/driver_state.h"
#include "exports/export_frame.h"
#include "host_call_support.h"

namespace {

using namespace hostscan;

// Only to turn a wait that never ends into a failure.
constexpr auto kBound = std::chrono::seconds(60);

// The host's calls bound to the driver in this program, the simulator loaded by name as the
// driver loads it.
class ResetBesideRead : public HostCalls {
 protected:
  void SetUp() override {
    access_ = plat::DynamicLibrary::Load(KQ_ACCESS_FILE_NAME);
    ASSERT_NE(access_, nullptr);
    load_ = reinterpret_cast<LoadScenarioFn>(access_->Symbol("NvUSBSim_LoadScenario"));
    ASSERT_NE(load_, nullptr);
    initializeDriver = &InitializeDriver;
    terminateDriver = &TerminateDriver;
    initializeScanner = &InitializeScanner;
    selectDevice = &SelectDevice;
    setScanParameter = &SetScanParameter;
    setSpeedMode = &SetSpeedMode;
    startScanJob = &StartScanJob;
    startScan = &StartScan;
    readScanEx2 = &ReadScanEx2;
    stopScan = &StopScan;
    endScanJob = &EndScanJob;
    getEOPStatus = &GetEOPStatus;
    getLastStatusCode = &GetLastStatusCode;
    getScannerStatus = &GetScannerStatus;
    doCancel = &DoCancel;
    setBatchScanParameter = &SetBatchScanParameter;
    getADFStatus = &GetADFStatus;
    resetScanner = &ResetScanner;
  }
};

// A thread of the host inside an export that holds the gate shared until it is let go.
class GateHolder {
 public:
  GateHolder()
      : thread_([this] {
          GateShared gate;
          std::unique_lock<std::mutex> lock(m_);
          held_ = true;
          cv_.notify_all();
          cv_.wait_for(lock, kBound, [&] { return released_; });
        }) {}
  ~GateHolder() {
    Release();
    thread_.join();
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, kBound, [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, released_ = false;
  std::thread thread_;
};

TEST_F(ResetBesideRead, RefusedAtOnceWhileAnotherThreadHoldsTheGate) {
  ASSERT_NO_FATAL_FAILURE(Begin());
  ASSERT_EQ(startScan(), 1) << LastStatus();

  std::mutex m;
  std::condition_variable cv;
  bool asked = false, answered = false, readDone = false, gaveUp = false;
  // The first progress report waits until the window thread's ResetScanner has returned.
  g_onProgress = [&](uint32_t) {
    std::unique_lock<std::mutex> lock(m);
    if (asked) return;
    asked = true;
    cv.notify_all();
    gaveUp = !cv.wait_for(lock, kBound, [&] { return answered; });
  };
  Side side;
  std::thread reader([&] {
    side = ReadWithProgress();
    std::lock_guard<std::mutex> lock(m);
    readDone = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return asked || readDone; });
  }
  ASSERT_TRUE(asked) << "the read made no progress report";

  int32_t ret = -1;
  Pair pair;
  bool abortRaised = false;
  {
    GateHolder holder;
    ASSERT_TRUE(holder.WaitHeld());
    auto reset = std::async(std::launch::async, [&] {
      const int32_t r = resetScanner();
      pair = Status();
      return r;
    });
    // A refusal answers at once; a call that waits for the gate has raised the abort request.
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (reset.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < until) {
      if (JobAbortRequested()) abortRaised = true;
      if (abortRaised) break;
    }
    EXPECT_FALSE(abortRaised) << "the job's abort request was raised by a call to be refused";
    holder.Release();
    ret = reset.get();
  }
  {
    std::lock_guard<std::mutex> lock(m);
    answered = true;
    cv.notify_all();
  }
  reader.join();
  g_onProgress = nullptr;
  EXPECT_FALSE(gaveUp) << "ResetScanner returned only after the read";
  CheckOutcome(Outcome::Refused, ret, pair, side);
  // The page ends as it began, and the driver goes on scanning.
  EXPECT_EQ(stopScan(), 1) << Status();
  ASSERT_NO_FATAL_FAILURE(ScanAgain());
}

}  // namespace
