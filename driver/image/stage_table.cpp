// The stage table: one row per stage with its id, name, parameter block and entries. The
// engine finds a stage by a linear scan from row 0, so the row order is the search order.
#include "image/image_process.h"
#include "image/stage_util.h"

using namespace kqimg;

namespace kqimg {
// A no-op entry. Init, start and process slots with no work point here, so those slots are never
// null; destroy slots use nullptr instead.
void StageNothing(StageContext*) {}
}  // namespace kqimg

namespace {

// The shared no-op pointer that the rows below use for unused init, start and process entries.
constexpr StageEntry kNone = &StageNothing;

// The block size is that of the record the stage reads, so the two cannot drift apart.
template <class P>
constexpr StageDescriptor Row(StageType type, const char* name, StageEntry init, StageEntry start,
                              StageEntry process, StageEntry destroy,
                              StageSizeCheck keepsSizes = nullptr) {
  // Fields go in descriptor order: id, name, parameter block size, init, start, process, destroy
  // and size check. For example, Row<ParamScale> records sizeof(ParamScale) as the block size.
  // keepsSizes defaults to nullptr for stages whose init state reads none of the block's fields.
  return {type, name, static_cast<int32_t>(sizeof(P)), init, start, process, destroy, keepsSizes};
}

// Fields a stage builds its state from at init, so that an update may not change them (the
// nearest scaler's vertical counts are read at every block).
constexpr StageSizeCheck kErrorDiffusionSizes =
    &SameFields<ParamErrorDiffusion, &ParamErrorDiffusion::dwWidth>;
// Only the width is compared. An update that changes any other field of this block passes the
// check.
constexpr StageSizeCheck kRgbToYccSizes = &SameFields<ParamRgbToYcc, &ParamRgbToYcc::dwWidth>;
// InitNearest builds a pixel index with dwDstWidth entries, each a source offset scaled by the
// pixel size from byColor. A change to either width or to the colour flag would make that index
// stale.
constexpr StageSizeCheck kNearestSizes =
    &SameFields<ParamScale, &ParamScale::dwSrcWidth, &ParamScale::dwDstWidth, &ParamScale::byColor>;
// Unlike the nearest scaler, the line counts and the ratio fields are compared too. InitBilinear
// sizes the carry buffer from them: carryLines = dwSrcLines / dwDstLines + 1 when byFixedRatio is
// 0.
constexpr StageSizeCheck kBilinearSizes =
    &SameFields<ParamScale, &ParamScale::dwSrcWidth, &ParamScale::dwSrcLines,
                &ParamScale::dwDstWidth, &ParamScale::dwDstLines, &ParamScale::dwRatioNum,
                &ParamScale::dwRatioDen, &ParamScale::byColor, &ParamScale::byFixedRatio>;
// byDelayed and dwCutTop decide whether the delay ring exists and how big it is. The source width
// and the left and right cuts fix the byte offsets kept in CutState. dwCutTail and dwSkipLines are
// left out because ProcessCutImage reads them at every block.
constexpr StageSizeCheck kCutSizes =
    &SameFields<ParamCutImage, &ParamCutImage::byColor, &ParamCutImage::byDelayed,
                &ParamCutImage::dwSrcWidth, &ParamCutImage::dwCutLeft, &ParamCutImage::dwCutRight,
                &ParamCutImage::dwCutTop>;
constexpr StageSizeCheck kLineDifferenceSizes =
    &SameFields<ParamLineDifference, &ParamLineDifference::dwWidth, &ParamLineDifference::dwDelayR,
                &ParamLineDifference::dwDelayG, &ParamLineDifference::dwDelayB>;
constexpr StageSizeCheck kSegmentPackSizes =
    &SameFields<ParamSegmentPack, &ParamSegmentPack::dwResolution,
                &ParamSegmentPack::dwBytesPerPixel, &ParamSegmentPack::dwReverse>;
constexpr StageSizeCheck kQuadSegmentPackSizes =
    &SameFields<ParamQuadSegmentPack, &ParamQuadSegmentPack::dwSegmentPixels,
                &ParamQuadSegmentPack::dwBytesPerPixel, &ParamQuadSegmentPack::byReverse,
                &ParamQuadSegmentPack::byNaturalOrder, &ParamQuadSegmentPack::byWholeSegments,
                &ParamQuadSegmentPack::Trim, &ParamQuadSegmentPack::Order>;

// Ids that have a name for the stage-list trace but no implementation.
struct NamedId {
  int32_t type;
  const char* name;
};
// StageTypeName searches this list only after FindStageRow fails. If one of these ids later gets a
// table row, the row's name is returned instead.
constexpr NamedId kNamesWithoutRow[] = {
    {1, "Color 48 to Color 24"},       {2, "Color 48 to Gray 16"},
    {3, "Color 48 to Gray 8"},         {7, "Gray 16 to Color 48"},
    {8, "Gray 16 to Color 24"},        {9, "Gray 16 to Gray 8"},
    {10, "Gray 8 to Color 48"},        {11, "Gray 8 to Color 24"},
    {24, "KQ537 Duplex to Face Down"}, {25, "KQ537 Duplex to Face Up"},
    {27, "Q3 Shift bug"},
};

}  // namespace

