// SetScanParameter.
#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "exports/export_frame.h"
#include "io/io_object.h"
#include "job/batch_scan.h"
#include "model/scan_parameter.h"
#include "rm305xt/rm305xt.h"
#include "session/current_scanner.h"
#include "session/scan_parameter.h"


extern "C" int32_t SetScanParameter(const ScanParameter* params) {
  LogPrintf(1, "=> SetScanParameter");
  int32_t ret = RunExport("", "<= SetScanParameter ret = %d", [&]() -> int32_t {
    if (!params) RaiseStatus(151, kLongParameterError);
    // The job state is sampled once: with a job running no I/O lock is taken and the record is
    // only compared, never stored.
    const bool job = IsJobRunning();
    IoObject* io = g_pIoObject;
    IoLockHold hold;
    // Release ends the I/O lock on every exit from the lambda, raises included, whenever no job
    // runs and io is non-null; during a job its io is null, so it ends nothing.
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
    LogScanParameterFields("AP.ScanParameter.", *params, true);
    if (job) {
      if (std::memcmp(params, AP.ScanParameter, sizeof AP.ScanParameter) != 0)
        LogPrintf(1, "WARNING: AP transfer different scan parameter, we afread it will make error in the next steps.");
      else
        LogPrintf(1, "AP transfer same scan parameter, we bypass it");
      return 1;
    }
    // Copied before the readiness result is returned, so a failed lock or lamp still leaves this
    // record for the next job.
    std::memcpy(AP.ScanParameter, params, sizeof AP.ScanParameter);
    if (!ready) return 0;
    // Checked only after the copy: a record that CheckScanParameter rejects stays stored.
    if (!CheckScanParameter()) RaiseStatus(151, kLongParameterError);
    return 1;
  });
  return ret;
}

extern "C" int32_t SetBatchScanParameter(const BatchScanParameter* params) {
  LogPrintf(1, "=> SetBatchScanParameter");
  // Whatever ApplyBatchScanParameter does, the call returns 1.
  ApplyBatchScanParameter(params);
  LogPrintf(1, "<= SetBatchScanParameter ret=%i", 1);
  return 1;
}
