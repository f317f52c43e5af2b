// SetScanParameter.
#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "exports/export_frame.h"
#include "io/io_object.h"
#include "model/scan_parameter.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"
#include "session/scan_parameter.h"

namespace {

void LogScanParameter(const ScanParameter& p) {
  LogPrintf(1, "AP.ScanParameter.Left = %i", p.Left);
  LogPrintf(1, "AP.ScanParameter.Top = %i", p.Top);
  LogPrintf(1, "AP.ScanParameter.Width = %i", p.Width);
  LogPrintf(1, "AP.ScanParameter.Length = %i", p.Length);
  LogPrintf(1, "AP.ScanParameter.PixelNum = %i", p.PixelNum);
  LogPrintf(1, "AP.ScanParameter.LineNum = %i", p.LineNum);
  LogPrintf(1, "AP.ScanParameter.ScanMode = %i", p.ScanMode);
  LogPrintf(1, "AP.ScanParameter.ScanMethod = %i", p.ScanMethod);
  LogPrintf(1, "AP.ScanParameter.BitPerPixel = %i", p.BitPerPixel);
  LogPrintf(1, "AP.ScanParameter.ScanSpeed = %i", p.ScanSpeed);
  LogPrintf(1, "AP.ScanParameter.Contrast = %i", p.Contrast);
  LogPrintf(1, "AP.ScanParameter.Brightness = %i", p.Brightness);
  LogPrintf(1, "AP.ScanParameter.HTPatternNo = %i", p.HTPatternNo);
  LogPrintf(1, "AP.ScanParameter.Highlight = %i", p.Highlight);
  LogPrintf(1, "AP.ScanParameter.Shadow = %i", p.Shadow);
  LogPrintf(1, "AP.ScanParameter.ColorFilter = %i", p.ColorFilter);
  LogPrintf(1, "AP.ScanParameter.Invert = %i", p.Invert);
  LogPrintf(1, "AP.ScanParameter.IntelligentMultiFeedStyle = %i", p.IntelligentMultiFeedStyle);
  LogPrintf(1, "AP.ScanParameter.ExtScanParam = 0x%X", p.ExtScanParam);
  LogPrintf(1, "AP.ScanParameter.RExposure = %i", p.RExposure);
  LogPrintf(1, "AP.ScanParameter.GExposure = %i", p.GExposure);
  LogPrintf(1, "AP.ScanParameter.BExposure = %i", p.BExposure);
  LogPrintf(1, "AP.ScanParameter.XRes = %i", p.XRes);
  LogPrintf(1, "AP.ScanParameter.YRes = %i", p.YRes);
  LogPrintf(1, "AP.ScanParameter.RGain = %i", p.RGain);
  LogPrintf(1, "AP.ScanParameter.GGain = %i", p.GGain);
  LogPrintf(1, "AP.ScanParameter.BGain = %i", p.BGain);
  LogPrintf(1, "AP.ScanParameter.lensPosition = %i", p.lensPosition);
  LogPrintf(1, "AP.ScanParameter.byBackgroundLines = %i", p.byBackgroundLines);
  LogPrintf(1, "AP.ScanParameter.byPagesThisJob = %i", p.byPagesThisJob);
  LogPrintf(1, "AP.ScanParameter.EnableBatchScan = %i", p.EnableBatchScan);
  LogPrintf(1, "AP.ScanParameter.wPaperLength = %i", p.wPaperLength);
  LogPrintf(1, "AP.ScanParameter.ExtIndex = %i", p.ExtIndex);
  LogPrintf(1, "AP.ScanParameter.ExtSize = %i", p.ExtSize);
  LogPrintf(1, "AP.ScanParameter.MaxPaperScan = %i", p.byPagesThisJob);
  LogPrintf(1, "AP.ScanParameter.UltraSonicIntension = %i", p.UltraSonicIntension);
  LogPrintf(1, "AP.ScanParameter.CompressionArgument = %i", p.CompressionArgument);
  LogPrintf(1, "AP.ScanParameter.HiWordLength = %i", p.HiWordLength);
  LogPrintf(1, "AP.ScanParameter.HiWordLineNum = %i", p.HiWordLineNum);
  LogPrintf(1, "AP.ScanParameter.ExtScanParam2 = 0x%0X", static_cast<unsigned>(p.ExtScanParam2));
}

}  // namespace

extern "C" int32_t SetScanParameter(const ScanParameter* params) {
  LogPrintf(1, "=> SetScanParameter");
  int32_t ret = RunExport("", "<= SetScanParameter ret = %d", [&]() -> int32_t {
    if (!params) RaiseStatus(151, kLongParameterError);
    const bool job = IsJobRunning();
    IoObject* io = g_pIoObject;
    IoLockHold hold;
    struct Release {
      IoObject* io;
      IoLockHold* hold;
      ~Release() {
        if (io) io->IoLockEnd(hold);
      }
    } release{job ? nullptr : io, &hold};

    // A lock or lamp failure stores its pair; the record is still stored, unchecked.
    bool ready = true;
    if (!job) {
      if (!io) {
        StoreLastStatus(129, kLongNoScanner);
        ready = false;
      } else if (!io->IoLockStart(&hold)) {
        StoreLastStatusFrom(*io);
        ready = false;
      } else {
        ready = CheckLampReady(*io);
      }
    }
    LogScanParameter(*params);
    if (job) {
      if (std::memcmp(params, AP.ScanParameter, sizeof AP.ScanParameter) != 0)
        LogPrintf(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
      else
        LogPrintf(1, "AP transfer same scan parameter, we bypass it");
      return 1;
    }
    std::memcpy(AP.ScanParameter, params, sizeof AP.ScanParameter);
    if (!ready) return 0;
    if (!CheckScanParameter()) RaiseStatus(151, kLongParameterError);
    return 1;
  });
  return ret;
}
