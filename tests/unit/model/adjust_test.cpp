// The parameter adjustment and the stage lists of the RM-305XT and of the base model.
#include <gtest/gtest.h>

#include <memory>

#include "model_test_support.h"
#include "platform/bytes.h"

namespace {

using modeltest::Request;

// One case's expected outcome: the adjusted request as GetScanParameter returns it, the model's
// geometry, and the trace lines logged before the front cut line that the loop appends.
struct Expected {
  uint8_t mode, bits;
  uint16_t xRes, yRes, pixels;
  // Each is rebuilt from a high and a low 16-bit word, as hi * 65536 + lo.
  uint32_t lines, length;  // written back
  uint8_t background;
  bool scaled;
  // head and tail are compared with frontHeadLines and frontTailLine; the rear fields go to the
  // rear* members of the same geometry.
  uint32_t leftCut, rightCut, head, tail, rearLeftCut, rearRightCut, rearHead, rearTail, topLines;
  std::vector<std::string> trace;
};

// Expected in the trace of every case whose request leaves the background lines below 11.
const char* kBackground11 = "Reset Background Line to 11";
// MaxScan(4200, 8400) gives "Simulate maximum size scan: reset length to 4200/8400 Line", the line
// logged when the length is reset to the device's maximum.
std::string MaxScan(int length, int lines) {
  return logtest::Format("Simulate maximum size scan: reset length to %d/%d Line", length, lines);
}

// Adds nothing to ModelFixture; the tests below use its Traced and ModelTrace.
class AdjustTest : public modeltest::ModelFixture {};

// Every case builds a fresh model, so no adjustment or scale flag carries from one case into the
// next.
TEST_F(AdjustTest, RM305XTRequests) {
  // As the case names and the expected values read, Request takes mode, bits per pixel, method,
  // resolution, width and length, with method 1 for simplex, 4 for duplex and 5 for rear alone.
  ScanParameter gray200 = Request(2, 8, 1, 200, 2480, 3508);
  ScanParameter colour = Request(4, 24, 1, 300, 2592, 3300);
  colour.Left = 20;
  colour.Top = 10;
  ScanParameter duplex = Request(4, 24, 4, 300, 2480, 3508);
  ScanParameter duplex600 = Request(2, 8, 4, 600, 2480, 3508);
  ScanParameter lineart = Request(0, 1, 1, 300, 2480, 3508);
  ScanParameter halftone = Request(1, 1, 1, 150, 2480, 3508);
  halftone.HTPatternNo = 2;
  ScanParameter narrow = Request(4, 24, 1, 300, 1200, 1500);
  narrow.Left = 300;
  narrow.Top = 150;
  ScanParameter pastEdge = Request(4, 24, 1, 300, 2000, 1500);
  pastEdge.Left = 1000;
  ScanParameter longPage = Request(2, 8, 1, 300, 2592, 6000);
  ScanParameter ycc = Request(6, 12, 1, 300, 2592, 3300);
  ScanParameter manyLines = Request(4, 24, 1, 300, 2592, 3300);
  manyLines.byBackgroundLines = 150;
  ScanParameter unknown = Request(4, 24, 1, 300, 2592, 3300);
  // All four words at 0xFFFF make the combined lines and length 65535 * 65536 + 65535 =
  // 0xFFFFFFFF, and the tail comes back as 0xFFFF.
  unknown.LineNum = unknown.HiWordLineNum = unknown.Length = unknown.HiWordLength = 0xFFFF;

  // Each case is compared as colour, 24 bits, 300 dpi across and 2592 pixels, whatever mode or
  // resolution is asked.
  const struct {
    const char* what;
    ScanParameter request;
    Expected e;
  } cases[] = {
      // Colour at 300 across the sensor; the window is cut out and scaled to 200 dpi.
      {"200 dpi gray simplex", gray200,
       {4, 24, 300, 300, 2592, 4200, 4200, 11, true, 4, 108, 11, 3519, 4, 108, 11, 3519, 11,
        {kBackground11, MaxScan(4200, 4200)}}},
      // Already across the sensor: no cut from the full-width step, Left and Top stay.
      {"300 dpi colour simplex", colour,
       {4, 24, 300, 300, 2592, 4200, 4200, 11, false, 0, 0, 0, 3300, 0, 0, 0, 3300, 0,
        {kBackground11, MaxScan(4200, 4200)}}},
      {"300 dpi colour duplex", duplex,
       {4, 24, 300, 300, 2592, 4200, 4200, 11, false, 4, 108, 136, 3644, 4, 108, 136, 3644, 11,
        {kBackground11, MaxScan(4200, 4200)}}},
      // 600 dpi: 300 across, 600 down; the duplex offset is 250 lines.
      {"600 dpi gray duplex", duplex600,
       {4, 24, 300, 600, 2592, 8400, 4200, 11, true, 4, 108, 272, 7288, 4, 108, 272, 7288, 22,
        {kBackground11, MaxScan(4200, 8400)}}},
      {"line art", lineart,
       {4, 24, 300, 300, 2592, 4200, 4200, 11, true, 4, 108, 11, 3519, 4, 108, 11, 3519, 11,
        {kBackground11, MaxScan(4200, 4200)}}},
      {"halftone 150 dpi", halftone,
       {4, 24, 300, 300, 2592, 4200, 4200, 11, true, 4, 108, 11, 3519, 4, 108, 11, 3519, 11,
        {kBackground11, MaxScan(4200, 4200)}}},
      {"narrow window at an offset", narrow,
       {4, 24, 300, 300, 2592, 4200, 4200, 11, false, 304, 1088, 161, 1661, 304, 1088, 161, 1661, 161,
        {kBackground11, MaxScan(4200, 4200)}}},
      // The right cut would be negative: the window moves left onto the sensor.
      {"window past the right edge", pastEdge,
       {4, 24, 300, 300, 2592, 4200, 4200, 11, false, 592, 0, 11, 1511, 592, 0, 11, 1511, 11,
        {kBackground11, MaxScan(4200, 4200)}}},
      // Longer than the device's maximum: scanned as asked.
      {"long page", longPage,
       {4, 24, 300, 300, 2592, 6000, 6000, 11, true, 0, 0, 0, 6000, 0, 0, 0, 6000, 0, {kBackground11}}},
      {"YCC request", ycc,
       {4, 24, 300, 300, 2592, 4200, 4200, 12, false, 0, 0, 0, 3300, 0, 0, 0, 3300, 0,
        {"Reset Background Line to 12", "Reset Scan mode to RGB24", MaxScan(4200, 4200)}}},
      {"background lines above 100", manyLines,
       {4, 24, 300, 300, 2592, 4200, 4200, 110, false, 0, 0, 0, 3300, 0, 0, 0, 3300, 0,
        {"Reset Background Line to 110", MaxScan(4200, 4200)}}},
      {"unknown length", unknown,
       {4, 24, 300, 300, 2592, 0xFFFFFFFF, 0xFFFFFFFF, 11, false, 0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0,
        {kBackground11}}},
  };
  // Traced is called after the model is built and before the request is set, so ModelTrace below
  // holds only what this case's adjustment logs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CScanner> model(CreateRM305XT());
    Traced();
    model->SetScanParameter(c.request);
    ScanParameter a;
    model->GetScanParameter(&a);
    const ScanGeometry& g = model->Geometry();
    const Expected& e = c.e;
    EXPECT_EQ(a.ScanMode, e.mode);
    EXPECT_EQ(a.BitPerPixel, e.bits);
    EXPECT_EQ(a.XRes, e.xRes);
    EXPECT_EQ(a.YRes, e.yRes);
    EXPECT_EQ(a.PixelNum, e.pixels);
    // For the unknown length both words are 0xFFFF; for 8400 lines the high word is 0.
    EXPECT_EQ(a.HiWordLineNum * 65536u + a.LineNum, e.lines);
    EXPECT_EQ(a.HiWordLength * 65536u + a.Length, e.length);
    EXPECT_EQ(a.byBackgroundLines, e.background);
    EXPECT_EQ(g.scaled, e.scaled);
    // The cuts keep the window on the sensor: for gray200, 2592 - 4 - 2480 = 108 on the right; for
    // the window past the edge, 4 + 1000 + 2000 exceeds 2592, so the left cut becomes 2592 - 2000
    // = 592 and the right cut 0.
    EXPECT_EQ(g.leftCut, e.leftCut);
    EXPECT_EQ(g.rightCut, e.rightCut);
    // Head is the 11 background lines plus Top and, for duplex, a 125-line offset: 11 + 125 = 136,
    // doubled to 272 at 600 dpi; tail is head plus the length, 136 + 3508 = 3644.
    EXPECT_EQ(g.frontHeadLines, e.head);
    EXPECT_EQ(g.frontTailLine, e.tail);
    EXPECT_EQ(g.rearLeftCut, e.rearLeftCut);
    EXPECT_EQ(g.rearRightCut, e.rearRightCut);
    EXPECT_EQ(g.rearHeadLines, e.rearHead);
    EXPECT_EQ(g.rearTailLine, e.rearTail);
    EXPECT_EQ(g.topLines, e.topLines);
    // The page list is built next, and the front is always cut on this model.
    std::vector<std::string> trace = e.trace;
    // The cut line comes last in every case and carries the expected head and tail.
    trace.push_back(logtest::Format("ParamCutImageFront.dwCutTop %u, ParamCutImageFront.dwCutTail %u", e.head, e.tail));
    EXPECT_EQ(ModelTrace(), trace);
  }
}

