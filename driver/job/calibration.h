// The scanner's own image correction before pages: white calibration, the colour matrix and
// the gamma tables. Run inside a job, with the device lock held by the job.
#pragma once
#include <cstdint>

#include "model/scan_parameter.h"

class IoObject;
class CScanner;

// 1 on success or when the scanner needs none, 0 on failure.
int32_t DoCalibration(IoObject& io, const CScanner& model, const ScanParameter& params);
bool SendColorMatrix(IoObject& io);
// Fills the transport's gamma area and channel plan for the record.
void PrepareGammaTables(IoObject& io, CScanner& model, const ScanParameter& params);
bool SendGamma(IoObject& io, const CScanner& model);

// Mean of the samples without the third of them furthest from the middle (the last sample
// always counts).
uint16_t TrimmedMean(uint16_t* samples, uint8_t count);
// The device's fixed-point word: sign 0x1000, integer part in bits 10-11, thousandths in
// bits 0-9; returned with its bytes in device (big-endian) order.
uint16_t ToDeviceFixedPoint(double value);
// The device word as a host value (what ToDeviceFixedPoint puts on the wire).
uint16_t DeviceFixedPointValue(double value);
// One gain, 0x4000 = 1.0, limited to 0x4000..0xFFFF.
uint16_t CalibrationGain(uint16_t target, uint16_t average);
