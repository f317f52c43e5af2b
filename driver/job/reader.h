// The host's side of the read pipes: packet headers turned into image bytes, page starts and
// ends, padding after the end of a page, and the notices and statuses the packets carry.
// Runs on the host's thread only.
#pragma once
#include <cstdint>

#include "rm305xt/rm305xt.h"

// The compression information of the last PACKET_INFO: three sense values (the second is the
// page's JPEG result length) and the job's quantisation tables (luminance, chrominance).
struct JpegInformation {
  uint32_t senseA;
  uint32_t resultLength;
  uint32_t senseC;
  uint8_t tables[128];
};
extern JpegInformation g_LastJpegInfo;

// The host's copy of the scan parameters, as a record.
ScanParameter HostScanParameter();

// Runs the host's progress callback for the read; the export frame gives how, so that other
// host threads are not held up meanwhile.
using HostProgressRunner = void (*)(void (*progress)(uint32_t), uint32_t delivered);

// One pass of ReadScanEx2 over the host's record (the export frame is the caller's). Without a
// runner the callback is called directly.
int32_t ReadScanEx2Body(IOStatus2& status, HostProgressRunner runProgress = nullptr);

// Read at most one header; 0 when it stored a status.
int32_t GetImageToBufferPageScan();
int32_t GetImageToBufferContinuousScan();

// Fills size bytes with the side's padding colour in the host's format; phase counts the
// padding bytes already written after this page's end, so a pattern goes on across calls.
void FillPadding(uint8_t* buffer, uint32_t size, const uint8_t colour[3], uint64_t* phase);

// Discards the bytes of the current packet the host did not take.
void WithdrawReadBuffer();