// Every capability list in this file ends in 0.
TEST_F(AdjustTest, CorvaneRearOnlyAndContinuousWithTheirCapabilities) {
  const uint32_t caps[] = {9, 15, 12, 44, 63, 0};
  CCorvane model(caps);
  ScanParameter rear = Request(4, 24, 5, 300, 2592, 3300);
  rear.ExtScanParam = 0x2000;  // continuous
  Traced();
  model.SetScanParameter(rear);
  ScanParameter a;
  model.GetScanParameter(&a);
  EXPECT_EQ(a.ScanMethod, 4);
  // Rear alone comes back as method 4, and 0x0800 joins the continuous bit.
  EXPECT_EQ(a.ExtScanParam, 0x2000 | 0x0800);
  EXPECT_EQ(a.LineNum, 4200);
  // 125 is the same offset that a duplex case adds to its head.
  EXPECT_EQ(model.Geometry().frontHeadLines, 125u);
  EXPECT_EQ(model.Geometry().frontTailLine, 0u);  // continuous: no tail
  EXPECT_EQ(ModelTrace(), (std::vector<std::string>{kBackground11,
                                                    "Device does not support rear page reset to duplex to simulate",
                                                    "Simulate continuous scan: reset length to 4200/4200Line",
                                                    "ParamCutImageFront.dwCutTop 125, ParamCutImageFront.dwCutTail 4200"}));

  // Rear alone without capability 15: the offset goes to the front, whose mirror waits for a
  // model that mirrors.
  const uint32_t rm[] = {9, 44, 63, 0};
  // Without capability 15 the method is not logged as reset, but the front still takes the
  // 125-line offset.
  CCorvane plain(rm);
  plain.SetScanParameter(Request(4, 24, 5, 300, 2592, 3300));
  EXPECT_EQ(plain.Geometry().frontHeadLines, 125u);
  EXPECT_TRUE(plain.FrontMirrorPending());
}

