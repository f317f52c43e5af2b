#include "model/corvane.h"

void CCorvaneLite::GetInterleaveUnit(bool* inLines, uint32_t* size) const {
  *inLines = true;
  *size = kInterleaveLines;
}
