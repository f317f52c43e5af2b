/*
 * Unit tests for the scanner model classes: the capability bitmap, the RM305XT constants, and the
 * block sizes, alignments, line units and stage lists they derive from scan records and INQUIRY
 * bytes. Probe derives from a model class so a test can write the protected state that a job start
 * would fill, which lets each getter run without a device. The models read the global
 * g_InquiryData. The fixture zeroes it before and after every test, so bytes set in one test never
 * reach another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <type_traits>

#include "core/driver_state.h"
#include "model/rm305xt.h"

// Tests delete RM305XT and Probe objects through std::unique_ptr<CScanner>, which needs the base
// destructor to be virtual.
static_assert(std::has_virtual_destructor_v<CScanner>);

namespace {

// Lets a test set what the job start would: both parameter copies and the model constants.
template <class Base>
struct Probe : Base {
  using Base::Base;
  // Both copies are written because getters read different ones: GetLineAlignment checks the
  // requested mode, while GetScanParameter returns the adjusted record.
  void SetParams(const ScanParameter& requested, const ScanParameter& adjusted) {
    this->m_requested = requested;
    this->m_adjusted = adjusted;
  }
  void SetModelDuplex(uint8_t v) { this->m_modelDuplex = v; }
  void SetLists(uint32_t pageCount, uint32_t backgroundCount) {
    this->m_pageList.count = pageCount;
    this->m_backgroundList.count = backgroundCount;
  }
};
using ProbeScanner = Probe<CScanner>;
using ProbeRM305XT = Probe<CRM305XT>;

// Shared defaults are 300 dpi both ways and 2592 pixels a line. The default method 1 is a case
// that GetLineAlignment treats as not duplex.
ScanParameter Params(uint8_t mode, uint8_t bits, uint8_t method = 1) {
  ScanParameter p{};
  p.ScanMode = mode;
  p.BitPerPixel = bits;
  p.ScanMethod = method;
  p.XRes = p.YRes = 300;
  p.PixelNum = 2592;
  return p;
}

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(g_InquiryData, 0, sizeof g_InquiryData); }
  void TearDown() override { std::memset(g_InquiryData, 0, sizeof g_InquiryData); }
};

std::set<uint32_t> CapabilitiesOf(const CScanner& s) {
  std::set<uint32_t> ids;
  for (uint32_t id = 0; id < 200; ++id) {
    if (s.HasCapability(id)) ids.insert(id);
  }
  return ids;
}

TEST_F(ModelTest, CapabilityBitmap) {
  // A list ends at its first 0, so {0} and a null list both give no capabilities.
  const uint32_t none[] = {0};
  EXPECT_TRUE(CapabilitiesOf(CScanner(none)).empty());
  EXPECT_TRUE(CapabilitiesOf(CScanner(nullptr)).empty());

  // Ids past the bitmap are ignored, not written outside it.
  const uint32_t list[] = {1, 8, 71, 72, 200, 0xFFFFFFFFu, 0, 5};
  // Only 1, 8 and 71 remain. 72, 200 and 0xFFFFFFFF fall past the bitmap, and 5 comes after the
  // terminating 0, so it is never read.
  EXPECT_EQ(CapabilitiesOf(CScanner(list)), (std::set<uint32_t>{1, 8, 71}));
  EXPECT_FALSE(CScanner(list).HasCapability(0xFFFFFFFFu));

  CScanner s(list);
  const uint32_t other[] = {23, 0};
  // Initialize replaces the bitmap instead of adding to it, and a null list then empties it.
  s.Initialize(other);
  EXPECT_EQ(CapabilitiesOf(s), (std::set<uint32_t>{23}));
  s.Initialize(nullptr);
  EXPECT_TRUE(CapabilitiesOf(s).empty());
}

TEST_F(ModelTest, Rm305xtCapabilitiesAndConstants) {
  std::unique_ptr<CScanner> s(CreateRM305XT());
  EXPECT_EQ(CapabilitiesOf(*s), (std::set<uint32_t>{9, 13, 17, 20, 31, 38, 43, 44, 63, 65}));
  EXPECT_EQ(s->GetSpeedMode(), 1);
  EXPECT_FALSE(s->IsDuplexCapable());
  EXPECT_EQ(s->GetDuplexTransferKind(), 0u);
  EXPECT_EQ(s->GetMultifeedPolicy(), 0u);
  EXPECT_EQ(s->GetFlashDataType(), 0);
  EXPECT_EQ(s->GetEndorserCancelLevel(), 1);
  EXPECT_EQ(s->GetLongStatus(), 0u);
  bool inLines = false;
  uint32_t size = 0;
  s->GetInterleaveUnit(&inLines, &size);
  EXPECT_TRUE(inLines);
  EXPECT_EQ(size, 80u);

  const auto* corvane = dynamic_cast<const CCorvane*>(s.get());
  ASSERT_NE(corvane, nullptr);
  EXPECT_TRUE(corvane->MirrorEnabled());
  EXPECT_TRUE(corvane->RearMirror());
  EXPECT_FALSE(corvane->FrontMirrorPending());

  const uint32_t none[] = {0};
  CScanner base(none);
  base.GetInterleaveUnit(&inLines, &size);
  EXPECT_FALSE(inLines);
  EXPECT_EQ(size, 0u);
}

// Capability 23 alone makes a model duplex capable, while capability 24 does so only once the
// model duplex flag is set.
TEST_F(ModelTest, DuplexCapability) {
  const uint32_t duplex[] = {23, 0};
  EXPECT_TRUE(CScanner(duplex).IsDuplexCapable());
  const uint32_t withFlag[] = {24, 0};
  ProbeScanner s(withFlag);
  EXPECT_FALSE(s.IsDuplexCapable());
  s.SetModelDuplex(1);
  EXPECT_TRUE(s.IsDuplexCapable());
}

// Traced sizes: RM305XT gray 699050 is 0x200000 / 3 rounded down, and base gray 21845 is 0x10000 /
// 3. The continuous batch inch is 1000 pixels × 3 bytes × 300 lines = 900000.
TEST_F(ModelTest, IoBlockSize) {
  const uint32_t none[] = {0};
  const uint32_t duplex[] = {23, 0};
  const uint32_t scaledOnly[] = {23, 32, 0};
  const uint32_t continuousByLength[] = {12, 0};

  ScanParameter continuousBatch = Params(4, 24);
  continuousBatch.ExtScanParam = kExtScanContinuous;
  continuousBatch.EnableBatchScan = 1;
  continuousBatch.PixelNum = 1000;
  ScanParameter continuousAlone = continuousBatch;
  continuousAlone.EnableBatchScan = 0;
  ScanParameter narrowDuplex = Params(2, 8, 4);
  narrowDuplex.PixelNum = 100;  // one inch = 100 x 300 bytes

  struct Case {
    const char* what;
    const uint32_t* caps;
    bool rm305xt;
    ScanParameter adjusted;
    uint32_t expected;
  };
  // In the method 5 colour row, one 24-bit inch is 2592 × 3 × 300 = 2332800 bytes, yet the result
  // is 0x10000. Capability 32 keeps the scaled gray default 21845 where capability 23 alone gives
  // the 30000-byte inch.
  const Case cases[] = {
      {"RM305XT colour", nullptr, true, Params(4, 24), 0x200000},
      {"RM305XT gray", nullptr, true, Params(2, 8), 699050},
      {"RM305XT compressed", nullptr, true, Params(7, 8), 0x200000},
      {"RM305XT continuous batch: one inch", nullptr, true, continuousBatch, 1000 * 3 * 300},
      {"RM305XT continuous, no batch", nullptr, true, continuousAlone, 0x200000},
      {"base gray", none, false, Params(2, 8), 21845},
      {"duplex capable, sheet feeder", duplex, false, narrowDuplex, 30000},
      {"duplex capable, block smaller than an inch", duplex, false, Params(4, 24, 5), 0x10000},
      {"duplex capable, flatbed", duplex, false, Params(2, 8, 0), 21845},
      {"always the scaled default", scaledOnly, false, narrowDuplex, 21845},
      {"continuous by maximum length", continuousByLength, false, continuousBatch, 0x10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CScanner> s;
    if (c.rm305xt) {
      auto p = std::make_unique<ProbeRM305XT>();
      p->SetParams(c.adjusted, c.adjusted);
      s = std::move(p);
    } else {
      auto p = std::make_unique<ProbeScanner>(c.caps);
      p->SetParams(c.adjusted, c.adjusted);
      s = std::move(p);
    }
    EXPECT_EQ(s->GetIoBlockSize(), c.expected);
  }

  // Capability 24 counts only with the model duplex flag and a batch scan.
  const uint32_t withFlag[] = {24, 0};
  // Capability 24 alone gives the gray default 21845. Adding the flag and a batch scan gives the
  // 30000-byte inch, and dropping batch returns to 21845.
  ProbeScanner s(withFlag);
  ScanParameter batch = narrowDuplex;
  batch.EnableBatchScan = 1;
  s.SetParams(batch, batch);
  EXPECT_EQ(s.GetIoBlockSize(), 21845u);
  s.SetModelDuplex(1);
  EXPECT_EQ(s.GetIoBlockSize(), 30000u);
  s.SetParams(narrowDuplex, narrowDuplex);
  EXPECT_EQ(s.GetIoBlockSize(), 21845u);
}

// With byte 91 at 8 and method 4, word 3 and a requested mode 6 give lcm(3, 2) = 6. Word 4 already
// divides by 2 and stays 4, and word 0 counts as 1, so mode 6 then gives 2.
TEST_F(ModelTest, LineAlignment) {
  struct Case {
    uint8_t sensorLayout;  // inquiry byte 91
    uint16_t word;         // inquiry bytes 142-143
    uint8_t requestedMode;
    uint8_t adjustedMode;
    uint8_t method;
    uint32_t expected;
  };
  const Case cases[] = {
      {8, 3, 6, 4, 4, 6},    // YCC requested: lcm(3, 2)
      {8, 4, 6, 4, 4, 4},
      {8, 3, 4, 4, 4, 3},
      {8, 0x0102, 2, 2, 4, 0x0102},  // big-endian
      {8, 0, 4, 4, 4, 1},    // 0 counts as 1
      {8, 0, 6, 4, 4, 2},
      {8, 3, 4, 6, 4, 2},    // adjusted YCC: the word does not apply, 1 then lcm with 2
      {8, 3, 4, 4, 1, 1},    // not duplex
      {7, 3, 4, 4, 4, 1},
      {8, 3, 7, 7, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.sensorLayout) << "/" << c.word << "/" << int(c.requestedMode)
                                    << "/" << int(c.adjustedMode) << "/" << int(c.method));
    g_InquiryData[91] = c.sensorLayout;
    g_InquiryData[142] = static_cast<uint8_t>(c.word >> 8);
    g_InquiryData[143] = static_cast<uint8_t>(c.word);
    ProbeRM305XT s;
    s.SetParams(Params(c.requestedMode, 24, c.method), Params(c.adjustedMode, 24, c.method));
    EXPECT_EQ(s.GetLineAlignment(), c.expected);
  }
}

// GetModeLineUnit reads byte 57 for line art, and byte 58 for halftone, or 59 when the pattern
// equals byte 64. It reads byte 55 or 56 for 8- or 4-bit gray, and byte 54 for modes 3 and 4; mode
// 6 gives 2 and the other modes give 1. Capability 29 changes only GetLineUnit, which then gives 8
// at 1 bit, 2 at 4 bits or mode 6, and 1 otherwise.
TEST_F(ModelTest, LineUnits) {
  // Distinct units per INQUIRY byte so that a wrong byte shows.
  g_InquiryData[54] = 3;   // colour
  g_InquiryData[55] = 5;   // gray 8
  g_InquiryData[56] = 7;   // gray 4
  g_InquiryData[57] = 9;   // line art
  g_InquiryData[58] = 11;  // halftone
  g_InquiryData[59] = 13;  // halftone, device pattern
  g_InquiryData[64] = 2;   // the device's pattern number

  struct Case {
    uint8_t mode;
    uint8_t bits;
    uint8_t pattern;
    uint32_t modeUnit;
    uint32_t fixedUnit;
  };
  const Case cases[] = {
      {0, 1, 0, 9, 8},  {1, 1, 2, 13, 8}, {1, 1, 3, 11, 8}, {2, 8, 0, 5, 1},  {2, 4, 0, 7, 2},
      {3, 24, 0, 3, 1}, {4, 24, 0, 3, 1}, {5, 24, 0, 1, 1}, {6, 12, 0, 2, 2}, {7, 24, 0, 1, 1},
      {11, 8, 0, 1, 1}, {12, 12, 0, 1, 1},
  };
  const uint32_t none[] = {0};
  const uint32_t fixed[] = {29, 0};
  CScanner plain(none);
  CScanner fixedUnits(fixed);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " bits " << int(c.bits));
    ScanParameter p = Params(c.mode, c.bits);
    p.HTPatternNo = c.pattern;
    EXPECT_EQ(plain.GetModeLineUnit(p), c.modeUnit);
    EXPECT_EQ(plain.GetLineUnit(p), c.modeUnit);
    EXPECT_EQ(fixedUnits.GetModeLineUnit(p), c.modeUnit);
    EXPECT_EQ(fixedUnits.GetLineUnit(p), c.fixedUnit);
  }

  // A unit of 0 from the device counts as 1.
  std::memset(g_InquiryData, 0, sizeof g_InquiryData);
  // With all INQUIRY bytes back at 0, each mode that reads a byte gets 1 rather than 0.
  for (uint8_t mode : {0, 1, 2, 3, 4}) {
    EXPECT_EQ(plain.GetModeLineUnit(Params(mode, 8)), 1u) << int(mode);
  }
}

// Kinds 0 and 1 give the page list, 2 and 3 the background list, and any other kind a count of 0
// and a null list. The count starts at 99 so that an output left unwritten would show.
TEST_F(ModelTest, StageListsByKind) {
  const uint32_t none[] = {0};
  ProbeScanner s(none);
  s.SetLists(3, 2);
  uint32_t count = 99;
  const StageSpec* list = nullptr;
  for (uint32_t kind : {0u, 1u}) {
    s.GetStageList(kind, &count, &list);
    EXPECT_EQ(count, 3u);
    EXPECT_NE(list, nullptr);
  }
  const StageSpec* page = list;
  for (uint32_t kind : {2u, 3u}) {
    s.GetStageList(kind, &count, &list);
    EXPECT_EQ(count, 2u);
    EXPECT_NE(list, page);
  }
  s.GetStageList(4, &count, &list);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
}

// The 128 NVM bytes come back unchanged, and SetSpeedMode overrides the RM305XT's initial mode of
// 1.
TEST_F(ModelTest, StoredValues) {
  std::unique_ptr<CScanner> s(CreateRM305XT());
  uint8_t nvm[128];
  for (int i = 0; i < 128; ++i) nvm[i] = static_cast<uint8_t>(i * 7);
  s->SetNVMData(nvm);
  EXPECT_EQ(std::memcmp(s->GetNVMData(), nvm, sizeof nvm), 0);
  s->SetSpeedMode(0);
  EXPECT_EQ(s->GetSpeedMode(), 0);

  ProbeRM305XT p;
  const ScanParameter adjusted = Params(4, 24, 4);
  // The requested record is gray and the adjusted one colour, so the comparison shows that
  // GetScanParameter copies out the adjusted record.
  p.SetParams(Params(2, 8), adjusted);
  ScanParameter out{};
  p.GetScanParameter(&out);
  EXPECT_EQ(std::memcmp(&out, &adjusted, sizeof out), 0);
}

}  // namespace