// The inquiry bytes are set before the model is built, as the adjustment reads them.
TEST_F(AdjustTest, BaseModelRules) {
  g_InquiryData[95] = 0x04;
  g_InquiryData[91] = 0x80;
  g_InquiryData[57] = 8;  // line art pixel unit
  const uint32_t caps[] = {9, 44, 21, 0};
  CScanner model(caps);

  // Below 75 dpi both become 75 and binary is scanned as gray; the width rounds up to the
  // requested mode's unit.
  ScanParameter low = Request(0, 1, 1, 50, 2550, 3300);
  Traced();
  model.SetScanParameter(low);
  ScanParameter a;
  model.GetScanParameter(&a);
  EXPECT_EQ(a.XRes, 75);
  EXPECT_EQ(a.YRes, 75);
  EXPECT_EQ(a.ScanMode, 2);
  EXPECT_EQ(a.PixelNum, 640);  // 2550 x 75 / 300 = 637, up to a multiple of 8
  // 3300 lines at 300 dpi become 3300 * 75 / 300 = 825 at 75 dpi.
  EXPECT_EQ(a.LineNum, 825);
  EXPECT_EQ(a.byBackgroundLines, 1);
  EXPECT_TRUE(model.Geometry().scaled);
  EXPECT_EQ(ModelTrace(), (std::vector<std::string>{"Reset Background Line to 1"}));

  // 600 dpi sheet-feeder scans longer than the device are limited.
  ScanParameter tall = Request(2, 8, 1, 600, 2592, 5000);
  tall.byBackgroundLines = 5;
  model.SetScanParameter(tall);
  model.GetScanParameter(&a);
  EXPECT_EQ(a.Length, 4200);
  EXPECT_EQ(a.LineNum, 8400);
  EXPECT_EQ(a.byBackgroundLines, 5);
  EXPECT_EQ(ModelTrace(), (std::vector<std::string>{"PX416 600 DPI ADF Mode adjust scan length to 4200/8400Line"}));

  // The same tall request with the continuous bit only changes which line is logged.
  tall.ExtScanParam = 0x2000;
  model.SetScanParameter(tall);
  EXPECT_EQ(ModelTrace(), (std::vector<std::string>{"Simulate continuous scan: reset length to 4200/8400Line"}));

  // The scale flag of one job does not reach the next.
  model.SetScanParameter(Request(2, 8, 1, 300, 2592, 3300));
  EXPECT_FALSE(model.Geometry().scaled);
}

