/*
 * Checks the host's scan parameters against the current model, checks the lamp before scanning,
 * and traces a parameter record field by field. CheckScanParameter works on a copy of
 * AP.ScanParameter, so the check never changes what the host set. CheckLampReady talks to the
 * device through the IoObject it is given and leaves its outcome in the last status pair. Neither
 * check changes the parameters or the model.
 */
#include "session/scan_parameter.h"

#include <cstdio>
#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "io/io_object.h"
#include "model/scan_parameter_check.h"
#include "model/scanner.h"
#include "session/current_scanner.h"

namespace {
constexpr uint8_t kTypeLight = 0xA0;
constexpr uint8_t kLightReady = 1;
constexpr uint8_t kLightOff = 0;
}  // namespace

bool CheckScanParameter() {
  // With no current model the result is false and no message is logged.
  if (!g_pScanner) return false;
  ScanParameter p;
  // The check works on a local copy, so FindScanParameterError sees one fixed snapshot even if
  // AP.ScanParameter changes meanwhile.
  std::memcpy(&p, AP.ScanParameter, sizeof p);
  const char* error = FindScanParameterError(p, *g_pScanner);
  if (!error) return true;
  LogPrintf(1, "Check Scan Parameter error = %s", error);
  return false;
}

bool CheckLampReady(IoObject& io) {
  uint8_t light[2] = {};
  // Two bytes of type 0xA0 are read, but only the first decides the outcome.
  if (!io.Read(light, sizeof light, kTypeLight, 0)) {
    StoreLastStatusFrom(io);
    return false;
  }
  // Any first byte other than 1 or 0 is treated as still warming and falls through to the same
  // status as an off lamp.
  if (light[0] == kLightReady) return true;
  if (light[0] == kLightOff) {
    // A failed switch-on still ends as a warm-up: the host polls and tries again.
    const uint8_t on = 1;
    io.Send(&on, 1, kTypeLight, 0);
  }
  // Reached both after a switch-on attempt and for any other not-ready value, so the host sees the
  // same warm-up status either way.
  StoreLastStatus(164, kLongWarmUp);
  return false;
}

namespace {
// Joins prefix and format into one format string, so prefix "NVM." with "Left = %i" becomes
// "NVM.Left = %i"; snprintf cuts the joined text at 95 characters.
void Field(const char* prefix, const char* format, long long value) {
  char line[96];
  std::snprintf(line, sizeof line, "%s%s", prefix, format);
  // Every value is narrowed to int before formatting, so each format here takes a single int
  // argument.
  LogPrintf(1, line, static_cast<int>(value));
}
}  // namespace

void LogScanParameterFields(const char* prefix, const ScanParameter& p, bool withExt2) {
  Field(prefix, "Left = %i", p.Left);
  Field(prefix, "Top = %i", p.Top);
  Field(prefix, "Width = %i", p.Width);
  Field(prefix, "Length = %i", p.Length);
  Field(prefix, "PixelNum = %i", p.PixelNum);
  Field(prefix, "LineNum = %i", p.LineNum);
  Field(prefix, "ScanMode = %i", p.ScanMode);
  Field(prefix, "ScanMethod = %i", p.ScanMethod);
  Field(prefix, "BitPerPixel = %i", p.BitPerPixel);
  Field(prefix, "ScanSpeed = %i", p.ScanSpeed);
  Field(prefix, "Contrast = %i", p.Contrast);
  Field(prefix, "Brightness = %i", p.Brightness);
  Field(prefix, "HTPatternNo = %i", p.HTPatternNo);
  Field(prefix, "Highlight = %i", p.Highlight);
  Field(prefix, "Shadow = %i", p.Shadow);
  Field(prefix, "ColorFilter = %i", p.ColorFilter);
  Field(prefix, "Invert = %i", p.Invert);
  Field(prefix, "IntelligentMultiFeedStyle = %i", p.IntelligentMultiFeedStyle);
  Field(prefix, "ExtScanParam = 0x%X", p.ExtScanParam);
  Field(prefix, "RExposure = %i", p.RExposure);
  Field(prefix, "GExposure = %i", p.GExposure);
  Field(prefix, "BExposure = %i", p.BExposure);
  Field(prefix, "XRes = %i", p.XRes);
  Field(prefix, "YRes = %i", p.YRes);
  Field(prefix, "RGain = %i", p.RGain);
  Field(prefix, "GGain = %i", p.GGain);
  Field(prefix, "BGain = %i", p.BGain);
  Field(prefix, "lensPosition = %i", p.lensPosition);
  Field(prefix, "byBackgroundLines = %i", p.byBackgroundLines);
  Field(prefix, "byPagesThisJob = %i", p.byPagesThisJob);
  Field(prefix, "EnableBatchScan = %i", p.EnableBatchScan);
  Field(prefix, "wPaperLength = %i", p.wPaperLength);
  Field(prefix, "ExtIndex = %i", p.ExtIndex);
  Field(prefix, "ExtSize = %i", p.ExtSize);
  Field(prefix, "MaxPaperScan = %i", p.byPagesThisJob);
  Field(prefix, "UltraSonicIntension = %i", p.UltraSonicIntension);
  Field(prefix, "CompressionArgument = %i", p.CompressionArgument);
  Field(prefix, "HiWordLength = %i", p.HiWordLength);
  Field(prefix, "HiWordLineNum = %i", p.HiWordLineNum);
  // The field is cast to unsigned to match the %X conversion.
  if (withExt2) Field(prefix, "ExtScanParam2 = 0x%0X", static_cast<unsigned>(p.ExtScanParam2));
}
