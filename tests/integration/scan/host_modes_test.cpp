// Every scan mode and read form as whole jobs through the built library against the simulated
// scanner: each side that comes out is compared byte for byte with the model of its request,
// its end and the padding after it with the read form's own rules.
#include "host_scan_support.h"

namespace {

using namespace hostscan;

enum class Form { ReadScanEx2, ReadScanEx, ReadScan };

// Small pages: a 2-inch by 1-inch window on sheets of 500 lines, the mode and the read form
// being what is tested.
constexpr uint16_t kWidth = 600, kLength = 300;
constexpr uint32_t kSheets = 2, kSheetLines = 500;

class HostModes : public HostScan {
 protected:
  void SetUp() override {
    HostScan::SetUp();
    Bind(readScanEx, "ReadScanEx");
    Bind(readScan, "ReadScan");
  }

  // Reads one side with the older forms, until GetEOPStatus reports its end and one call
  // more. Neither form says where the image ends inside a call: ReadScanEx counts it in
  // dwBytes, a ReadScan host knows the size it asked for.
  Side ReadOlder(Form form, const Request& r, uint64_t sideBytes, const std::vector<uint8_t>& pad) {
    Side side;
    std::vector<uint8_t> buffer(readSize_);
    const uint32_t size = static_cast<uint32_t>(buffer.size());
    uint64_t padPhase = 0;
    for (uint64_t call = 0; call < sideBytes / size + 4; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      const bool endedBefore = side.ended;
      std::fill(buffer.begin(), buffer.end(), uint8_t{0x5C});
      uint32_t image = 0;
      if (form == Form::ReadScanEx) {
        ReadScanExRecord rec{buffer.data(), size, 0xFFFFFFFFu, 0xFFFFFFFFu};
        EXPECT_EQ(readScanEx(&rec), 1) << Status();
        image = rec.dwBytes;
        EXPECT_EQ(rec.dwLines, rec.dwBytes / r.LineBytes());
      } else {
        EXPECT_EQ(readScan(0, buffer.data(), size), 1) << Status();
        if (!endedBefore)
          image = static_cast<uint32_t>(std::min<uint64_t>(size, sideBytes - side.image.size()));
      }
      side.ended = getEOPStatus() == 1;
      if (endedBefore) EXPECT_EQ(image, 0u) << "image after the page's end";
      // Before the end every byte of a call is the page's.
      if (!side.ended) EXPECT_EQ(image, size);
      image = std::min(image, size);
      side.image.insert(side.image.end(), buffer.begin(), buffer.begin() + image);
      for (uint32_t i = image; i < size; ++i, ++padPhase)
        if (buffer[i] != pad[padPhase % pad.size()]) side.paddingOk = false;
      side.padding += size - image;
      if (endedBefore) break;
    }
    return side;
  }

  Side Read(Form form, const Request& r) {
    const uint64_t sideBytes = uint64_t{r.LineBytes()} * r.Lines();
    if (form == Form::ReadScanEx2) return ReadSide(sideBytes, Padding(r));
    return ReadOlder(form, r, sideBytes, Padding(r));
  }

  // A job over the whole feeder, each side read with the form and checked against the model.
  // In rear-only delivery each sheet gives its rear side alone.
  void ScanFeeder(const Request& r, Form form) {
    ScanParameter p = r.Record();
    ASSERT_EQ(setScanParameter(&p), 1) << Status();
    ASSERT_EQ(startScanJob(), 1);
    const std::vector<uint32_t> sides = r.method == 4   ? std::vector<uint32_t>{0, 1}
                                        : r.method == 5 ? std::vector<uint32_t>{1}
                                                        : std::vector<uint32_t>{0};
    for (uint32_t sheet = 0; sheet < kSheets; ++sheet)
      for (const uint32_t side : sides) {
        ASSERT_EQ(startScan(), 1) << "sheet " << sheet << ": " << Status();
        CheckSide(r, sheet, side, Read(form, r), kSheetLines);
        EXPECT_EQ(stopScan(), 1) << Status();
      }
    EXPECT_EQ(startScan(), 0) << "the feeder is empty";
    EXPECT_EQ(endScanJob(), 1);
  }

  std::string Feeder() const {
    std::string f = "sheets " + std::to_string(kSheets) + "\nsheet-lines";
    for (uint32_t i = 0; i < kSheets; ++i) f += " " + std::to_string(kSheetLines);
    return f + "\n";
  }

