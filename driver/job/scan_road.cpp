/*
 * Hooks the reader's withdraw step and the image-process, demultiplexer and I/O thread procedures
 * into the job, keeping its other procedures.
 */
#include "job/scan_road.h"

#include "job/forward_threads.h"
#include "job/io_thread.h"
#include "job/job.h"
#include "job/reader.h"

void InstallScanRoad() {
  g_pfnReadScanWithdrawBuffer = &WithdrawReadBuffer;
  JobThreadProcs procs = GetJobThreadProcs();
  procs.image = &ImageProcessThread;
  procs.deMux = &DeMuxThread;
  procs.io = &IOThread;
  SetJobThreadProcs(procs);
}
