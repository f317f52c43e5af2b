// Reading a page: ReadScanEx2 and its older forms, the MICR result, the end-of-page flag and the
// background raster.
#include <cstring>

#include "core/log.h"
#include "core/status.h"
#include "exports/export_frame.h"
#include "job/background.h"
#include "job/job.h"
#include "job/page.h"
#include "job/reader.h"
#include "rm305xt/rm305xt.h"

namespace {

// Outside a page (none started, or StopScan has ended it) the pipes hold the next page's
// packets or nothing: the call reads none of them.
bool RefusedOutsidePage() {
  if (bHostPageOpen) return false;
  LogPrintf(1, "ReadScanEx2 : no page is open, nothing to read");
  StoreRefusal();
  return true;
}

void ZeroReadBuffers(IOStatus2& s) {
  std::memset(s.bStatus, 0, sizeof s.bStatus);
  if (s.pBuffer) std::memset(s.pBuffer, 0, s.dwBufferSize);
  if (s.pBufferRear) std::memset(s.pBufferRear, 0, s.dwBufferSize);
  s.dwReturnsize = 0;
}

}  // namespace

extern "C" int32_t ReadScanEx2(IOStatus2* pStatus) {
  return RunExport("ReadScanEx2", "<= ReadScanEx2 ret = %d", [&]() -> int32_t {
    JobHold hold;
    // Refused beside a read before the record is looked at: a fault of this call would be
    // stored as the failure of that read's page.
    if (RefusedInsideRead() || RefusedBesideRead()) {
      if (pStatus) ZeroReadBuffers(*pStatus);
      return 0;
    }
    // A missing record or buffer would be written through: refuse it.
    if (!pStatus || (!pStatus->pBuffer && pStatus->dwBufferSize > 0))
      RaiseStatus(151, kLongParameterError);
    if (JobAbortedForShutdown()) {
      pStatus->dwReturnsize = 0;
      return 0;
    }
    if (RefusedOutsidePage()) {
      ZeroReadBuffers(*pStatus);
      return 0;
    }
    return ReadScanEx2Body(*pStatus, &RunHostProgress);
  });
}

namespace {

// The record the older forms build: 87 cleared bytes, the size declared as 87.
union LegacyRecord {
  IOStatus2 status;
  uint8_t area[87];
};

}  // namespace

extern "C" int32_t ReadScanEx(ReadScanExRecord* pRecord) {
  LogPrintf(1, "=> ReadScanEx");
  JobHold hold;
  if (!pRecord) {
    // Beside a read the call is refused as any read is, not failed.
    if (!RefusedInsideRead() && !RefusedBesideRead()) StoreLastStatus(151, kLongParameterError);
    LogPrintf(1, "<= ReadScanEx ret = %d", 0);
    return 0;
  }
  LogPrintf(1, "ReadScanEx Count = %d, Ptr = %p", pRecord->dwCount,
            static_cast<void*>(pRecord->pBuffer));
  if (pRecord->pBuffer) std::memset(pRecord->pBuffer, 0xAA, pRecord->dwCount);
  LegacyRecord r;
  std::memset(&r, 0, sizeof r);
  r.status.dwSize = sizeof r.area;
  r.status.dwFlags = bContinuousScan ? 0 : 0x10000000u;
  r.status.pBuffer = pRecord->pBuffer;
  r.status.dwBufferSize = pRecord->dwCount;
  const int32_t ret = ReadScanEx2(&r.status);
  pRecord->dwBytes = bContinuousScan ? pRecord->dwCount : r.status.dwEffectiveSize;
  const ScanParameter host = HostScanParameter();
  const uint32_t bytesPerLine = host.PixelNum * host.BitPerPixel / 8;
  pRecord->dwLines = bytesPerLine ? pRecord->dwBytes / bytesPerLine : 0;
  LogPrintf(1, "<= ReadScanEx ret = %d", ret);
  return ret;
}

extern "C" int32_t ReadScan(intptr_t /*reserved*/, uint8_t* pBuffer, uint32_t count) {
  LogPrintf(1, "=> ReadScan");
  JobHold hold;
  LogPrintf(1, "Count = %d, Ptr = %p", count, static_cast<void*>(pBuffer));
  LegacyRecord r;
  std::memset(&r, 0, sizeof r);
  r.status.dwSize = sizeof r.area;
  r.status.pBuffer = pBuffer;
  r.status.dwBufferSize = count;
  const int32_t ret = ReadScanEx2(&r.status);
  LogPrintf(1, "<= ReadScan ret = %d", ret);
  return ret;
}

extern "C" int32_t GetMicrData(T_MICR_DATA* pData) {
  return RunExport("GetMicrData", "<= GetMicrData ret = %d", [&]() -> int32_t {
    JobStateHold hold;
    if (!pData) return 1;
    std::memcpy(&pData->RecordNo, g_MicrData, 4);
    std::memcpy(&pData->FontType, g_MicrData + 4, 4);
    LogPrintf(1, "GetMicrData : T_MICR_DATA->RecordNo = %d", pData->RecordNo);
    LogPrintf(1, "GetMicrData : T_MICR_DATA->FontType = %d", pData->FontType);
    if (pData->pData) std::memcpy(pData->pData, g_MicrData + 16, 80);
    return 1;
  });
}

extern "C" int32_t GetEOPStatus(void) {
  return RunExport("GetEOPStatus", "<= GetEOPStatus ret = %d",
                   []() -> int32_t {
                     JobStateHold hold;
                     return g_ReadState.endOfPage ? 1 : 0;
                   });
}

extern "C" int32_t GetBackgroundRaster(uint8_t* pBuffer, uint32_t length) {
  return RunExport("GetBackgroundRaster", "<= GetBackgroundRaster Ret=%d", [&]() -> int32_t {
    JobHold hold;
    if (JobAbortedForShutdown()) return 0;
    if (!APjobWorking) {
      // A job the raster would start beside a read waiting in its callback: not under it.
      if (RefusedBesideRead()) return 0;
      if (!StartJob()) {
        // Nothing of the job it began stays behind: no lock, no pipe, no thread.
        EndJob();
        g_PageCounter = 0;
        return 0;
      }
      WaitForBackground();
    }
    CopyBackgroundRaster(pBuffer, length);
    return 1;
  });
}
