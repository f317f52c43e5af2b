#include "job/scan_road.h"

#include "job/job.h"
#include "job/reader.h"

void InstallScanRoad() {
  g_pfnReadScanWithdrawBuffer = &WithdrawReadBuffer;
}
