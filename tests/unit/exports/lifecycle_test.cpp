/*
 * Drives the lifecycle exports straight through the driver's process-wide globals.
 * InitializeDriver must reset the scan parameters, gamma tables, stored status pairs and
 * calibration flag, and create the background event, mutex and driver lock. TerminateDriver must
 * end a running job first and free imprinter buffers and concern areas. InitializeScanner must
 * fail, changing nothing, when busy or with no scanner, and the status exports must report the
 * stored pairs. Because the globals outlive each test, every test starts with InitializeDriver and
 * ends with TerminateDriver.
 */
#include <gtest/gtest.h>

#include "core/driver_state.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"

namespace {

TEST(Lifecycle, InitializeDriverPreparesState) {
  // These values are made dirty first so that the reset below is visible.
  AP.ScanParameter[5] = 7;
  g_GammaTables[3][10] = 0;
  StoreLastStatus(1, 2);
  StoreLastMessage(3, 4);
  g_CalibrationDone = 1;
  ASSERT_EQ(InitializeDriver(), 1);
  EXPECT_EQ(AP.ScanParameter[5], 0);
  // All 8 tables must become identity ramps, with entry i equal to i.
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(g_GammaTables[t][i], i);
  EXPECT_EQ(LastStatusPairs().dwStatus, 0u);
  EXPECT_EQ(LastStatusPairs().dwMessageStatusLong, 0u);
  EXPECT_EQ(g_CalibrationDone, 0u);
  EXPECT_TRUE(IsHandleValid(&g_BackgroundEvent));
  EXPECT_TRUE(IsHandleValid(&g_BackgroundMutex));
  EXPECT_TRUE(g_DriverLock.IsInitialized());

  // A second call creates only what is absent.
  KqHandle event = g_BackgroundEvent;
  EXPECT_EQ(InitializeDriver(), 1);
  EXPECT_EQ(g_BackgroundEvent, event);

  EXPECT_EQ(TerminateDriver(), 1);
  EXPECT_FALSE(IsHandleValid(&g_BackgroundEvent));
  EXPECT_FALSE(g_DriverLock.IsInitialized());
  EXPECT_EQ(TerminateDriver(), 1);  // frees only what exists
}

TEST(Lifecycle, TerminateFreesImprinterBuffersAndConcernAreas) {
  ASSERT_EQ(InitializeDriver(), 1);
  g_ImprinterData[1].data = new uint8_t[10];
  g_ImprinterData[1].length = 10;
  g_ImprinterDataShort.data = new uint8_t[4];
  g_ImprinterDataShort.length = 4;
  g_ConcernAreaCount = 2;
  // The second slot is null, so freeing must skip null entries.
  g_ConcernAreaTable = new uint8_t*[2]{new uint8_t[8], nullptr};
  g_ImprinterSettings[0] = 9;
  EXPECT_EQ(TerminateDriver(), 1);
  EXPECT_EQ(g_ImprinterData[1].data, nullptr);
  EXPECT_EQ(g_ImprinterData[1].length, 0u);
  EXPECT_EQ(g_ImprinterDataShort.length, 0u);
  EXPECT_EQ(g_ConcernAreaTable, nullptr);
  EXPECT_EQ(g_ImprinterSettings[0], 0);
}

int g_jobEnded = 0;

TEST(Lifecycle, TerminateEndsARunningJobFirst) {
  ASSERT_EQ(InitializeDriver(), 1);
  g_jobEnded = 0;
  // The hook clears itself, so the count shows it ran exactly once.
  g_pfnEndRunningJob = [] {
    // Still there while the job ends.
    EXPECT_TRUE(g_DriverLock.IsInitialized());
    ++g_jobEnded;
    g_pfnEndRunningJob = nullptr;
  };
  EXPECT_EQ(TerminateDriver(), 1);
  EXPECT_EQ(g_jobEnded, 1);
}

TEST(Lifecycle, InitializeScannerDuringAJobFailsBusyAndChangesNothing) {
  ASSERT_EQ(InitializeDriver(), 1);
  g_pfnEndRunningJob = [] { g_pfnEndRunningJob = nullptr; };
  // Busy is stored as the message pair 150/2000, the failure pair stays 0, and no device list is
  // built.
  EXPECT_EQ(InitializeScanner(), 0);
  // Told as the last message: the running job's pages do not fail by it.
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 0u);
  EXPECT_EQ(LastStatusPairs().dwMessageStatus, 150u);
  EXPECT_EQ(LastStatusPairs().dwMessageStatusLong, 2000u);
  EXPECT_EQ(g_pDeviceList, nullptr);
  EXPECT_EQ(TerminateDriver(), 1);
}

TEST(Lifecycle, InitializeScannerWithoutScannerFailsAfterThreeAttempts) {
  ASSERT_EQ(InitializeDriver(), 1);
  // Both calls fail alike with 129/2019, leaving the retry count at 0 and no I/O object.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(InitializeScanner(), 0);
    EXPECT_EQ(LastStatusPairs().dwStatus, 129u);
    EXPECT_EQ(LastStatusPairs().dwStatusLong, 2019u);
    EXPECT_EQ(g_InitRetryCount, 0u);
    EXPECT_EQ(g_pIoObject, nullptr);
  }
  EXPECT_EQ(TerminateDriver(), 1);
  EXPECT_EQ(g_pDeviceList, nullptr);
}

TEST(Lifecycle, StatusExportsReportStoredPairs) {
  ASSERT_EQ(InitializeDriver(), 1);
  struct Case {
    StatusPairs pairs;
    uint8_t shortReported;
    int32_t longReported;
  } cases[] = {
      {{0, 0, 0, 0}, 0, 0},
      {{105, 2015, 187, 3101}, 105, 2015},
      {{0, 0, 187, 3101}, 187, 3101},  // no failure: the last notice
      {{0x1FA, 2023, 0, 0}, 0xFA, 2023},  // only the low byte of a short code
  };
  // Failure pair 105/2015 wins over the notice. A short code of 0x1FA is reported as its low byte,
  // 0xFA.
  for (const auto& c : cases) {
    StoreLastStatus(c.pairs.dwStatus, c.pairs.dwStatusLong);
    StoreLastMessage(c.pairs.dwMessageStatus, c.pairs.dwMessageStatusLong);
    // The sentinels show that each export actually wrote its output.
    uint8_t s = 0xEE;
    int32_t l = -1, last = -1;
    EXPECT_EQ(GetScannerStatus(0, 0, 0, &s), 1);
    EXPECT_EQ(GetScannerStatusEx(0, 0, 0, &l), 1);
    EXPECT_EQ(GetLastStatusCode(0, &last), 1);
    EXPECT_EQ(s, c.shortReported);
    EXPECT_EQ(l, c.longReported);
    EXPECT_EQ(last, c.longReported);
  }
  EXPECT_EQ(TerminateDriver(), 1);
}

}  // namespace
