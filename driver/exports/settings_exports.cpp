// Settings for the next scan jobs: gamma tables, speed, strip colour, scan-length tuning, the
// 2-D filter, ultrasonic concern areas, the imprinter, and the intelligent multifeed commands.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/bytes.h"
#include "core/driver_state.h"
#include "core/failure.h"
#include "core/held_values.h"
#include "core/log.h"
#include "exports/export_frame.h"
#include "job/background.h"
#include "job/job.h"
#include "job/scan_settings.h"
#include "model/scanner.h"
#include "rm305xt/rm305xt.h"

namespace {

constexpr uint32_t kMaxConcernItems = 127;

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void FreeImprinter() {
  std::memset(g_ImprinterSettings, 0, sizeof g_ImprinterSettings);
  for (auto& b : g_ImprinterData) b.Free();
}

// Whether every element of the imprinter layout list asks only for what the record turns on:
// bit 0 the bitmap, bit 1 the counter; with a date format the high nibble names a date part
// the format must hold, without one bit 3 is refused.
bool LayoutFitsImprinter(bool counterOn, bool bitmapOn, uint8_t dateFormat) {
  // Per date part, the formats (bit n = format n) that hold it.
  static const uint8_t kPartFormats[16] = {0x5A, 0x6C, 0x48, 0x50, 0x60, 0x40, 0x7E, 0x7E};
  for (uint32_t i = 0; i < g_EndorserPageSettings.length; ++i) {
    const uint8_t e = g_EndorserPageSettings.data[i];
    if ((e & 0x01) && !bitmapOn) return false;
    if ((e & 0x02) && !counterOn) return false;
    if (dateFormat == 0 && (e & 0x08)) return false;
    if (dateFormat != 0 && (dateFormat > 6 || !(kPartFormats[e >> 4] & (1u << dateFormat))))
      return false;
  }
  return true;
}

// A block of head bytes, code/length pairs and then 2 x the lengths' sum bytes of data.
void BuildItemBlock(OwnedBuffer<uint32_t>* out, uint8_t first, const uint8_t* codes,
                    const uint8_t* lengths, int items, const uint8_t* data) {
  uint32_t sum = 0;
  for (int i = 0; i < items; ++i) sum += lengths[i];
  const uint32_t head = 2 + 2 * static_cast<uint32_t>(items);
  if (sum > 0 && !data) RaiseStatus(151, kLongParameterError);
  out->data = new uint8_t[head + 2 * sum]();
  out->length = head + 2 * sum;
  out->data[0] = first;
  for (int i = 0; i < items; ++i) {
    out->data[2 + 2 * i] = codes[i];
    out->data[3 + 2 * i] = lengths[i];
  }
  if (sum > 0) std::memcpy(out->data + head, data, 2 * sum);
}

}  // namespace

extern "C" int32_t SetGammaTable(const uint8_t* pTable, uint8_t colour, uint16_t size) {
  LogPrintf(1, "=> SetGammaTable, Color(%d),Size(%d)", colour, size);
  return RunExport("", "<= SetGammaTable ret = %d", [&]() -> int32_t {
    if (!pTable) RaiseStatus(151, kLongParameterError);
    // A job starting or ending on another thread takes or hands back the tables first.
    JobStateHold job;
    if (APjobWorking) {
      // A running job keeps its tables: only say that they would differ.
      if (GammaTableDiffers(pTable, colour))
        LogPrintf(1, "WARNING: GammaTable set different value in job");
      return 1;
    }
    bool changed = false;
    if (!StoreGammaTable(pTable, colour, &changed)) LogPrintf(1, "Illegal color = 0x%x", colour);
    if (changed) g_GammaChanged = g_DeviceGammaDirty = 1;
    return 1;
  });
}

extern "C" int32_t SetGamma16BitTable(const uint16_t* pItems, uint8_t colour) {
  LogPrintf(1, "=> SetGamma16BitTable");
  int32_t ret = 0;
  if (pItems) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(pItems[i] >> 8);
    ret = SetGammaTable(table, colour, 256);
  } else {
    StoreLastStatus(151, kLongParameterError);
  }
  LogPrintf(1, "<= SetGamma16BitTable ret=%d", ret);
  return ret;
}

extern "C" int32_t SetSpeedMode(uint8_t mode) {
  LogPrintf(1, "=> SetSpeedMode Mode=%d", mode);
  {
    // The model is freed by a lifecycle export on another thread: not under it.
    GateShared gate;
    if (g_pScanner) g_pScanner->SetSpeedMode(mode != 0 ? 1 : 0);
  }
  LogPrintf(1, "<= SetSpeedMode");
  return 1;
}

