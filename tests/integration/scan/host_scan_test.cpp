// Scans through the built library against the simulated scanner: every side that comes out
// is checked pixel by pixel against the model of its request, and the read loop against the
// end-of-page rules.
#include "host_scan_support.h"

namespace {

using namespace hostscan;

// Every sheet of the feeder, one side per page (the rear page follows its front in duplex).
TEST_F(HostScan, EverySideOfEverySheetIsTheRequestedImage) {
  const Request requests[] = {
      {"300 dpi colour duplex", 4, 24, 4, 300, 0, 0, 2400, 900},
      {"200 dpi gray simplex", 2, 8, 1, 200, 0, 0, 2400, 900},
      {"300 dpi threshold simplex", 0, 1, 1, 300, 0, 0, 2400, 900, Binary::Threshold},
      {"300 dpi halftone simplex", 1, 1, 1, 300, 0, 0, 2400, 900, Binary::Halftone},
      {"300 dpi error diffusion simplex", 1, 1, 1, 300, 0, 0, 2400, 900, Binary::Diffusion},
      {"colour window at an offset", 4, 24, 1, 300, 300, 150, 1200, 600},
  };
  size_t ran = 0;
  for (const Request& r : requests) {
    if (!InScanSample(r.what, {"300 dpi colour duplex", "300 dpi error diffusion simplex"}))
      continue;
    ++ran;
    SCOPED_TRACE(r.what);
    Start("sheets 3\n");
    // The gray request takes the nearest-neighbour scaler, whose every pixel the model knows.
    if (r.dpi != 300) setSpeedMode(0);
    ScanParameter p = r.Record();
    ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
    ASSERT_EQ(startScanJob(), 1);
    const uint32_t sidesPerSheet = r.method == 4 ? 2 : 1;
    const uint64_t sideBytes = uint64_t{r.LineBytes()} * r.Lines();
    for (uint32_t page = 0; page < 3 * sidesPerSheet; ++page) {
      ASSERT_EQ(startScan(), 1) << "page " << page << ": " << LastStatus();
      const Side side = ReadSide(sideBytes, Padding(r));
      EXPECT_EQ(getEOPStatus(), 1);
      EXPECT_EQ(side.notice, Pair{});
      EXPECT_EQ(side.started, page % sidesPerSheet == 0) << "page " << page;
      CheckSide(r, page / sidesPerSheet, page % sidesPerSheet, side);
      EXPECT_EQ(stopScan(), 1) << "page " << page;
    }
    EXPECT_EQ(startScan(), 0) << "the feeder is empty";
    EXPECT_EQ(endScanJob(), 1);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
  EXPECT_EQ(ran, ScanSampled() ? 2u : 6u);
}

// Sheets shorter than the window, one ending inside a line: each page ends where its sheet
// does, with the whole lines it had, and the next sheet starts clean.
TEST_F(HostScan, ShortSheetsEndTheirPagesWhereTheSheetEnds) {
  const Request r{"300 dpi colour simplex", 4, 24, 1, 300, 0, 0, 2400, 900};
  const uint32_t sheetLines[] = {700, 400, 920};
  Start("sheets 3\nsheet-lines 700 400+1000 920\n");
  ScanParameter p = r.Record();
  ASSERT_EQ(setScanParameter(&p), 1) << LastStatus();
  ASSERT_EQ(startScanJob(), 1);
  for (uint32_t sheet = 0; sheet < 3; ++sheet) {
    ASSERT_EQ(startScan(), 1) << "sheet " << sheet << ": " << LastStatus();
    const Side side = ReadSide(uint64_t{r.LineBytes()} * r.Lines(), Padding(r));
    CheckSide(r, sheet, 0, side, sheetLines[sheet]);
    EXPECT_EQ(stopScan(), 1);
  }
  EXPECT_EQ(endScanJob(), 1);
}

}  // namespace
