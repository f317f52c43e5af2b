// The settings exports for the next jobs, without a scanner: what they store and refuse.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/driver_state.h"
#include "core/held_values.h"
#include "core/status.h"
#include "job/background.h"
#include "job/job.h"
#include "job/scan_settings.h"
#include "rm305xt/rm305xt.h"

namespace {

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitializeDriver(), 1);
    APjobWorking = 0;
  }
  void TearDown() override {
    APjobWorking = 0;
    TerminateDriver();
  }
  static std::vector<uint8_t> Table(uint8_t add) {
    std::vector<uint8_t> t(256);
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i + add);
    return t;
  }
};

TEST_F(SettingsTest, GammaTablesFanOutToTheirColoursAndOnlyAChangeMarksThem) {
  const auto t = Table(1);
  g_GammaChanged = g_DeviceGammaDirty = 0;
  ASSERT_EQ(SetGammaTable(t.data(), 1, 256), 1);
  EXPECT_EQ(std::memcmp(g_GammaTables[1], t.data(), 256), 0);
  EXPECT_EQ(std::memcmp(g_GammaTables[5], t.data(), 256), 0);
  EXPECT_EQ(g_GammaTables[2][0], 0);
  EXPECT_EQ(g_GammaChanged, 1);
  EXPECT_EQ(g_DeviceGammaDirty, 1);

  // The rear table alone; then the same table again changes nothing.
  const auto u = Table(2);
  ASSERT_EQ(SetGammaTable(u.data(), 0x11, 256), 1);
  EXPECT_EQ(g_GammaTables[1][0], 1);
  EXPECT_EQ(g_GammaTables[5][0], 2);
  g_GammaChanged = 0;
  ASSERT_EQ(SetGammaTable(u.data(), 0x11, 256), 1);
  EXPECT_EQ(g_GammaChanged, 0);
  // Colour 1 again: only its rear twin differs, which still counts as a change.
  ASSERT_EQ(SetGammaTable(t.data(), 1, 256), 1);
  EXPECT_EQ(g_GammaChanged, 1);

  // Colour 0 writes tables 1-3 and 5-7; a running job keeps its tables.
  const auto v = Table(3);
  ASSERT_EQ(SetGammaTable(v.data(), 0, 256), 1);
  for (int i : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(g_GammaTables[i][0], 3) << i;
  EXPECT_EQ(g_GammaTables[0][0], 0);
  APjobWorking = 1;
  ASSERT_EQ(SetGammaTable(t.data(), 0, 256), 1);
  EXPECT_EQ(g_GammaTables[1][0], 3);

  // 16-bit items keep their high byte: 0x0000, 0x0101, ... give the identity.
  APjobWorking = 0;
  std::vector<uint16_t> items(256);
  for (int i = 0; i < 256; ++i) items[i] = static_cast<uint16_t>(i * 0x101);
  ASSERT_EQ(SetGamma16BitTable(items.data(), 0x12), 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(g_GammaTables[6][i], i);
}

TEST_F(SettingsTest, SetGammaTableDuringAJobLeavesTheLiveTablesToTheJobsThread) {
  // The job's thread rewrites the live tables at every page while the host may call
  // SetGammaTable: the host only compares, with the tables the job started with, and never
  // writes the live ones (the thread sanitizer sees any such write race with the thread).
  const auto start = Table(0), host = Table(9), adjusted = Table(5);
  ASSERT_EQ(SetGammaTable(start.data(), 0, 256), 1);
  KeepJobGammaTables();
  APjobWorking = 1;
  std::atomic<bool> stop{false}, running{false};
  std::thread job([&] {
    // Relaxed: no order with the host's call, as between the real threads.
    do {
      for (int t = 1; t < 8; ++t) std::memcpy(g_GammaTables[t], adjusted.data(), 256);
      running.store(true, std::memory_order_relaxed);
    } while (!stop.load(std::memory_order_relaxed));
  });
  while (!running.load(std::memory_order_relaxed)) std::this_thread::yield();
  EXPECT_EQ(SetGammaTable(host.data(), 0, 256), 1);
  EXPECT_EQ(SetGammaTable(start.data(), 0x11, 256), 1);
  stop.store(true, std::memory_order_relaxed);
  job.join();
  for (int t = 1; t < 8; ++t) EXPECT_EQ(g_GammaTables[t][10], adjusted[10]) << t;
  // Whether a table differs is told against the job's tables, not the rewritten ones.
  EXPECT_TRUE(GammaTableDiffers(host.data(), 0));
  EXPECT_FALSE(GammaTableDiffers(start.data(), 0));
  EXPECT_FALSE(GammaTableDiffers(start.data(), 0x12));
}

TEST_F(SettingsTest, AJobWorksOnItsOwnTablesAndHandsItsRewritesBackAtItsEnd) {
  const auto start = Table(0), rewritten = Table(5), host = Table(9);
  ASSERT_EQ(SetGammaTable(start.data(), 0, 256), 1);
  KeepJobGammaTables();
  // The job's thread rewrites two of its tables; the host's stay as they were.
  std::memcpy(JobGammaTables()[1], rewritten.data(), 256);
  std::memcpy(JobGammaTables()[2], rewritten.data(), 256);
  EXPECT_EQ(std::memcmp(g_GammaTables[1], start.data(), 256), 0);
  // After the job's last page, before its end: the host sets table 2 (and its rear twin 6).
  ASSERT_EQ(SetGammaTable(host.data(), 2, 256), 1);
  CarryJobGammaTables();
  EXPECT_EQ(std::memcmp(g_GammaTables[1], rewritten.data(), 256), 0) << "the job's rewrite";
  EXPECT_EQ(std::memcmp(g_GammaTables[2], host.data(), 256), 0) << "the host's later table";
  EXPECT_EQ(std::memcmp(g_GammaTables[6], host.data(), 256), 0);
  EXPECT_EQ(std::memcmp(g_GammaTables[3], start.data(), 256), 0);
  // Once per job: a second end hands nothing back.
  ASSERT_EQ(SetGammaTable(start.data(), 1, 256), 1);
  CarryJobGammaTables();
  EXPECT_EQ(std::memcmp(g_GammaTables[1], start.data(), 256), 0);
}

TEST_F(SettingsTest, FilterTuningAndStripStoreTheirValues) {
  int8_t minusOne[24];
  std::memset(minusOne, -1, sizeof minusOne);
  ASSERT_EQ(Send2DConvolutionFilter(1, minusOne), 1);
  EXPECT_EQ(g_ConvolutionFilter[0], 1);
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(g_ConvolutionFilter[k], 0x99);
  int8_t mixed[24] = {3, -5, 9, 0};
  ASSERT_EQ(Send2DConvolutionFilter(1, mixed), 1);
  EXPECT_EQ(g_ConvolutionFilter[1], 0x3D);  // 3 and -5
  EXPECT_EQ(g_ConvolutionFilter[2], 0x10);  // 9 & 7 = 1, and 0
  ASSERT_EQ(Send2DConvolutionFilter(0, nullptr), 1);
  EXPECT_EQ(g_ConvolutionFilter[0], 0);
  EXPECT_EQ(g_ConvolutionFilter[1], 0);

  ASSERT_EQ(TuneScanLength(1, 40, 2), 1);
  EXPECT_EQ(g_ScanSettings.portions[2].line, 40);
  EXPECT_EQ(TuneScanLength(1, 50, 4), 1);  // no such portion
  APjobWorking = 1;
  ASSERT_EQ(TuneScanLength(0, 60, 2), 1);
  ASSERT_EQ(SwitchStrip(7), 1);
  EXPECT_EQ(g_ScanSettings.portions[2].line, 40);
  EXPECT_EQ(g_ScanSettings.stripColor, 0);
}

TEST_F(SettingsTest, ConcernAreasAreCheckedAndKeptInTheirSendForm) {
  g_InquiryData[128] |= 0x01;
  g_InquiryData[133] |= 0x04;
  g_ConcernAreaCount = 2;
  g_ConcernAreaTable = new uint8_t*[2]();
  UltraSonicConcernArea a{};
  a.Index = 1;
  a.ItemCount = 1;
  a.AreaPosition[0] = 0x01020304;
  a.AreaPosition[1] = 5;
  ASSERT_EQ(SendUltraSonicConcernArea(&a), 1);
  const uint8_t expected[12] = {0, 1, 0, 1, 1, 2, 3, 4, 0, 0, 0, 5};
  ASSERT_NE(g_ConcernAreaTable[1], nullptr);
  EXPECT_EQ(std::memcmp(g_ConcernAreaTable[1], expected, 12), 0);

  struct Bad {
    uint16_t index, items;
  } bad[] = {{2, 1}, {0, 128}};
  for (const Bad& b : bad) {
    ClearLastStatus();
    a.Index = b.index;
    a.ItemCount = b.items;
    EXPECT_EQ(SendUltraSonicConcernArea(&a), 0);
    EXPECT_EQ(LastStatusPairs().dwStatusLong, 2005u);
  }
  a.Index = 1;
  a.ItemCount = 0;
  ASSERT_EQ(SendUltraSonicConcernArea(&a), 1);
  EXPECT_EQ(g_ConcernAreaTable[1], nullptr);
  FreeConcernAreas();
  g_ConcernAreaCount = 0;
}

TEST_F(SettingsTest, ImprinterBlocksFollowTheRecordAndAMissingTextFreesEverything) {
  uint8_t rec[64] = {};
  rec[0] = 64;
  rec[4] = 1;   // counter
  rec[6] = 9;   // counter value 1
  rec[7] = 0x55;
  rec[8] = 3, rec[18] = 2;  // one text item of 2 x 2 bytes
  const uint8_t text[4] = {'A', 0, 'B', 0};
  ASSERT_EQ(SetImprinterParameter(rec, text, nullptr, nullptr), 1);
  EXPECT_EQ(g_ImprinterSettings[0], 1);
  EXPECT_EQ(g_ImprinterSettings[1], 1);
  ASSERT_EQ(g_ImprinterData[kImprinterText].length, 22u + 4u);
  const uint8_t* block = g_ImprinterData[kImprinterText].data;
  EXPECT_EQ(block[0], 0x55);
  EXPECT_EQ(block[2], 3);
  EXPECT_EQ(block[3], 2);
  EXPECT_EQ(std::memcmp(block + 22, text, 4), 0);
  EXPECT_EQ(g_ScanSettings.counters[1][3], 9);

  ClearLastStatus();
  EXPECT_EQ(SetImprinterParameter(rec, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 2005u);
  EXPECT_EQ(g_ImprinterSettings[0], 0);
  EXPECT_EQ(g_ImprinterData[kImprinterText].data, nullptr);

  // A record shorter than the 64 bytes reads as zeros beyond its size: imprinter off.
  uint8_t shortRecord[64];
  std::memset(shortRecord, 0xFF, sizeof shortRecord);
  shortRecord[0] = 4, shortRecord[1] = shortRecord[2] = shortRecord[3] = 0;
  ASSERT_EQ(SetImprinterParameter(shortRecord, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(g_ImprinterSettings[0], 0);
}

// The filter, the concern areas and the imprinter blocks are what a running job's I/O thread
// sends: set while a job runs they are stored for the next job, and the running job sends the
// copy it took at its start, whose blocks nothing frees under it.
TEST_F(SettingsTest, SettingsSetWhileAJobRunsAreForTheNextJob) {
  int8_t minusOne[24];
  std::memset(minusOne, -1, sizeof minusOne);
  ASSERT_EQ(Send2DConvolutionFilter(1, minusOne), 1);
  g_InquiryData[128] |= 0x01;
  g_InquiryData[133] |= 0x04;
  g_ConcernAreaCount = 1;
  g_ConcernAreaTable = new uint8_t*[1]();
  UltraSonicConcernArea a{};
  a.ItemCount = 1;
  a.AreaPosition[1] = 7;
  ASSERT_EQ(SendUltraSonicConcernArea(&a), 1);
  uint8_t rec[64] = {64};
  rec[4] = 1;  // the counter on
  ASSERT_EQ(SetImprinterParameter(rec, nullptr, nullptr, nullptr), 1);
  const std::vector<uint8_t> text(
      g_ImprinterData[kImprinterText].data,
      g_ImprinterData[kImprinterText].data + g_ImprinterData[kImprinterText].length);

  // The job starts: it takes its copy, then the host sets the next job's values.
  KeepJobGammaTables();
  g_pfnEndRunningJob = +[] {};
  EXPECT_EQ(Send2DConvolutionFilter(0, nullptr), 1);
  a.ItemCount = 3;
  EXPECT_EQ(SendUltraSonicConcernArea(&a), 1);
  rec[4] = 0;  // the imprinter off
  EXPECT_EQ(SetImprinterParameter(rec, nullptr, nullptr, nullptr), 1);
  g_pfnEndRunningJob = nullptr;

  // Stored for the next job.
  EXPECT_EQ(g_ConvolutionFilter[0], 0);
  ASSERT_NE(g_ConcernAreaTable[0], nullptr);
  EXPECT_EQ(g_ConcernAreaTable[0][3], 3);  // its item count
  EXPECT_EQ(g_ImprinterSettings[0], 0);
  EXPECT_EQ(g_ImprinterData[kImprinterText].data, nullptr);
  // The running job's copy is as the job started.
  const JobSendSettings& job = g_JobSendSettings;
  EXPECT_EQ(job.convolutionFilter[0], 1);
  EXPECT_EQ(job.convolutionFilter[1], 0x99);
  ASSERT_EQ(job.concernAreas.size(), 1u);
  const std::vector<uint8_t> area = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7};
  EXPECT_EQ(job.concernAreas[0].bytes, area);
  EXPECT_EQ(job.imprinterSettings[0], 1);
  EXPECT_TRUE(job.imprinterData[kImprinterText].present);
  EXPECT_EQ(job.imprinterData[kImprinterText].bytes, text);
  // The next job takes the new values.
  KeepJobGammaTables();
  EXPECT_EQ(job.convolutionFilter[0], 0);
  EXPECT_EQ(job.concernAreas[0].bytes.size(), 8u * 3 + 4);
  EXPECT_EQ(job.imprinterSettings[0], 0);
  EXPECT_FALSE(job.imprinterData[kImprinterText].present);
  CarryJobGammaTables();
  FreeConcernAreas();
  g_ConcernAreaCount = 0;
}

TEST_F(SettingsTest, TheLayoutCheckHoldsTheLayoutListToWhatTheRecordTurnsOn) {
  struct Case {
    uint8_t counter, bitmap, dateFormat, element;
    int32_t ret;
  };
  const Case cases[] = {
      {0, 0, 2, 0x00, 0},  // date part 0 is not in format 2
      {0, 0, 2, 0x10, 1},  {0, 0, 6, 0x50, 1}, {0, 0, 5, 0x50, 0}, {0, 0, 1, 0x70, 1},
      {0, 1, 0, 0x01, 1},  {1, 0, 0, 0x01, 0}, {1, 0, 0, 0x02, 1}, {0, 1, 0, 0x02, 0},
      {1, 0, 0, 0x08, 0},  // bit 3 without a date
  };
  const uint8_t text[2] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "element " << int(c.element) << " format " << int(c.dateFormat));
    uint8_t element = c.element;
    ASSERT_EQ(GeneralOperation(2, 0x400C, 2, 1, &element), 1);
    uint8_t rec[64] = {64};
    rec[4] = c.counter;
    rec[5] = c.bitmap;
    rec[44] = c.dateFormat;
    rec[62] = 1;
    ClearLastStatus();
    EXPECT_EQ(SetImprinterParameter(rec, text, text, nullptr), c.ret);
    EXPECT_EQ(g_ImprinterSettings[0], c.ret);
    EXPECT_EQ(g_ImprinterSettings[4], c.ret);
    EXPECT_EQ(LastStatusPairs().dwStatusLong, c.ret ? 0u : 2005u);
    // The same list without the check is never refused.
    rec[62] = 0;
    EXPECT_EQ(SetImprinterParameter(rec, text, text, nullptr), 1);
  }
  EXPECT_EQ(g_EndorserPageSettings.length, 1u);
}

}  // namespace