  decltype(&ReadScanEx) readScanEx = nullptr;
  decltype(&ReadScan) readScan = nullptr;
};

// Sample names must name rows, so that a renamed row is not silently left out of the sample.
void ExpectRowsNamed(std::initializer_list<const char*> sample,
                     const std::vector<std::string>& rows) {
  for (const char* s : sample)
    EXPECT_NE(std::find(rows.begin(), rows.end(), s), rows.end()) << "no row " << s;
}

// The same duplex and simplex jobs through each read form: the same bytes, the same page
// ends, padding after them; ReadScanEx counts the page's bytes and lines of each call.
TEST_F(HostModes, EveryReadFormDeliversTheSamePages) {
  struct Row {
    const char* what;
    Form form;
    uint8_t method;
  };
  const Row rows[] = {
      {"ReadScanEx2 duplex", Form::ReadScanEx2, 4}, {"ReadScanEx2 simplex", Form::ReadScanEx2, 1},
      {"ReadScanEx duplex", Form::ReadScanEx, 4},   {"ReadScanEx simplex", Form::ReadScanEx, 1},
      {"ReadScan duplex", Form::ReadScan, 4},       {"ReadScan simplex", Form::ReadScan, 1},
  };
  const auto sample = {"ReadScanEx duplex", "ReadScan simplex"};
  std::vector<std::string> names;
  for (const Row& row : rows) {
    names.push_back(row.what);
    if (!InScanSample(row.what, sample)) continue;
    SCOPED_TRACE(row.what);
    Deadline deadline(row.what, 300);
    const Request r{row.what, 4, 24, row.method, 300, 0, 0, kWidth, kLength};
    Start(Feeder());
    ScanFeeder(r, row.form);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
  ExpectRowsNamed(sample, names);
}

// The modes no other job runs: Q3 YCC (made from the colour scan), 16-bit gray on a device
// whose abilities allow it, and rear-only delivery; each with its own padding.
TEST_F(HostModes, EveryModeComesOutWhole) {
  struct Row {
    Request r;
    const char* device;  // scenario lines besides the feeder
  };
  const char* const k16Bit = "inquiry 61 92\n";  // 16-bit samples besides 1 and 8
  const Row rows[] = {
      {{"Q3 YCC simplex", 6, 12, 1, 300, 0, 0, kWidth, kLength}, ""},
      {{"Q3 YCC at an offset", 6, 12, 1, 300, 150, 30, 400, 200}, ""},
      {{"gray 16 simplex", 2, 16, 1, 300, 0, 0, kWidth, kLength}, k16Bit},
      {{"gray 16 duplex", 2, 16, 4, 300, 0, 0, kWidth, kLength}, k16Bit},
      {{"rear only colour", 4, 24, 5, 300, 0, 0, kWidth, kLength}, ""},
      {{"rear only gray", 2, 8, 5, 300, 0, 0, kWidth, kLength}, ""},
      {{"rear only line art", 0, 1, 5, 300, 0, 0, kWidth, kLength, Binary::Threshold}, ""},
  };
  const auto sample = {"Q3 YCC simplex", "gray 16 duplex", "rear only colour"};
  std::vector<std::string> names;
  for (const Row& row : rows) {
    names.push_back(row.r.what);
    if (!InScanSample(row.r.what, sample)) continue;
    SCOPED_TRACE(row.r.what);
    Deadline deadline(row.r.what, 300);
    Start(Feeder() + row.device);
    ScanFeeder(row.r, Form::ReadScanEx2);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
  ExpectRowsNamed(sample, names);
}

// Q3 YCC whose first device block (268 lines) holds an odd number of the window's lines: a
// duplex page, whose cuts keep device lines from 137 on, and a simplex window from device
// line 43 on. Each side comes out whole, each line pair the conversion of its two lines, though
// the cut hands the conversion blocks of odd line counts.
TEST_F(HostModes, Q3YccOfOddBlocksComesOutWhole) {
  const Request rows[] = {
      {"Q3 YCC duplex", 6, 12, 4, 300, 0, 0, kWidth, kLength},
      {"Q3 YCC simplex at an odd line", 6, 12, 1, 300, 0, 31, kWidth, kLength},
  };
  for (const Request& r : rows) {
    SCOPED_TRACE(r.what);
    Deadline deadline(r.what, 300);
    Start(Feeder());
    ScanFeeder(r, Form::ReadScanEx2);
    EXPECT_EQ(terminateDriver(), 1);
    started_ = false;
  }
}

// A device whose abilities report 16-bit samples would send colour 48 that the page stages
// cannot carry: the record is refused as a mode the device cannot deliver, and a colour 24
// job afterwards scans whole.
TEST_F(HostModes, Colour48IsRefusedAndColour24ScansAfterIt) {
  Deadline deadline("colour 48", 300);
  Start(Feeder() + "inquiry 61 92\n");
  Request c48{"colour 48", 4, 48, 1, 300, 0, 0, kWidth, kLength};
  ScanParameter p = c48.Record();
  EXPECT_EQ(setScanParameter(&p), 0);
  EXPECT_EQ(Status(), (Pair{151, 2005}));
  ScanFeeder({"colour 24 after it", 4, 24, 1, 300, 0, 0, kWidth, kLength}, Form::ReadScanEx2);
}

}  // namespace
