// The current scanner's view of the host's scan parameters: the check of AP.ScanParameter and
// the lamp check that SetScanParameter and the job start share.
#pragma once

#include "model/scan_parameter.h"

class IoObject;

// Checks AP.ScanParameter against the cached INQUIRY data and the current model; a failure
// logs "Check Scan Parameter error = <message>". False also without a current model. Never
// touches the status pair.
bool CheckScanParameter();

// True when the lamp is ready. A lamp that is off is switched on; off or warming stores
// 164 / 2009, a failed light read the transport's pair. The caller holds the device lock.
bool CheckLampReady(IoObject& io);

// Traces every field of the record as "<prefix>Left = %i" and its like; ExtScanParam2 only
// when asked.
void LogScanParameterFields(const char* prefix, const ScanParameter& p, bool withExt2);