// The kStageTableEnd row is the sentinel that stops FindStageRow, so it must stay last; any row
// placed after it is never found. If two rows had the same id, the earlier one would win. The two
// widening stages share ProcessDoubleBytes because both simply write each input byte twice.
const StageDescriptor g_StageTable[] = {
    Row<ParamPixelWidth>(kStageColor24ToColor48, "Color 24 to Color 48", kNone, kNone,
                         &ProcessDoubleBytes, nullptr),
    Row<ParamColorToGray>(kStageColor24ToGray16, "Color 24 to Gray 16", &InitColorToGray16, kNone,
                          &ProcessColorToGray16, nullptr),
    Row<ParamColorToGray>(kStageColor24ToGray8, "Color 24 to Gray 8", &InitColorToGray8, kNone,
                          &ProcessColorToGray8, nullptr),
    Row<ParamPixelWidth>(kStageGray8ToGray16, "Gray 8 to Gray 16", kNone, kNone,
                         &ProcessDoubleBytes, nullptr),
    Row<ParamLineart>(kStageGray8ToLineart, "Gray 8 to Lineart", kNone, kNone, &ProcessLineart,
                      nullptr),
    Row<ParamHalftone>(kStageGray8ToHalftone, "Gray 8 to Halftone", &InitHalftone,
                       &StartBinaryLineCounter, &ProcessHalftone, nullptr),
    Row<ParamErrorDiffusion>(kStageGray8ToErrorDiffusion, "Gray 8 to Error Diffusion",
                             &InitErrorDiffusion, &StartBinaryLineCounter, &ProcessErrorDiffusion,
                             &DestroyErrorDiffusion, kErrorDiffusionSizes),
    Row<ParamYcc>(kStageQ3YccToColor24, "Q3 YCC to Color 24", &InitQ3YccToColor, kNone,
                  &ProcessQ3YccToColor, nullptr),
    Row<ParamRgbToYcc>(kStageColor24ToQ3Ycc, "Color 24 to Q3 YCC", &InitColorToQ3Ycc,
                       &StartColorToQ3Ycc, &ProcessColorToQ3Ycc, nullptr, kRgbToYccSizes),
    Row<ParamPixelWidth>(kStagePx416ColorPack, "PX416 Color Pack", &InitColorPack, kNone,
                         &ProcessColorPack, nullptr),
    Row<ParamScale>(kStageBilinearScale, "Bilinear Scale", &InitBilinear, &StartBilinear,
                    &ProcessBilinear, &DestroyBilinear, kBilinearSizes),
    Row<ParamScale>(kStageNearestScale, "Nearest Scale", &InitNearest, &StartNearest,
                    &ProcessNearest, &DestroyNearest, kNearestSizes),
    Row<ParamScale>(kStageHighQualityScaleUp, "High Quality Scale up", kNone, kNone,
                    &ProcessHighQualityScaleUp, nullptr),
    Row<ParamCutImage>(kStageCutImage, "Cut Image", &InitCutImage, &StartCutImage,
                       &ProcessCutImage, &DestroyCutImage, kCutSizes),
    Row<ParamLineDifference>(kStageLineDifference, "Line Difference", &InitLineDifference,
                             &StartLineDifference, &ProcessLineDifference,
                             &DestroyLineDifference, kLineDifferenceSizes),
    Row<ParamPixelWidth>(kStageBackgroundColorUnpack, "Background Color Unpack", &InitColorUnpack,
                         kNone, &ProcessColorUnpack, nullptr),
    Row<ParamSoftwareGamma>(kStageSoftwareGamma, "Software gamma", kNone, kNone,
                            &ProcessSoftwareGamma, nullptr),
    Row<ParamYcc>(kStageOstrelYcc422ToC24, "Ostrel YCC422 to C24", &InitYcc422ToColor, kNone,
                  &ProcessYcc422ToColor, nullptr),
    Row<ParamTrueGray>(kStageOstrelYcc422ToTrueGray, "Ostrel YCC422 to TrueGray", kNone, kNone,
                       &ProcessYcc422ToTrueGray, nullptr),
    Row<ParamSegmentPack>(kStageOstrelCisPack, "Ostrel Cis Pack", &InitSegmentPack, kNone,
                          &ProcessSegmentPack, nullptr, kSegmentPackSizes),
    Row<ParamQuadSegmentPack>(kStageTl7300RgbCisPack, "TL7300 RGB Cis Pack", &InitQuadSegmentPack,
                              kNone, &ProcessQuadSegmentPack, nullptr, kQuadSegmentPackSizes),
    Row<ParamMirror>(kStageHorizontalMirror, "Horizontal Mirror", kNone, kNone,
                     &ProcessHorizontalMirror, nullptr),
    Row<ParamMirror>(kStageVerticalMirror, "Vertical Mirror", kNone, kNone, kNone,
                     nullptr),  // does nothing
    Row<ParamPadding>(kStageLeftRightPadding, "Left Right Padding", kNone, kNone, &ProcessPadding,
                      nullptr),
    Row<ParamPixelWidth>(kStageNoProcessing, "No Processing", kNone, kNone, &ProcessNoProcessing,
                         nullptr),
    {kStageTableEnd, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Returns the row index, or -1 for an id with no row.
int32_t FindStageRow(int32_t type) {
  // The sentinel row is never compared. FindStageRow(kStageTableEnd) therefore returns -1 rather
  // than the sentinel's index.
  for (int32_t i = 0; g_StageTable[i].type != kStageTableEnd; ++i)
    if (g_StageTable[i].type == type) return i;
  return -1;
}

// Gives the table's name when the id has a row, otherwise the trace-only name. An unknown id
// yields nullptr, which callers must handle.
const char* StageTypeName(int32_t type) {
  const int32_t row = FindStageRow(type);
  if (row >= 0) return g_StageTable[row].name;
  for (const NamedId& n : kNamesWithoutRow)
    if (n.type == type) return n.name;
  return nullptr;
}
