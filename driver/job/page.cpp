#include "job/page.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/driver_state.h"
#include "core/log.h"
#include "core/status.h"
#include "job/job.h"
#include "job/job_state.h"
#include "job/packet.h"
#include "job/pipe.h"
#include "job/reader.h"
#include "model/scanner.h"
#include "session/current_scanner.h"

PageReadState g_ReadState;
uint8_t bRearPagePending = 0;
uint8_t bLastADFStatus = 0;
uint8_t bRearADFStatus = 0;
uint8_t bForwardToRear = 0;
uint8_t bForwardAsMessage = 0;
uint32_t g_ForwardStatus = 0;
uint32_t g_ForwardStatusLong = 0;
uint8_t bStopScanFails = 0;
uint8_t bHostPageOpen = 0;
uint8_t g_MicrData[96] = {};

namespace {

constexpr uint32_t kMultifeed = 187, kMultifeedLong = 3101;
constexpr uint32_t kSkew = 253, kSkewLong = 2033;


void Forward(bool asMessage, uint32_t code, uint32_t codeLong) {
  bForwardToRear = 1;
  bForwardAsMessage = asMessage ? 1 : 0;
  g_ForwardStatus = code;
  g_ForwardStatusLong = codeLong;
}

bool StatusSet() { return LastStatusPairs().dwStatus != 0; }

// A cancel drain threw away sides the device had already scanned (sheets after the current
// one, or the rear of the current sheet): the host is told, since those sides are neither
// delivered nor in the feeder.
void ReportDiscardedSheets(bool discarded, int32_t* ret) {
  if (!discarded) return;
  LogPrintf(1, "Cancel discarded sheets already scanned");
  StoreLastStatus(159, 2010);
  *ret = 0;
}

// The cancel's own stop of a sheet the device fed.
bool IsAbortPair(uint32_t status, uint32_t statusLong) {
  return status == 159 && statusLong == 2010;
}

// What a cancel drain learns from the packets of the sheets after the current one. A sheet was
// scanned when its image data comes, or its page end alone, since the forwarding threads drop
// image packets once they have seen the cancel. A page the device failed before any data of it
// (a scan that fed no sheet) also ends in a page end: that one stands for no side, and the
// device's failure is what the job ended on.
class DrainedSheets {
 public:
  void Take(const PacketHeader& h) {
    const bool failure = h.dwStatus != 0 && !IsAbortPair(h.dwStatus, h.dwStatusLong);
    if (failure && !status_) status_ = h.dwStatus, statusLong_ = h.dwStatusLong;
    switch (h.type) {
      case PACKET_IMAGE:
        if (h.dwSize > 0) scanned_ = true;
        // After a failure a cut page's end comes, after the abort pair a fed sheet's.
        if (h.dwStatus != 0) pageFailed_ = failure;
        break;
      case PACKET_END_OF_PAGE:
        if (!pageFailed_) scanned_ = true;
        pageFailed_ = false;
        break;
      case PACKET_RELEASE_UNIT:
        pageFailed_ = false;
        break;
      default:
        break;
    }
  }
  bool Scanned() const { return scanned_; }
  // The device's failure among the drained packets: 0 when there was none.
  uint32_t Status() const { return status_; }
  uint32_t StatusLong() const { return statusLong_; }

 private:
  bool scanned_ = false, pageFailed_ = false;
  uint32_t status_ = 0, statusLong_ = 0;
};

// Discards the payload of a packet read while draining; the rear bytes go only with image
// packets (the rear pipe carries nothing else). A discarded page counts out.
void DiscardDrained(const PacketHeader& h, bool withRear) {
  g_pFrontReadPipe->Read(h.dwSize, nullptr);
  if (h.type == PACKET_END_OF_PAGE) g_pFrontReadPipe->DecreasePageCount();
  if (withRear && h.type == PACKET_IMAGE && h.dwSize && g_pRearReadPipe &&
      g_pRearReadPipe != g_pFrontReadPipe)
    g_pRearReadPipe->Read(h.dwSize, nullptr);
}

}  // namespace