extern "C" int32_t SwitchStrip(uint16_t colour) {
  return RunExport("SwitchStrip", "<= SwitchStrip ret = %d", [&]() -> int32_t {
    LogPrintf(1, "Color = %d", colour);
    // A job starting on another thread takes its copy first.
    JobStateHold job;
    if (APjobWorking) {
      if (colour != g_ScanSettings.stripColor) LogPrintf(1, "WARNING: AP set different switch Color");
    } else {
      g_ScanSettings.stripColor = colour;
    }
    return 1;
  });
}

extern "C" int32_t TuneScanLength(uint16_t direction, uint16_t line, uint8_t portion) {
  return RunExport("TuneScanLength", "<= TuneScanLength ret = %d", [&]() -> int32_t {
    LogPrintf(1, "Portion = %d, Direction = %d, line = %d", portion, direction, line);
    if (portion > 3) return 1;
    // A job starting on another thread takes its copy first.
    JobStateHold job;
    ScanLengthPortion& p = g_ScanSettings.portions[portion];
    if (APjobWorking) {
      if (p.line != line && p.direction != direction)
        LogPrintf(1, "WARNING: AP set different value in job processing");
    } else {
      p.line = line;
      p.direction = direction;
    }
    return 1;
  });
}

extern "C" int32_t Send2DConvolutionFilter(uint8_t mode, const int8_t* pCoefficients) {
  return RunExport("Send2DConvolutionFilter", "<= Send2DConvolutionFilter ret=%i",
                   [&]() -> int32_t {
                     // Stored for the next job: a running one sends its own copy, which a
                     // job takes once its start's device checks are done (a value stored
                     // while they wait is that job's).
                     JobStateHold job;
                     if (mode == 0) {
                       std::memset(g_ConvolutionFilter, 0, sizeof g_ConvolutionFilter);
                     } else if (mode == 1) {
                       if (!pCoefficients) RaiseStatus(151, kLongParameterError);
                       g_ConvolutionFilter[0] = 1;
                       PackConvolutionFilter(pCoefficients, g_ConvolutionFilter + 1);
                     }
                     return 1;
                   });
}

extern "C" int32_t SendUltraSonicConcernArea(const UltraSonicConcernArea* pArea) {
  return RunExport("SendUltraSonicConcernArea", "<= SendUltraSonicConcernArea ret=%i",
                   [&]() -> int32_t {
    if (!pArea || !(g_InquiryData[128] & 0x01) || !(g_InquiryData[133] & 0x04) ||
        pArea->Index >= g_ConcernAreaCount || !g_ConcernAreaTable ||
        pArea->ItemCount > kMaxConcernItems)
      RaiseStatus(151, kLongParameterError);
    // As the filter: for the next job.
    JobStateHold job;
    uint8_t*& slot = g_ConcernAreaTable[pArea->Index];
    const uint32_t newSize = pArea->ItemCount ? 8u * pArea->ItemCount + 4 : 0;
    const uint32_t oldSize = slot ? 8u * (static_cast<uint32_t>(slot[2]) << 8 | slot[3]) + 4 : 0;
    LogPrintf(1, " NewBufferSize=%d OldBufferSize=%d", newSize, oldSize);
    if (newSize != oldSize) {
      delete[] slot;
      slot = nullptr;
      if (newSize) slot = new (std::nothrow) uint8_t[newSize];
      if (newSize && !slot) RaiseStatus(152, kLongNoMemory);
    }
    if (slot) {
      plat::put_be16(slot, pArea->Index);
      plat::put_be16(slot + 2, pArea->ItemCount);
      LogPrintf(1, " Index=%d", pArea->Index);
      LogPrintf(1, " ItemCount=%d", pArea->ItemCount);
      for (uint32_t i = 0; i < 2u * pArea->ItemCount; ++i) {
        LogPrintf(1, " AreaPosition[%d]=%d", i, pArea->AreaPosition[i]);
        plat::put_be32(slot + 4 + 4 * i, pArea->AreaPosition[i]);
      }
    }
    return 1;
  });
}

