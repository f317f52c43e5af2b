// A model's stage lists and the parameter blocks their entries point to.
#pragma once
#include <cstdint>

#include "image/stage_params.h"

struct StageList {
  static constexpr uint32_t kMaxStages = 8;
  uint32_t count = 0;
  StageSpec entries[kMaxStages]{};

  // The builders never need more than kMaxStages entries; a further one is dropped rather
  // than written past the list.
  void Add(int32_t type, const void* param) {
    if (count < kMaxStages) entries[count++] = StageSpec{type, param};
  }
};

// One block per stage kind. Colour to gray 16 and 8 share one block, as do the two YCC
// decoders: a list holds at most one of each pair.
struct StageBlocks {
  ParamPixelWidth pack;
  ParamSoftwareGamma gamma;
  ParamCutImage cut;
  ParamScale scale;
  ParamMirror mirror;
  ParamYcc ycc;
  ParamRgbToYcc toYcc;
  ParamColorToGray toGray;
  ParamLineart lineart;
  ParamHalftone halftone;
  ParamErrorDiffusion diffusion;
  ParamPixelWidth unpack;
  ParamPixelWidth noProcessing;
};