// ---- Stage lists ----

struct Stage {
  int32_t type;
  const void* param;
};

// Reads one kind of list; as the tests use them, 0 is the front, 1 the rear, and 2 and 3 the
// background strips.
std::vector<Stage> List(const CScanner& m, uint32_t kind) {
  uint32_t count = 0;
  const StageSpec* list = nullptr;
  m.GetStageList(kind, &count, &list);
  std::vector<Stage> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back({list[i].type, list[i].pParam});
  return out;
}
std::vector<int32_t> Types(const std::vector<Stage>& l) {
  std::vector<int32_t> t;
  for (const Stage& s : l) t.push_back(s.type);
  return t;
}
// Returns the block of the first stage of that type, cast to T on the caller's word.
template <class T>
const T& Block(const std::vector<Stage>& l, int32_t type) {
  for (const Stage& s : l)
    if (s.type == type) return *static_cast<const T*>(s.param);
  // On a missing stage the failure is recorded and a default T returned, so the checks that follow
  // still run.
  ADD_FAILURE() << "no stage " << type;
  // One static per T, shared by every miss of that type.
  static T none{};
  return none;
}

// The rear list is the front's with a mirror stage 33 after the scale 19; line art ends in 13,
// halftone pattern 3 in 14 and pattern 10 in 15.
TEST_F(AdjustTest, RM305XTPageListsForEachKindOfScan) {
  using V = std::vector<int32_t>;
  ScanParameter colour = Request(4, 24, 4, 200, 2480, 3508);
  ScanParameter gray = Request(2, 8, 4, 300, 2480, 3508);
  ScanParameter gray16 = Request(2, 16, 4, 300, 2480, 3508);
  ScanParameter lineart = Request(0, 1, 4, 300, 2480, 3508);
  ScanParameter halftone = Request(1, 1, 4, 300, 2480, 3508);
  halftone.HTPatternNo = 3;
  ScanParameter diffusion = halftone;
  diffusion.HTPatternNo = 10;
  ScanParameter rearOnly = Request(2, 8, 5, 300, 2480, 3508);
  const struct {
    const char* what;
    ScanParameter r;
    V front, rear;
  } cases[] = {
      {"colour", colour, V{28, 22, 19}, V{28, 22, 19, 33}},
      {"gray 8", gray, V{22, 19, 6, 28}, V{22, 19, 33, 6, 28}},
      {"gray 16", gray16, V{22, 19, 5, 28}, V{22, 19, 33, 5, 28}},
      {"line art", lineart, V{22, 19, 6, 28, 13}, V{22, 19, 33, 6, 28, 13}},
      {"halftone", halftone, V{22, 19, 6, 28, 14}, V{22, 19, 33, 6, 28, 14}},
      {"halftone beyond the patterns", diffusion, V{22, 19, 6, 28, 15}, V{22, 19, 33, 6, 28, 15}},
      {"rear alone", rearOnly, V{22, 19, 33, 6, 28}, V{22, 19, 33, 6, 28}},
  };
  // One model serves all cases, so each SetScanParameter must rebuild both lists.
  std::unique_ptr<CScanner> model(CreateRM305XT());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    model->SetScanParameter(c.r);
    EXPECT_EQ(Types(List(*model, 0)), c.front);
    EXPECT_EQ(Types(List(*model, 1)), c.rear);
  }

  // Key parameters of a duplex gray 8 job.
  model->SetScanParameter(gray);
  // The cut takes the duplex geometry: 4 and 108 across, 136 to 3644 down; only the front skips
  // the 11 background lines and is delayed.
  const auto front = List(*model, 0), rear = List(*model, 1);
  const auto& cut = Block<ParamCutImage>(front, 22);
  EXPECT_EQ(cut.byColor, 1);
  EXPECT_EQ(cut.byDelayed, 1);
  EXPECT_EQ(cut.dwSrcWidth, 2592u);
  EXPECT_EQ(cut.dwCutLeft, 4u);
  EXPECT_EQ(cut.dwCutRight, 108u);
  EXPECT_EQ(cut.dwCutTop, 136u);
  EXPECT_EQ(cut.dwCutTail, 3644u);
  EXPECT_EQ(cut.dwSkipLines, 11u);
  const auto& rearCut = Block<ParamCutImage>(rear, 22);
  EXPECT_NE(&rearCut, &cut);
  EXPECT_EQ(rearCut.byDelayed, 0);
  EXPECT_EQ(rearCut.dwSkipLines, 0u);
  const auto& scale = Block<ParamScale>(front, 19);
  // Front and rear point at one scale block, so a change to it reaches both sides.
  EXPECT_EQ(&scale, &Block<ParamScale>(rear, 19));  // shared
  // At 300 dpi both widths and both line counts stay as asked.
  EXPECT_EQ(scale.dwSrcWidth, 2480u);
  EXPECT_EQ(scale.dwDstWidth, 2480u);
  EXPECT_EQ(scale.byFixedRatio, 0);
  EXPECT_EQ(scale.dwSrcLines, 3508u);
  EXPECT_EQ(scale.dwDstLines, 3508u);
  const auto& mirror = Block<ParamMirror>(rear, 33);
  EXPECT_EQ(mirror.dwWidth, 2480u);
  // The mirror runs before the gray conversion, so it still moves 3 bytes of RGB per pixel.
  EXPECT_EQ(mirror.dwBytesPerPixel, 3u);
  const auto& toGray = Block<ParamColorToGray>(front, 6);
  // The same red weight the pipeline test uses to derive its expected gray.
  EXPECT_DOUBLE_EQ(toGray.dRed, 0.212671);
  EXPECT_EQ(toGray.byChannel, 0);
  const auto& gamma = Block<ParamSoftwareGamma>(front, 28);
  // After the gray conversion the gamma sees 1 byte per pixel.
  EXPECT_EQ(gamma.dwBytesPerPixel, 1u);
  EXPECT_EQ(gamma.dwWidth, 2480u);

  // A gray of the green filter takes green alone; the software gamma follows the gamma sent.
  ScanParameter green = gray;
  green.ColorFilter = 2;
  // Front gamma reads global table 2 and rear table 6, both into stage slot 1; the distinct values
  // show which table each side took.
  g_GammaTables[2][10] = 99;
  g_GammaTables[6][10] = 77;
  model->SetScanParameter(green);
  const auto& g2 = Block<ParamColorToGray>(List(*model, 0), 6);
  EXPECT_EQ(g2.byChannel, 2);
  EXPECT_EQ(g2.dRed, 0.0);
  EXPECT_EQ(g2.dGreen, 1.0);
  EXPECT_EQ(Block<ParamSoftwareGamma>(List(*model, 0), 28).Tables[1][10], 99);
  EXPECT_EQ(Block<ParamSoftwareGamma>(List(*model, 1), 28).Tables[1][10], 77);
  // UpdateSWGammaTable copies sent[2] and sent[6] into the stages, as the 11 and 66 read back
  // show.
  uint8_t sent[8][256] = {};
  sent[2][10] = 11;
  sent[6][10] = 66;
  Traced();
  model->UpdateSWGammaTable(sent);
  EXPECT_EQ(Block<ParamSoftwareGamma>(List(*model, 0), 28).Tables[1][10], 11);
  EXPECT_EQ(Block<ParamSoftwareGamma>(List(*model, 1), 28).Tables[1][10], 66);
  EXPECT_EQ(ModelTrace(), (std::vector<std::string>{"=> CCorvane::UpdateSWGammaTable",
                                                    "<= CCorvane::UpdateSWGammaTable"}));
  // Without a filter the refresh changes nothing the stages read.
  model->SetScanParameter(gray);
  const uint8_t before = Block<ParamSoftwareGamma>(List(*model, 0), 28).Tables[1][10];
  model->UpdateSWGammaTable(sent);
  EXPECT_EQ(Block<ParamSoftwareGamma>(List(*model, 0), 28).Tables[1][10], before);
}

