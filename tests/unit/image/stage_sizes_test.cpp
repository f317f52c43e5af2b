// Sizes in parameter blocks: updates that change them, and the bounds of the tables that init
// builds from them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "image/stage_params.h"
#include "image/stage_util.h"
#include "stage_test_util.h"

namespace {

// A size field of a block: its offset and width (1 or 4 bytes).
struct Field {
  const char* name;
  size_t offset;
  size_t width;
};

// One-byte fields are read directly. Any other width is read as four bytes with memcpy, so an
// unaligned offset inside the block is fine, and the value is taken in host byte order.
uint32_t ReadField(const Bytes& block, const Field& f) {
  if (f.width == 1) return block[f.offset];
  uint32_t v;
  std::memcpy(&v, block.data() + f.offset, 4);
  return v;
}

// A one-byte field keeps only the low 8 bits of v, so growing 255 to 256 writes 0. Wider fields
// get all four bytes of v.
void WriteField(Bytes* block, const Field& f, uint32_t v) {
  if (f.width == 1)
    (*block)[f.offset] = static_cast<uint8_t>(v);
  else
    std::memcpy(block->data() + f.offset, &v, 4);
}

// Copies the whole object representation of a parameter struct, padding included. The engine then
// sees the same bytes it would read through a pointer to p.
template <class P>
Bytes BlockOf(const P& p) {
  const auto* b = reinterpret_cast<const uint8_t*>(&p);
  return Bytes(b, b + sizeof p);
}

// Builds a Field from a member name: the stringized name for traces, its offset and its size. A
// member of any size other than 1 takes the four-byte path in ReadField and WriteField.
#define KQ_FIELD(P, f) Field{#f, offsetof(P, f), sizeof(P::f)}

// A stage type, a block that builds that stage, and the size or layout fields the update test
// perturbs one at a time.
struct RowCase {
  int32_t type;
  Bytes block;
  std::vector<Field> sizes;
};

// One working block per stage row with every field that gives a size or a layout.
std::vector<RowCase> RowCases() {
  std::vector<RowCase> cases;
  // One width-only block shared by the five stage types that take just a pixel width.
  const ParamPixelWidth width{24};
  for (int32_t t : {kStageColor24ToColor48, kStageGray8ToGray16, kStagePx416ColorPack,
                    kStageBackgroundColorUnpack, kStageNoProcessing})
    cases.push_back({t, BlockOf(width), {KQ_FIELD(ParamPixelWidth, dwWidth)}});
  const ParamColorToGray gray{24, 0.3, 0.6, 0.1, 0};
  // The two colour-to-gray blocks differ only in their last member (0 and 2). Each size update is
  // therefore tried under both settings.
  const ParamColorToGray green{24, 0.3, 0.6, 0.1, 2};
  for (int32_t t : {kStageColor24ToGray16, kStageColor24ToGray8})
    for (const ParamColorToGray* g : {&gray, &green})
      cases.push_back({t, BlockOf(*g), {KQ_FIELD(ParamColorToGray, dwWidth)}});
  const ParamLineart lineart{24, 128};
  cases.push_back({kStageGray8ToLineart, BlockOf(lineart), {KQ_FIELD(ParamLineart, dwWidth)}});
  ParamHalftone halftone{};
  halftone.dwWidth = 24;
  halftone.byPatternIndex = 3;
  cases.push_back({kStageGray8ToHalftone, BlockOf(halftone), {KQ_FIELD(ParamHalftone, dwWidth)}});
  const ParamErrorDiffusion diffusion{24};
  cases.push_back({kStageGray8ToErrorDiffusion, BlockOf(diffusion),
                   {KQ_FIELD(ParamErrorDiffusion, dwWidth)}});
  ParamYcc ycc{};
  ycc.dwWidth = 24;
  ycc.dKr = 0.299;
  ycc.dKg = 0.587;
  ycc.dKb = 0.114;
  for (int32_t t : {kStageQ3YccToColor24, kStageOstrelYcc422ToC24})
    cases.push_back({t, BlockOf(ycc), {KQ_FIELD(ParamYcc, dwWidth)}});
  const ParamRgbToYcc toYcc{24, 0.299, 0.587, 0.114};
  cases.push_back({kStageColor24ToQ3Ycc, BlockOf(toYcc), {KQ_FIELD(ParamRgbToYcc, dwWidth)}});
  const std::vector<Field> scaleSizes = {
      KQ_FIELD(ParamScale, dwSrcWidth), KQ_FIELD(ParamScale, dwSrcLines),
      KQ_FIELD(ParamScale, dwDstWidth), KQ_FIELD(ParamScale, dwDstLines),
      KQ_FIELD(ParamScale, dwRatioNum), KQ_FIELD(ParamScale, dwRatioDen),
      KQ_FIELD(ParamScale, byColor),    KQ_FIELD(ParamScale, byFixedRatio)};
  // The scale blocks differ in destination width, ratio and their last two byte members (1, 0
  // against 0, 1). Every scale stage type is built from both.
  const ParamScale proportional{24, 40, 17, 30, 3, 4, 1, 0};
  const ParamScale fixed{24, 40, 30, 30, 5, 4, 0, 1};
  for (int32_t t : {kStageBilinearScale, kStageNearestScale, kStageHighQualityScaleUp}) {
    cases.push_back({t, BlockOf(proportional), scaleSizes});
    cases.push_back({t, BlockOf(fixed), scaleSizes});
  }
  const std::vector<Field> cutSizes = {
      KQ_FIELD(ParamCutImage, byColor),    KQ_FIELD(ParamCutImage, byDelayed),
      KQ_FIELD(ParamCutImage, dwSrcWidth), KQ_FIELD(ParamCutImage, dwCutLeft),
      KQ_FIELD(ParamCutImage, dwCutRight), KQ_FIELD(ParamCutImage, dwCutTop),
      KQ_FIELD(ParamCutImage, dwCutTail),  KQ_FIELD(ParamCutImage, dwSkipLines)};
  // The cut block is tried with byDelayed both 0 and 1, with all other sizes equal.
  for (uint8_t delayed : {0, 1}) {
    const ParamCutImage cut{1, delayed, 24, 3, 4, 2, 30, 1};
    cases.push_back({kStageCutImage, BlockOf(cut), cutSizes});
  }
  const ParamLineDifference ld{24, 0, 2, 4};
  cases.push_back({kStageLineDifference, BlockOf(ld),
                   {KQ_FIELD(ParamLineDifference, dwWidth), KQ_FIELD(ParamLineDifference, dwDelayR),
                    KQ_FIELD(ParamLineDifference, dwDelayG),
                    KQ_FIELD(ParamLineDifference, dwDelayB)}});
  ParamSoftwareGamma gamma{};
  gamma.dwBytesPerPixel = 3;
  gamma.dwWidth = 24;
  // Tables 1 to 3 are inverted and table 0 stays zero. A wrong table choice after an update then
  // changes the output.
  for (int i = 0; i < 256; ++i) gamma.Tables[1][i] = gamma.Tables[2][i] = gamma.Tables[3][i] = 255 - i;
  cases.push_back({kStageSoftwareGamma, BlockOf(gamma),
                   {KQ_FIELD(ParamSoftwareGamma, dwBytesPerPixel),
                    KQ_FIELD(ParamSoftwareGamma, dwWidth)}});
  ParamTrueGray trueGray{};
  trueGray.dwWidth = 24;
  cases.push_back({kStageOstrelYcc422ToTrueGray, BlockOf(trueGray),
                   {KQ_FIELD(ParamTrueGray, dwWidth)}});
  const ParamSegmentPack segment{300, 1, 10, 600, 1, {0, 0}};
  cases.push_back({kStageOstrelCisPack, BlockOf(segment),
                   {KQ_FIELD(ParamSegmentPack, dwResolution),
                    KQ_FIELD(ParamSegmentPack, dwBytesPerPixel),
                    KQ_FIELD(ParamSegmentPack, dwStartPixel), KQ_FIELD(ParamSegmentPack, dwPixels)}});
  ParamQuadSegmentPack quad{};
  quad.dwSegmentPixels = 12;
  quad.dwBytesPerPixel = 3;
  quad.dwStartPixel = 2;
  quad.dwPixels = 30;
  quad.Trim[0][0] = 1;
  quad.Trim[2][1] = 2;
  quad.Order[0] = 3;
  quad.Order[1] = 2;
  quad.Order[2] = 1;
  cases.push_back({kStageTl7300RgbCisPack, BlockOf(quad),
                   {KQ_FIELD(ParamQuadSegmentPack, dwSegmentPixels),
                    KQ_FIELD(ParamQuadSegmentPack, dwBytesPerPixel),
                    KQ_FIELD(ParamQuadSegmentPack, dwStartPixel),
                    KQ_FIELD(ParamQuadSegmentPack, dwPixels),
                    Field{"Trim[0][0]", offsetof(ParamQuadSegmentPack, Trim), 1}}});
  const ParamMirror mirror{24, 3};
  for (int32_t t : {kStageHorizontalMirror, kStageVerticalMirror})
    cases.push_back({t, BlockOf(mirror),
                     {KQ_FIELD(ParamMirror, dwWidth), KQ_FIELD(ParamMirror, dwBytesPerPixel)}});
  const ParamPadding pad{24, 5, 7, 0x80};
  cases.push_back({kStageLeftRightPadding, BlockOf(pad),
                   {KQ_FIELD(ParamPadding, dwWidth), KQ_FIELD(ParamPadding, dwLeft),
                    KQ_FIELD(ParamPadding, dwRight)}});
  return cases;
}

// An engine over one stage, started.
struct Engine {
  // The block is copied into block_ before spec is made, so the pointer Create receives stays
  // valid as long as the Engine. Start runs only after a successful Create. created keeps Create's
  // result for the bound test.
  explicit Engine(int32_t type, const Bytes& block) : block_(block) {
    const StageSpec spec{type, block_.data()};
    created = ip.Create(1, &spec);
    if (created) ip.Start();
  }
  // An engine that hands back no output pointer yields an empty result. ok keeps Process's return
  // for the caller to assert.
  Bytes Run(const Bytes& in) {
    const uint8_t* out = nullptr;
    uint32_t len = 0;
    ok = ip.Process(in.data(), static_cast<uint32_t>(in.size()), &out, &len);
    return out ? Bytes(out, out + len) : Bytes();
  }
  // Declared before ip, so it is destroyed after the engine that was created over its bytes.
  Bytes block_;
  ImageProcess ip;
  bool created = false;
  bool ok = false;
};

// Every row, every size field grown and shrunk: the update is either refused with 151/2005 and
// the stage works as built, or taken and the stage then works exactly as one built with the
// new block. Under ASan an update that a stage cannot honour shows up as a bad access.
TEST(StageSizes, UpdatesThatChangeASizeAreRefusedOrHonoured) {
  const Bytes input = Noise(4 * 7740, 5);  // several lines of every layout above
  for (const RowCase& c : RowCases()) {
    for (const Field& f : c.sizes) {
      const uint32_t v = ReadField(c.block, f);
      // Four-byte fields double plus one, so even 0 grows to 1. For example, width 24 becomes 49
      // and shrinks to 12. One-byte fields grow by one, so byColor 1 becomes 2 and shrinks to 0.
      const uint32_t grown = f.width == 1 ? v + 1 : v * 2 + 1;
      // v / 2 equals v when v is 0. That case is an update that changes nothing, and it must still
      // pass the same checks.
      for (uint32_t nv : {grown, v / 2}) {
        SCOPED_TRACE(std::string(StageTypeName(c.type)) + " " + f.name + " " + std::to_string(v) +
                     " -> " + std::to_string(nv));
        // A new engine for each value, so an earlier update never carries into the next case.
        Engine updated(c.type, c.block);
        ASSERT_TRUE(updated.created);
        Bytes fresh = c.block;
        WriteField(&fresh, f, nv);
        const StageSpec spec{c.type, fresh.data()};
        const bool taken = updated.ip.UpdateParameters(1, &spec);
        // Start is called after the update whether it was taken or refused, before any Process.
        ASSERT_TRUE(updated.ip.Start());
        const Bytes after = updated.Run(input);
        ASSERT_TRUE(updated.ok);
        if (!taken) {
          EXPECT_EQ(updated.ip.dwStatus, 151u);
          EXPECT_EQ(updated.ip.dwStatusLong, 2005u);
        }
        // The reference is built from whichever block the updated engine should now be running.
        // That is the new block if the update was taken and the old one if it was refused. The two
        // outputs must match byte for byte.
        Engine built(c.type, taken ? fresh : c.block);
        ASSERT_TRUE(built.created);
        EXPECT_EQ(after, built.Run(input));
      }
    }
  }
}

// The gamma stage's new block changes only table contents, while the diffusion stage's width grows
// from 8 to 16. The whole two-stage update must be refused. Neither block is applied, so the
// output stays equal to the run before the update.
TEST(StageSizes, RefusedUpdateChangesNoStageOfTheList) {
  ParamSoftwareGamma gamma{};
  gamma.dwBytesPerPixel = 1;
  gamma.dwWidth = 8;
  for (int i = 0; i < 256; ++i) gamma.Tables[1][i] = static_cast<uint8_t>(i);
  const ParamErrorDiffusion diffusion{8};
  Pipeline p({{kStageSoftwareGamma, &gamma}, {kStageGray8ToErrorDiffusion, &diffusion}});
  ASSERT_TRUE(p.ok());
  const Bytes in = Noise(64, 2);
  const Bytes before = p.Run(in);

  // Only table 1 is inverted. With one byte per pixel, output that differs from before would show
  // that this block was taken.
  ParamSoftwareGamma inverted = gamma;
  for (int i = 0; i < 256; ++i) inverted.Tables[1][i] = static_cast<uint8_t>(255 - i);
  const ParamErrorDiffusion wider{16};
  const StageSpec list[] = {{kStageSoftwareGamma, &inverted}, {kStageGray8ToErrorDiffusion, &wider}};
  // A refusal is reported by a false return plus the 151/2005 status pair, the same as a refused
  // single-stage update.
  EXPECT_FALSE(p.engine().UpdateParameters(2, list));
  EXPECT_EQ(p.engine().dwStatus, 151u);
  EXPECT_EQ(p.engine().dwStatusLong, 2005u);
  ASSERT_TRUE(p.engine().Start());
  EXPECT_EQ(p.Run(in), before);  // the gamma block was not taken either
  ASSERT_TRUE(p.last_ok());
}

// Init-time tables hold at most what a line of the largest model holds (delay rings and
// carried lines a bounded number of such lines); past that, init fails at once with 151/2005.
TEST(StageSizes, InitTablesAreBoundedByTheLargestLine) {
  const uint32_t maxPixels = static_cast<uint32_t>(kqimg::kMaxLinePixels);
  // fits is whether Create must succeed for that block. A failing block must also leave status
  // 151/2005.
  struct Case {
    const char* what;
    int32_t type;
    Bytes block;
    bool fits;
  };
  // Ratio 1/1 and byFixedRatio 0. Only the widths, line counts and colour flag vary between scale
  // cases.
  auto scale = [](uint32_t src, uint32_t srcLines, uint32_t dst, uint32_t dstLines, uint8_t color) {
    return BlockOf(ParamScale{src, srcLines, dst, dstLines, 1, 1, color, 0});
  };
  // byWholeSegments is 1 and every other member stays zero, including trims and order. Only
  // segment pixels and bytes per pixel are varied.
  auto quad = [](uint32_t s, uint32_t b) {
    ParamQuadSegmentPack q{};
    q.dwSegmentPixels = s;
    q.dwBytesPerPixel = b;
    q.byWholeSegments = 1;
    return BlockOf(q);
  };
  const uint32_t colourLine = 2592 * 3;
  // Each bound appears as a case that fits, a case just past it, and a case at 0xFFFFFFFF, whose
  // products with other sizes overflow 32 bits. The bilinear names count srcLines + 1 carried
  // lines, so srcLines 1023 is the last that fits. Segment pack passes at 38 bytes per pixel and
  // fails at 39. Quad pack is bounded by maxPixels / 4 segment pixels, even with 0 bytes per
  // pixel.
  const std::vector<Case> cases = {
      {"diffusion widest", kStageGray8ToErrorDiffusion, BlockOf(ParamErrorDiffusion{maxPixels}), true},
      {"diffusion wider", kStageGray8ToErrorDiffusion, BlockOf(ParamErrorDiffusion{maxPixels + 1}), false},
      {"diffusion 4G", kStageGray8ToErrorDiffusion, BlockOf(ParamErrorDiffusion{0xFFFFFFFF}), false},
      {"nearest widest colour", kStageNearestScale, scale(maxPixels, 10, maxPixels, 10, 1), true},
      {"nearest dst wider", kStageNearestScale, scale(100, 10, maxPixels + 1, 10, 0), false},
      {"nearest src wider", kStageNearestScale, scale(maxPixels + 1, 10, 100, 10, 0), false},
      {"bilinear widest colour", kStageBilinearScale, scale(maxPixels, 10, maxPixels, 10, 1), true},
      {"bilinear dst wider", kStageBilinearScale, scale(100, 10, maxPixels + 1, 10, 0), false},
      {"bilinear src wider", kStageBilinearScale, scale(maxPixels + 1, 10, 100, 10, 0), false},
      {"bilinear carry of 1024 lines", kStageBilinearScale, scale(maxPixels, 1023, 10, 1, 1), true},
      {"bilinear carry of 1025 lines", kStageBilinearScale, scale(maxPixels, 1024, 10, 1, 1), false},
      {"bilinear carry of 4G lines", kStageBilinearScale, scale(2592, 0xFFFFFFFF, 10, 1, 1), false},
      {"segment pack 38 bytes", kStageOstrelCisPack,
       BlockOf(ParamSegmentPack{600, 38, 0, 100, 0, {0, 0}}), true},
      {"segment pack 39 bytes", kStageOstrelCisPack,
       BlockOf(ParamSegmentPack{600, 39, 0, 100, 0, {0, 0}}), false},
      {"segment pack 4G bytes", kStageOstrelCisPack,
       BlockOf(ParamSegmentPack{600, 0xFFFFFFFF, 0, 100, 0, {0, 0}}), false},
      {"quad pack largest line", kStageTl7300RgbCisPack, quad(maxPixels / 4, 3), true},
      {"quad pack past it", kStageTl7300RgbCisPack, quad(maxPixels / 4 + 1, 3), false},
      {"quad pack 4G x 4G", kStageTl7300RgbCisPack, quad(0xFFFFFFFF, 0xFFFFFFFF), false},
      {"quad pack widest, 0 B", kStageTl7300RgbCisPack, quad(maxPixels / 4, 0), true},
      {"quad pack wider, 0 B", kStageTl7300RgbCisPack, quad(maxPixels / 4 + 1, 0), false},
      // Rings of (3 x 1536 - 1536) channel lines: 1024 colour lines.
      {"line difference rings of 1024 lines", kStageLineDifference,
       BlockOf(ParamLineDifference{maxPixels, 0, 0, 1536}), true},
      {"line difference rings past 1024 lines", kStageLineDifference,
       BlockOf(ParamLineDifference{maxPixels, 0, 0, 1537}), false},
      {"line difference wider", kStageLineDifference,
       BlockOf(ParamLineDifference{maxPixels + 1, 0, 0, 1}), false},
      {"line difference 4G delay", kStageLineDifference,
       BlockOf(ParamLineDifference{colourLine, 0, 0, 0xFFFFFFFF}), false},
      {"cut ring 1024 lines", kStageCutImage,
       BlockOf(ParamCutImage{1, 1, maxPixels, 0, 0, 1024, 2000, 0}), true},
      {"cut ring 1025 lines", kStageCutImage,
       BlockOf(ParamCutImage{1, 1, maxPixels, 0, 0, 1025, 2000, 0}), false},
      {"cut ring 4G lines", kStageCutImage,
       BlockOf(ParamCutImage{1, 1, 2592, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Construction attempts Create and skips Start when Create fails, so a refused block is seen
    // through created alone.
    Engine e(c.type, c.block);
    EXPECT_EQ(e.created, c.fits);
    if (!c.fits) {
      EXPECT_EQ(e.ip.dwStatus, 151u);
      EXPECT_EQ(e.ip.dwStatusLong, 2005u);
    }
  }
}

}  // namespace
