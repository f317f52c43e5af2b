// A host's scan through the built library, loaded by name, against the simulated scanner: the
// pages that come out are checked pixel by pixel against the simulator's page pattern.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "rm305xt/rm305xt.h"

namespace {

using LoadScenarioFn = int (*)(const char* path);

// The simulator's pattern: (x + 3y + 85 channel + 17 sheet + 128 side) mod 256.
uint8_t Pattern(uint32_t sheet, uint32_t side, uint32_t x, uint32_t y, uint32_t channel) {
  return static_cast<uint8_t>(x + 3 * y + 85 * channel + 17 * sheet + 128 * side);
}

struct Page {
  std::vector<uint8_t> front;
  int32_t lastRet = 1;
  bool ended = false;
};

class HostScan : public ::testing::Test {
 protected:
  void SetUp() override {
    access_ = plat::DynamicLibrary::Load(KQ_ACCESS_FILE_NAME);
    ASSERT_NE(access_, nullptr);
    lib_ = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
    ASSERT_NE(lib_, nullptr);
    auto load = reinterpret_cast<LoadScenarioFn>(access_->Symbol("NvUSBSim_LoadScenario"));
    ASSERT_NE(load, nullptr);
    ASSERT_EQ(load(""), 1);  // the default scanner with three sheets
    Bind(initializeDriver, "InitializeDriver");
    Bind(terminateDriver, "TerminateDriver");
    Bind(initializeScanner, "InitializeScanner");
    Bind(selectDevice, "SelectDevice");
    Bind(setScanParameter, "SetScanParameter");
    Bind(startScanJob, "StartScanJob");
    Bind(startScan, "StartScan");
    Bind(readScanEx2, "ReadScanEx2");
    Bind(stopScan, "StopScan");
    Bind(endScanJob, "EndScanJob");
    Bind(doCancel, "DoCancel");
    Bind(getADFStatus, "GetADFStatus");
    Bind(getLastStatusCode, "GetLastStatusCode");
    ASSERT_EQ(selectDevice(""), 1);
    ASSERT_EQ(initializeDriver(), 1);
    started_ = true;
    ASSERT_EQ(initializeScanner(), 1) << LastStatus();
  }
  void TearDown() override {
    if (started_) EXPECT_EQ(terminateDriver(), 1);
  }
  template <class Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(lib_->Symbol(name));
    ASSERT_NE(fn, nullptr) << name;
  }

  int32_t LastStatus() {
    int32_t code = 0;
    getLastStatusCode(0, &code);
    return code;
  }

  // Reads one page in blocks until the driver reports its end (bounded by the page size).
  Page ReadPage(uint32_t pageBytes) {
    Page page;
    std::vector<uint8_t> block(64 * 1024);
    for (int i = 0; i < 10000 && !page.ended; ++i) {
      IOStatus2 s{};
      s.dwSize = sizeof s;
      s.dwFlags = 0x10000000u;
      s.pBuffer = block.data();
      s.dwBufferSize = static_cast<uint32_t>(block.size());
      page.lastRet = readScanEx2(&s);
      page.front.insert(page.front.end(), block.data(), block.data() + s.dwEffectiveSize);
      page.ended = (s.bStatus[0] & 0x02) != 0;
      if (page.lastRet == 0 || page.front.size() > 2 * size_t{pageBytes}) break;
    }
    return page;
  }

  decltype(&InitializeDriver) initializeDriver = nullptr;
  decltype(&TerminateDriver) terminateDriver = nullptr;
  decltype(&InitializeScanner) initializeScanner = nullptr;
  decltype(&SelectDevice) selectDevice = nullptr;
  decltype(&SetScanParameter) setScanParameter = nullptr;
  decltype(&StartScanJob) startScanJob = nullptr;
  decltype(&StartScan) startScan = nullptr;
  decltype(&ReadScanEx2) readScanEx2 = nullptr;
  decltype(&StopScan) stopScan = nullptr;
  decltype(&EndScanJob) endScanJob = nullptr;
  decltype(&DoCancel) doCancel = nullptr;
  decltype(&GetADFStatus) getADFStatus = nullptr;
  decltype(&GetLastStatusCode) getLastStatusCode = nullptr;
  std::unique_ptr<plat::DynamicLibrary> access_, lib_;
  bool started_ = false;
};

ScanParameter Request(uint8_t mode, uint8_t bits, uint8_t method, uint16_t dpi, uint16_t width,
                      uint16_t length) {
  ScanParameter p{};
  p.ScanMode = mode;
  p.BitPerPixel = bits;
  p.ScanMethod = method;
  p.XRes = p.YRes = dpi;
  p.Width = width;
  p.Length = length;
  p.PixelNum = static_cast<uint16_t>(uint32_t{width} * dpi / 300 / 8 * 8);
  p.LineNum = static_cast<uint16_t>(uint32_t{length} * dpi / 300);
  p.EnableBatchScan = 1;
  return p;
}

TEST_F(HostScan, EverySheetOfTheFeederComesOutAsTheDevicePatternInColour) {
  ScanParameter p = Request(4, 24, 1, 300, 2400, 600);
  ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
  ASSERT_EQ(startScanJob(), 1);
  const uint32_t bytesPerLine = p.PixelNum * 3u;
  const uint32_t pageBytes = bytesPerLine * p.LineNum;
  std::vector<Page> pages;
  while (pages.size() < 5 && startScan() == 1) {
    pages.push_back(ReadPage(pageBytes));
    stopScan();
  }
  EXPECT_EQ(endScanJob(), 1);
  ASSERT_EQ(pages.size(), 3u);
  // Where the requested window lies on the device's page: one constant for every pixel.
  ASSERT_FALSE(pages[0].front.empty());
  const uint8_t offset = pages[0].front[0];
  for (uint32_t sheet = 0; sheet < pages.size(); ++sheet) {
    const Page& page = pages[sheet];
    EXPECT_TRUE(page.ended) << "sheet " << sheet;
    ASSERT_EQ(page.front.size(), pageBytes) << "sheet " << sheet;
    int bad = 0;
    for (uint32_t y = 0; y < p.LineNum && bad < 5; ++y)
      for (uint32_t x = 0; x < p.PixelNum && bad < 5; ++x)
        for (uint32_t c = 0; c < 3; ++c) {
          const uint8_t got = page.front[size_t{y} * bytesPerLine + x * 3 + c];
          const uint8_t want = static_cast<uint8_t>(Pattern(sheet, 0, x, y, c) + offset);
          if (got != want && ++bad <= 5)
            ADD_FAILURE() << "sheet " << sheet << " pixel " << x << "," << y << "." << c << ": "
                          << int(got) << " want " << int(want);
        }
  }
}

}  // namespace
