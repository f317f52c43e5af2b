// The trace of a stage list: each stage's name and the fields of its parameter block.
#include <cstring>

#include "core/log.h"
#include "job/job.h"

namespace {

// Copies the bytes at an arbitrary offset into a T, so a field is read the same way whatever the
// alignment of its offset in the parameter block.
template <class T>
T At(const void* block, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, sizeof v);
  return v;
}
uint32_t U32(const void* b, size_t o) { return At<uint32_t>(b, o); }
// The byte is widened to uint32_t, so byte and word fields both print through the same %d format.
uint32_t U8(const void* b, size_t o) { return At<uint8_t>(b, o); }
double F64(const void* b, size_t o) { return At<double>(b, o); }

// Most stage types keep their pixel count as 32 bits at offset 0; type 22 passes offset 4 instead.
void Pixel(uint32_t lv, const void* b, size_t o = 0) { LogPrintf(lv, "-> Pixel : %d", U32(b, o)); }

// Prints one parameter block using the field offsets of its stage type, and prints nothing for an
// unlisted type. Types that share a case share a layout: for example, types 2, 3, 5 and 6 all hold
// three doubles at offsets 8, 16 and 24 and a byte at 32.
void DumpStage(uint32_t lv, int32_t type, const void* b) {
  switch (type) {
    case 0xFFFE:
    case 1: case 4: case 7: case 8: case 9: case 10: case 11: case 12: case 15: case 18:
    case 26: case 28:
      Pixel(lv, b);
      break;
    case 2: case 3: case 5: case 6:
      Pixel(lv, b);
      LogPrintf(lv, "-> CofficientR : %.3f", F64(b, 8));
      LogPrintf(lv, "-> CofficientG : %.3f", F64(b, 16));
      LogPrintf(lv, "-> CofficientB : %.3f", F64(b, 24));
      LogPrintf(lv, "-> ColorFilter : %d", U8(b, 32));
      break;
    case 13:
      Pixel(lv, b);
      LogPrintf(lv, "-> bThreshold : %d", U8(b, 4));
      break;
    case 14:
      Pixel(lv, b);
      LogPrintf(lv, "-> blCustomHalftoneTable : %d", U8(b, 4));
      LogPrintf(lv, "-> bTableIndex : %d", U8(b, 5));
      break;
    case 16: case 29: case 17:
      Pixel(lv, b);
      LogPrintf(lv, "-> fYCCRPart : %.3f", F64(b, 8));
      LogPrintf(lv, "-> fYCCGPart : %.3f", F64(b, 16));
      LogPrintf(lv, "-> fYCCBPart : %.3f", F64(b, 24));
      // Types 16 and 29 hold a gamma byte at offset 32; type 17 stops after the three doubles.
      if (type != 17) LogPrintf(lv, "-> blApplyGamma : %d", U8(b, 32));
      break;
    case 19: case 20: case 21:
      LogPrintf(lv, "-> dwSrcWidth : %d", U32(b, 0));
      LogPrintf(lv, "-> dwSrcLength : %d", U32(b, 4));
      LogPrintf(lv, "-> dwDestWidth : %d", U32(b, 8));
      LogPrintf(lv, "-> dwDestLength : %d", U32(b, 12));
      // The rate prints as two words, numerator then denominator: 3 at offset 16 and 4 at offset
      // 20 print as "3/4".
      LogPrintf(lv, "-> dwYRateFraction : %d/%d", U32(b, 16), U32(b, 20));
      LogPrintf(lv, "-> blColor : %d", U8(b, 24));
      LogPrintf(lv, "-> blYByRate : %d", U8(b, 25));
      break;
    case 22:
      // The colour and top-delay bytes take offsets 0 and 1, which moves this type's pixel count
      // to offset 4.
      Pixel(lv, b, 4);
      LogPrintf(lv, "-> blColor : %d", U8(b, 0));
      LogPrintf(lv, "-> blDelayCutTop : %d", U8(b, 1));
      LogPrintf(lv, "-> dwCutLeft : %d", U32(b, 8));
      LogPrintf(lv, "-> dwCutRight : %d", U32(b, 12));
      LogPrintf(lv, "-> dwCutTop : %d", U32(b, 16));
      LogPrintf(lv, "-> dwCutTail : %d", U32(b, 20));
      break;
    case 23:
      Pixel(lv, b);
      // The three skip counts follow the pixel count at offsets 4, 8 and 12.
      for (int i = 0; i < 3; ++i) LogPrintf(lv, "-> dwSkipLines[%d] : %d", i, U32(b, 4 + 4 * i));
      break;
    case 24: case 25: case 27:
      Pixel(lv, b);
      LogPrintf(lv, "-> blColor : %d", U8(b, 4));
      break;
    case 30:
      Pixel(lv, b);
      // Here the gamma flag is read as a 32-bit word, not as the byte that types 16 and 29 use.
      LogPrintf(lv, "-> blApplyGamma : %d", U32(b, 4));
      break;
    case 31:
      LogPrintf(lv, "-> dwLeft : %d", U32(b, 8));
      LogPrintf(lv, "-> dwPixels : %d", U32(b, 12));
      LogPrintf(lv, "-> dwPixelSize : %d", U32(b, 4));
      LogPrintf(lv, "-> dwResolution : %d", U32(b, 0));
      LogPrintf(lv, "-> blReverse : %d", U32(b, 16));
      break;
    case 32:
      LogPrintf(lv, "-> dwPixelsPerSection : %d", U32(b, 0));
      LogPrintf(lv, "-> dwBytesPerPixel : %d", U32(b, 4));
      LogPrintf(lv, "-> dwLeft : %d", U32(b, 8));
      LogPrintf(lv, "-> dwPixels : %d", U32(b, 12));
      LogPrintf(lv, "-> blReverse : %d", U8(b, 16));
      LogPrintf(lv, "-> blNotReorderSection : %d", U8(b, 17));
      LogPrintf(lv, "-> blNotCutUnUsedPixels : %d", U8(b, 18));
      // The cut pairs fill offsets 19..26 (section i at 19+2i and 20+2i), and the four order bytes
      // follow at 27..30.
      for (int i = 0; i < 4; ++i) LogPrintf(lv, "-> bSectionOrder[%d] : %d", i, U8(b, 27 + i));
      for (int i = 0; i < 4; ++i) {
        LogPrintf(lv, "-> bCutSection%dLeft : %d", i, U8(b, 19 + 2 * i));
        LogPrintf(lv, "-> bCutSection%dRight : %d", i, U8(b, 20 + 2 * i));
      }
      break;
    case 33: case 35:
      Pixel(lv, b);
      LogPrintf(lv, "-> dwBytesPerPixel : %d", U32(b, 4));
      break;
    case 34:
      LogPrintf(lv, "-> dwSourceBytesPerLine : %d", U32(b, 0));
      LogPrintf(lv, "-> dwLeftPaddingBytes : %d", U32(b, 4));
      LogPrintf(lv, "-> dwRightPaddingBytes : %d", U32(b, 8));
      LogPrintf(lv, "-> bPaddingValue : %d", U8(b, 12));
      break;
    default:
      break;
  }
}

}  // namespace

// Logs each of the count stages in list order, with its index and its name, or "?" when
// StageTypeName gives null. It then logs the block's fields only when the stage has a parameter
// block; a count of 0 logs nothing.
void DumpImageProcessStages(uint32_t level, uint32_t count, const StageSpec* list) {
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = StageTypeName(list[i].type);
    if (name)
      LogPrintf(level, "ImageProcess Stage %d : %s", i, name);
    else
      LogPrintf(level, "ImageProcess Stage %d : ?", i);
    if (list[i].pParam) DumpStage(level, list[i].type, list[i].pParam);
  }
}