void DumpMicr(const uint8_t* data) {
  LogPrintf(1, "Dump micr data");
  for (int row = 0; row < 80; row += 16) {
    char line[128];
    size_t n = 0;
    for (int i = 0; i < 16; ++i) n += std::snprintf(line + n, sizeof line - n, "%02X ", data[row + i]);
    for (int i = 0; i < 16; ++i) {
      const uint8_t c = data[row + i];
      line[n++] = std::isalnum(c) ? static_cast<char>(c) : '.';
    }
    line[n] = 0;
    LogPrintf(1, "%s", line);
  }
}

void ResetContinuousReadState() {
  g_ReadState = PageReadState{};
  g_ReadState.state = 3;
  g_ReadState.continuousFirst = 1;
  g_ReadState.adfStatus = bLastADFStatus;
  g_ReadState.frontPipe = g_pFrontReadPipe;
  g_ReadState.rearPipe = g_pRearReadPipe;
}

int32_t StartPage() {
  LogPrintf(1, "=> StartPage");
  PageReadState& r = g_ReadState;
  if (bContinuousScan) {
    LogPrintf(1, "Start Page Do nothing in continous mode");
  } else if (bRearPagePending) {
    LogPrintf(1, "StartPage rear page do nothing");
    r.state = 4;
    r.pendingBytes = 0;
    r.endOfPage = 0;
    // The forward record of the front page is what the rear page reports.
    r.messagePending = 0;
    r.messageStatus = r.messageStatusLong = 0;
    r.adfStatus = bLastADFStatus;
  } else {
    LogPrintf(1, "StartPage (1) Reset variable");
    r = PageReadState{};
    r.adfStatus = bLastADFStatus;
    r.frontPipe = g_pFrontReadPipe;
    r.rearPipe = g_pRearReadPipe;
    r.pageStart = 1;
    r.currentType = r.previousType = PACKET_END_OF_PAGE;
    bForwardToRear = 0;
    ClearCancelFlag();
  }
  if (LogLevel() >= 3) {
    char front[32], rear[32];
    std::snprintf(front, sizeof front, "APRawFront%03u.raw", g_PageCounter + 1);
    std::snprintf(rear, sizeof rear, "APRawRear%03u.raw", g_PageCounter + 1);
    DeleteSaveFile(front);
    if (bSeparateRearTransfer) DeleteSaveFile(rear);
  }
  LogPrintf(1, "<= StartPage ret = %d", 1);
  return 1;
}

namespace {

// The rear page of a two-sided sheet.
void EndRearPage(int32_t* ret) {
  LogPrintf(1, "EndPage rear page.");
  LogPrintf(1, "EndPage withdraw rear image data in pipe.");
  ReadScanWithdrawBuffer();
  // The rest of the side goes too, also the bytes no read has taken up yet (a page stopped
  // before its first read, or after a forwarded notice's first raise).
  PageReadState& r = g_ReadState;
  for (uint64_t left = r.frontBytes + r.rearBytes; left > 0 && g_pRearReadPipe;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, 0x40000000));
    g_pRearReadPipe->Read(n, nullptr);
    left -= n;
  }
  r.frontBytes = r.rearBytes = 0;
  bLastADFStatus = bRearADFStatus;
  bRearPagePending = 0;
  if (IsCancelSet()) {
    if ((bLastADFStatus & 1) && (!bForwardToRear || bForwardAsMessage) && ThreadScanning &&
        g_pFrontReadPipe) {
      LogPrintf(1, "Cancel in rear Page wait release unit.");
      PacketHeader h;
      DrainedSheets later;  // the sheet of this rear page was released before
      do {
        g_pFrontReadPipe->Read(sizeof h, &h);
        later.Take(h);
        DiscardDrained(h, true);
      } while (!(h.type == PACKET_RELEASE_UNIT && h.bLastPacket == 1));
      ClearLastStatus();
      ClearLastMessage();
      if (!later.Scanned() && later.Status()) {
        // The rear page is whole; the job ended on the device's failure at a later sheet.
        LogPrintf(1, "EndPage rear page: a later sheet get status %d.", later.StatusLong());
        StoreLastStatus(later.Status(), later.StatusLong());
        *ret = 0;
      }
      ReportDiscardedSheets(later.Scanned(), ret);
      ThreadScanning = 0;
    }
  } else if (bForwardToRear) {
    if (bForwardAsMessage) {
      LogPrintf(1, "  forward message(%d) in rear Page.", g_ForwardStatusLong);
      StoreLastMessage(g_ForwardStatus, g_ForwardStatusLong);
      bStopScanFails = 1;
    } else {
      LogPrintf(1, "  forward satatus(%d) in rear Page.", g_ForwardStatusLong);
      StoreLastStatus(g_ForwardStatus, g_ForwardStatusLong);
      *ret = 0;
    }
  }
  bForwardToRear = 0;
  if (!(bLastADFStatus & 1) || IsCancelSet() || StatusSet()) APjobWorking = 0;
}

}  // namespace

