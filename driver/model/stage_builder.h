// Steps shared by the page and background list builders of the model classes.
#pragma once
#include <cstdint>

#include "model/scanner.h"

namespace stagebuild {

// The one or two lists a step appends to; every stage goes to each with the same block.
struct Sides {
  StageList* front;
  StageList* rear;  // or nullptr
  void Add(int32_t type, const void* param) const {
    front->Add(type, param);
    if (rear) rear->Add(type, param);
  }
};

struct Format {
  uint8_t mode;
  uint8_t bits;
  bool operator==(const Format&) const = default;
};
inline Format FormatOf(const ScanParameter& p) { return {p.ScanMode, p.BitPerPixel}; }

// The colour filter 1..3 of a one-channel record, else 0.
inline uint8_t ChannelOf(const ScanParameter& p) {
  return p.ColorFilter >= 1 && p.ColorFilter <= 3 ? p.ColorFilter : 0;
}

// Fills the front (and rear) gamma block for the mode and colour filter of a record: colour
// modes and records without a filter take the red, green and blue tables, a filtered
// one-channel record the table of its filter.
void FillGamma(ParamSoftwareGamma* front, ParamSoftwareGamma* rear, const ScanParameter& p,
               uint32_t bytesPerPixel, uint32_t width);

// The colour steps of a conversion: the device format to colour 24, then colour 24 to the
// requested format. Returns the format the list then delivers. With channelWeights a gray of
// a colour filter takes that channel alone (gray scanned as colour).
Format AppendColourConversion(const ScanParameter& adjusted, const ScanParameter& requested,
                              StageBlocks* blocks, Sides sides, bool channelWeights);
// Gray 8 to the requested line art, halftone or error diffusion.
void AppendBinarisation(const CScanner& model, Format current, const ScanParameter& requested,
                        StageBlocks* blocks, Sides sides);

// Background steps 1-4: the strip as the device delivers it, to the requested format.
void AppendBackgroundSteps(const CScanner& model, const ScanParameter& adjusted,
                           const ScanParameter& requested, StageBlocks* blocks, Sides sides);
// The background ends in planes when the host asked for colour 24.
bool WantsColourUnpack(const ScanParameter& requested);
bool OnlyPack(const StageList& list);

}  // namespace stagebuild