// A Corvane whose geometry the test sets by hand, as no request of this family reaches it.
struct HandSetCorvane : CCorvane {
  using CCorvane::CCorvane;
  ScanGeometry geometry;
  void AdjustScanParameter() override {
    m_adjusted = m_requested;
    m_geometry = geometry;
  }
};

TEST_F(AdjustTest, RearFillerAndFixedRatio) {
  const uint32_t caps[] = {9, 0};
  HandSetCorvane model(caps);
  // Only the front has a cut; the rear gets a filler stage 0xFFFE carrying the full 2592-pixel
  // width.
  model.geometry.leftCut = 8;  // the front is cut, the rear needs nothing
  model.SetScanParameter(Request(4, 24, 4, 300, 2592, 3300));
  EXPECT_EQ(Types(List(model, 0)), (std::vector<int32_t>{22}));
  const auto rear = List(model, 1);
  EXPECT_EQ(Types(rear), (std::vector<int32_t>{0xFFFE}));
  EXPECT_EQ(Block<ParamPixelWidth>(rear, 0xFFFE).dwWidth, 2592u);
  // Simplex has no rear, so its list is empty.
  model.SetScanParameter(Request(4, 24, 1, 300, 2592, 3300));  // simplex: no filler
  EXPECT_EQ(Types(List(model, 1)), (std::vector<int32_t>{}));

  // Unknown length scaled: fixed ratio, nearest in speed mode 0, no line counts.
  model.geometry = ScanGeometry{};
  model.geometry.scaled = true;
  ScanParameter p = Request(4, 24, 1, 200, 2592, 3300);
  p.LineNum = p.HiWordLineNum = p.Length = p.HiWordLength = 0xFFFF;
  model.SetSpeedMode(0);
  model.SetScanParameter(p);
  const auto& scale = Block<ParamScale>(List(model, 0), 20);
  EXPECT_EQ(scale.byFixedRatio, 1);
  EXPECT_EQ(scale.dwRatioNum, 200u);
  EXPECT_EQ(scale.dwRatioDen, 200u);
  // With the length unknown both line counts are 0.
  EXPECT_EQ(scale.dwSrcLines, 0u);
  EXPECT_EQ(scale.dwDstLines, 0u);
}