int32_t EndPage() {
  LogPrintf(1, "=> EndPage");
  int32_t ret = 1;
  if (bContinuousScan) {
    if (!(bLastADFStatus & 1) || IsCancelSet() || StatusSet()) APjobWorking = 0;
    LogPrintf(1, "<= EndPage Ret = %d", ret);
    return ret;
  }
  if (bRearPagePending) {
    EndRearPage(&ret);
  } else {
    const bool twoSided = bRearSide != 0;
    bool statusSeen = false, messageSeen = false, released = false;
    PacketHeader release = MakePacketHeader(PACKET_RELEASE_UNIT);
    if (ThreadScanning && g_pFrontReadPipe) {
      LogPrintf(1, "EndPage withdraw image data in pipe.");
      ReadScanWithdrawBuffer();
      LogPrintf(1, "EndPage wait release unit packet.");
      // A cancel in progress finishes first.
      LockCriticalSection(&g_DriverLock);
      UnlockCriticalSection(&g_DriverLock);
      PacketHeader h;
      bool sheetReleased = false;
      DrainedSheets later;
      for (;;) {
        g_pFrontReadPipe->Read(sizeof h, &h);
        if (sheetReleased) later.Take(h);
        LogPrintf(1, "Get Packet type = %d ", h.type);
        LogPrintf(1, "Get Packet dwSize = %d ", h.dwSize);
        LogPrintf(1, "Get Packet bADFStatus = %d ", h.bADFStatus);
        LogPrintf(1, "Get Packet dwStatusLong = %d ", h.dwStatusLong);
        LogPrintf(1, "Get Packet dwMessageStatusLong = %d ", h.dwMessageStatusLong);
        const bool cancel = IsCancelSet();
        if (h.type == PACKET_IMAGE) {
          if (h.dwStatus) {
            StoreLastStatus(h.dwStatus, h.dwStatusLong);
            LogPrintf(1, "EndPage ImagePacket before ReleaseUnit packet get status %d.", h.dwStatusLong);
            ret = 0;
            statusSeen = true;
          } else if (h.dwMessageStatus) {
            StoreLastMessage(h.dwMessageStatus, h.dwMessageStatusLong);
            LogPrintf(1, "EndPage: ImagePacket before ReleaseUnit packet get message %d.",
                      h.dwMessageStatusLong);
            messageSeen = true;
          }
          if (twoSided && !bSeparateRearTransfer && !cancel) g_ReadState.rearBytes += h.dwSize;
        }
        if (h.type == PACKET_MICR) {
          ReadMicrPayload(g_pFrontReadPipe, h.dwSize, g_MicrData);
          uint32_t recordNo, fontType;
          std::memcpy(&recordNo, g_MicrData, 4);
          std::memcpy(&fontType, g_MicrData + 4, 4);
          LogPrintf(1, "AP get micr data ");
          LogPrintf(1, "RecordNo = %d", recordNo);
          LogPrintf(1, "FontType = %d", fontType);
          if (LogLevel() >= 1) DumpMicr(g_MicrData + kMicrHeaderSize);
        } else if (h.dwSize) {
          g_pFrontReadPipe->Read(h.dwSize, nullptr);
          if (twoSided && h.type == PACKET_IMAGE && (cancel || bSeparateRearTransfer) &&
              g_pRearReadPipe && g_pRearReadPipe != g_pFrontReadPipe)
            g_pRearReadPipe->Read(h.dwSize, nullptr);
        }
        if (h.type == PACKET_END_OF_PAGE) g_pFrontReadPipe->DecreasePageCount();
        if (h.type == PACKET_RELEASE_UNIT && (!cancel || h.bLastPacket == 1)) break;
        if (h.type == PACKET_RELEASE_UNIT) sheetReleased = true;
      }
      release = h;
      released = true;
      if (h.dwStatus) {
        StoreLastStatus(h.dwStatus, h.dwStatusLong);
        LogPrintf(1, "EndPage release unit packet get status %d.", h.dwStatusLong);
        ret = 0;
        statusSeen = true;
      } else if (h.dwMessageStatus) {
        StoreLastMessage(h.dwMessageStatus, h.dwMessageStatusLong);
        LogPrintf(1, "EndPage release unit packet get status %d.", h.dwMessageStatusLong);
        messageSeen = true;
      }
      ThreadScanning = h.bLastPacket == 1 ? 0 : 1;
      ReportDiscardedSheets(later.Scanned(), &ret);
      if (!twoSided && messageSeen) {
        const uint32_t m = LastStatusPairs().dwMessageStatus;
        if (m == kMultifeed) {
          bStopScanFails = 1;
          LogPrintf(1, "  simplex multi-feed (status)");
        } else if (m == kSkew) {
          bStopScanFails = 1;
          LogPrintf(1, "  simplex skew (status)");
        }
      }
    }
    // Without a release packet the I/O thread is gone: no paper follows.
    const uint8_t adf = released ? release.bADFStatus : 0;
    const bool cancel = IsCancelSet();
    if (!twoSided || bSeparateRearTransfer || cancel) {
      // The job ends at this page, so the rear page of a two-sided sheet, whose data came with
      // this page's packets, is never delivered: a cancel that drops it says so.
      if (cancel && released && twoSided && !bSeparateRearTransfer && !StatusSet())
        ReportDiscardedSheets(true, &ret);
      if (!(adf & 1) || cancel || StatusSet()) APjobWorking = 0;
    } else if (!released) {
      APjobWorking = 0;
    } else {
      const StatusPairs& st = LastStatusPairs();
      if (statusSeen && st.dwStatusLong == kMultifeedLong) {
        if (g_pScanner && g_pScanner->GetMultifeedPolicy() == 1) {
          // The rear page reports it; this page's stored status is parked.
          bRearPagePending = 1;
          bRearADFStatus = adf;
          LogPrintf(1, "  duplex multi-feed: forward to rear page. (status)");
          Forward(false, kMultifeed, kMultifeedLong);
          ClearLastStatus();
          ret = 1;
        } else {
          APjobWorking = 0;
          ret = 0;
        }
      } else if (messageSeen && st.dwMessageStatus == kMultifeed) {
        bRearPagePending = 1;
        bRearADFStatus = adf;
        const uint32_t policy = g_pScanner ? g_pScanner->GetMultifeedPolicy() : 0;
        if (policy == 1) {
          bStopScanFails = 0;
          LogPrintf(1, "  duplex multi-feed: forward to rear page. (message) Reset front page message.");
          Forward(true, kMultifeed, kMultifeedLong);
        } else if (policy == 2) {
          bStopScanFails = 1;
          LogPrintf(1, "  duplex multi-feed: forward to rear page. (message)");
          Forward(true, kMultifeed, kMultifeedLong);
        } else {
          bStopScanFails = 1;
        }
      } else if (messageSeen && st.dwMessageStatus == kSkew) {
        bRearPagePending = 1;
        bStopScanFails = 0;
        bRearADFStatus = adf;
        LogPrintf(1, "  duplex skew: forward to rear page. (message) Reset front page message.");
        Forward(true, kSkew, kSkewLong);
      } else if (StatusSet()) {
        APjobWorking = 0;
        ret = 0;
      } else {
        bRearPagePending = 1;
        bRearADFStatus = adf;
      }
    }
  }
  // Page-count rule.
  const ScanParameter host = HostScanParameter();
  if (g_PageCounter == host.byPagesThisJob || g_PageCounter == IO.ScanParameter.byPagesThisJob ||
      (host.EnableBatchScan == 0 && g_PageCounter >= (host.ScanMethod == 4 ? 2u : 1u)))
    APjobWorking = 0;
  LogPrintf(1, "<= EndPage Ret = %d", ret);
  return ret;
}