extern "C" int32_t SetImprinterParameter(const uint8_t* pRecord, const uint8_t* pText,
                                         const uint8_t* pBitmap, const uint8_t* pDate) {
  return RunExport("SetImprinterParameter", "<= SetImprinterParameter ret=%d", [&]() -> int32_t {
    // As the filter: for the next job.
    JobStateHold job;
    FreeImprinter();
    if (!pRecord) RaiseStatus(151, kLongParameterError);
    // A short record reads as zeros beyond its size.
    uint8_t r[64] = {};
    std::memcpy(r, pRecord, std::min<uint32_t>(ReadU32(pRecord), sizeof r));
    const uint8_t counterOn = r[4], bitmapOn = r[5], dateFormat = r[44], layoutOn = r[62];
    if (!counterOn && !bitmapOn && !dateFormat) return 1;
    try {
      g_ImprinterSettings[0] = 1;
      if (counterOn) {
        g_ImprinterSettings[1] = 1;
        plat::put_be32(g_ScanSettings.counters[0], ReadU32(r + 28));
        plat::put_be32(g_ScanSettings.counters[1], r[6]);
        plat::put_be32(g_ScanSettings.counters[2], ReadU32(r + 32));
      }
      if (counterOn || dateFormat)
        BuildItemBlock(&g_ImprinterData[kImprinterText], r[7], r + 8, r + 18, 10, pText);
      if (bitmapOn) {
        g_ImprinterSettings[2] = 1;
        const uint32_t count = ReadU32(r + 40);
        if (count > 0 && !pBitmap) RaiseStatus(151, kLongParameterError);
        g_ImprinterData[kImprinterBitmap].data = new uint8_t[count ? count : 1]();
        g_ImprinterData[kImprinterBitmap].length = count;
        if (count) std::memcpy(g_ImprinterData[kImprinterBitmap].data, pBitmap, count);
        plat::put_be32(g_ScanSettings.bitmapValue, ReadU32(r + 36));
      }
      if (dateFormat) {
        g_ImprinterSettings[3] = dateFormat;
        plat::put_be32(g_ScanSettings.dateValue, ReadU32(r + 58));
        if (pDate)
          BuildItemBlock(&g_ImprinterData[kImprinterDate], r[45], r + 46, r + 52, 6, pDate);
      }
      if (layoutOn) g_ImprinterSettings[4] = 1;
    } catch (const std::bad_alloc&) {
      FreeImprinter();
      RaiseStatus(152, kLongNoMemory);
    } catch (...) {
      FreeImprinter();
      throw;
    }
    // The blocks stay until the next call; only the switches go.
    if (layoutOn && !LayoutFitsImprinter(counterOn != 0, bitmapOn != 0, dateFormat)) {
      LogPrintf(1, "The datetime setting is out of the scope of the SetImprinterParameter defined.");
      std::memset(g_ImprinterSettings, 0, sizeof g_ImprinterSettings);
      RaiseStatus(151, kLongParameterError);
    }
    return 1;
  });
}

extern "C" int32_t ResetIntelligentMultiFeedData(void) {
  RunDeviceExport("ResetIntelligentMultiFeedData", "<= ResetIntelligentMultiFeedData ret=%d",
                  [](IoObject& io) -> int32_t {
                    const uint8_t zeros[8] = {};
                    if (!io.Send(zeros, sizeof zeros, 0xA5, 0)) RaiseCommandFailure();
                    return 1;
                  });
  return 1;
}

extern "C" int32_t ManageIntelligentMultiFeedData(uint8_t mode, uint32_t size, uint8_t* pBuffer) {
  RunDeviceExport("ManageIntelligentMultiFeedData", "<= ManageIntelligentMultiFeedData ret=%d",
                  [&](IoObject& io) -> int32_t {
                    LogPrintf(1, "Mode = %d Size = %d", mode, size);
                    if (!pBuffer && size > 0) RaiseStatus(151, kLongParameterError);
                    if (mode == 0) {
                      if (size) std::memset(pBuffer, 0, size);
                      if (!io.Read(pBuffer, size, 0x8D, 0)) RaiseCommandFailure();
                      if (size >= 4) {
                        uint32_t n = Swap32(ReadU32(pBuffer));
                        if (n <= 4) n = 0;
                        std::memcpy(pBuffer, &n, 4);
                        LogPrintf(1, "Read Size = %d", n);
                      }
                    } else if (mode == 1) {
                      if (size >= 4) {
                        const uint32_t n = Swap32(ReadU32(pBuffer));
                        std::memcpy(pBuffer, &n, 4);
                      }
                      if (!io.Send(pBuffer, size, 0x8D, 0)) RaiseCommandFailure();
                    }
                    return 1;
                  });
  return 1;
}

extern "C" int32_t SaveIntelligentMultiFeedState(void) {
  RunDeviceExport("SaveIntelligentMultiFeedState", "<= SaveIntelligentMultiFeedState ret=%d",
                  [](IoObject& io) -> int32_t {
                    const uint8_t zeros[8] = {};
                    if (!io.Send(zeros, sizeof zeros, 0xAB, 1)) RaiseCommandFailure();
                    return 1;
                  });
  return 1;
}