// Kind 2 is the front's background strip and kind 3 the rear's.
TEST_F(AdjustTest, BackgroundLists) {
  g_InquiryData[94] = 0x40;  // planar colour
  std::unique_ptr<CScanner> rm(CreateRM305XT());
  // Colour at the page's width: the front strip stays planar, the rear is packed and unpacked.
  rm->SetScanParameter(Request(4, 24, 4, 300, 2592, 3300));
  EXPECT_EQ(Types(List(*rm, 2)), (std::vector<int32_t>{}));
  EXPECT_EQ(Types(List(*rm, 3)), (std::vector<int32_t>{18, 26}));
  // Gray at 200 dpi: scaled to the width, converted.
  rm->SetScanParameter(Request(2, 8, 1, 200, 2480, 3300));
  const auto bg = List(*rm, 2);
  EXPECT_EQ(Types(bg), (std::vector<int32_t>{18, 20, 6}));
  const auto& s = Block<ParamScale>(bg, 20);
  EXPECT_EQ(s.dwSrcWidth, 2592u);
  EXPECT_EQ(s.dwDstWidth, 1648u);
  // The 11 background lines pass through the scale unchanged.
  EXPECT_EQ(s.dwSrcLines, 11u);
  EXPECT_EQ(s.dwDstLines, 11u);
  // Line art: binarised after the gray.
  rm->SetScanParameter(Request(0, 1, 1, 300, 2592, 3300));
  EXPECT_EQ(Types(List(*rm, 3)), (std::vector<int32_t>{18, 6, 13}));

  // The base model's one list: a strip that needs only the pack is left empty.
  const uint32_t none[] = {0};
  CScanner base(none);
  plat::put_be16(&g_InquiryData[85], 2592);
  base.SetScanParameter(Request(4, 24, 1, 300, 2592, 3300));
  // A width equal to that value needs no stages; 2400 adds the scale 20 between 18 and 26.
  EXPECT_EQ(Types(List(base, 2)), (std::vector<int32_t>{}));
  base.SetScanParameter(Request(4, 24, 1, 300, 2400, 3300));
  EXPECT_EQ(Types(List(base, 2)), (std::vector<int32_t>{18, 20, 26}));
}

}  // namespace
