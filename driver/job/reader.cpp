/*
 * Turns the packets the job's threads put into the read pipes into the host's ReadScanEx2 buffer.
 * ReadScanEx2Body loops until the buffer is full. On each pass it does one of four things: copies
 * the current packet's pending bytes from the front and rear pipes, pads in the padding colour
 * after a page end, pads with zeros when nothing is left to read, or calls the page-mode or
 * continuous header reader to take the next packet. The header readers keep their progress in the
 * shared g_ReadState. The body compares that state's previous and current packet types to set the
 * page-start and page-end bits of bStatus. Statuses stop the read; messages are stored after it.
 */
#include "job/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/driver_state.h"
#include "core/held_values.h"
#include "core/log.h"
#include "job/job.h"
#include "job/job_state.h"
#include "job/packet.h"
#include "job/padding.h"
#include "job/page.h"
#include "job/pipe.h"
#include "model/scanner.h"
#include "session/current_scanner.h"

namespace {

// The pair stored when a forwarded multifeed notice is raised on the rear page; kMultifeedLong is
// also the long code by which a header's notice or status is recognised as a multifeed.
constexpr uint32_t kMultifeed = 187, kMultifeedLong = 3101;

// The example quantisation tables of ITU-T T.81 Annex K (K.1 luminance, K.2 chrominance).
constexpr uint8_t kAnnexKTables[128] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
    17, 18, 24, 47, 99,  99,  99,  99,  18, 21, 26, 66, 99,  99,  99,  99,
    24, 26, 56, 99, 99,  99,  99,  99,  47, 66, 99, 99, 99,  99,  99,  99,
    99, 99, 99, 99, 99,  99,  99,  99,  99, 99, 99, 99, 99,  99,  99,  99,
    99, 99, 99, 99, 99,  99,  99,  99,  99, 99, 99, 99, 99,  99,  99,  99};

// Until a PACKET_INFO arrives, the sense values and result length are 0 and the tables are the
// Annex K ones.
JpegInformation InitialJpegInfo() {
  JpegInformation info{};
  std::memcpy(info.tables, kAnnexKTables, sizeof info.tables);
  return info;
}

// The host dumps of a page: "APRawFront%03d.raw" and "APRawRear%03d.raw".
struct HostDumpNames {
  // %03u pads to at least three digits, so page 7 gives "APRawFront007.raw". The longest name,
  // with ten digits, needs 25 bytes, which fits in 32.
  explicit HostDumpNames(uint32_t page) {
    std::snprintf(front, sizeof front, "APRawFront%03u.raw", page);
    std::snprintf(rear, sizeof rear, "APRawRear%03u.raw", page);
  }
  char front[32];
  char rear[32];
};

// Which buffers the job's delivery fills.
struct Delivery {
  bool front = true;  // front data reach the host (else they are read and dropped)
  bool rear = false;  // rear data reach the host
  uint8_t* frontBuffer = nullptr;
  uint8_t* rearBuffer = nullptr;
};

// Three layouts: one-sided delivery fills only pBuffer with front data; rear-only sends rear data
// to pBuffer and reads the front data without keeping them; otherwise both sides are delivered.
Delivery ChooseBuffers(const IOStatus2& s) {
  Delivery d;
  if (!bSeparateRearTransfer) {
    d.frontBuffer = s.pBuffer;
  } else if (bRearOnly) {
    d.front = false;
    d.rear = true;
    d.rearBuffer = s.pBuffer;
  } else {
    d.rear = true;
    d.frontBuffer = s.pBuffer;
    // Without a rear buffer both sides land in the one buffer, the front data last.
    d.rearBuffer = s.pBufferRear ? s.pBufferRear : s.pBuffer;
  }
  return d;
}

bool OneSided() { return !bSeparateRearTransfer; }
// ScanMethod 4 with one-sided delivery: the rear page of a sheet is read from g_pRearReadPipe
// after the front page ends, as a page of its own.
bool PageSequentialDuplex() { return IO.ScanParameter.ScanMethod == 4 && OneSided(); }
bool RearPageOfSheet() { return bRearPagePending != 0; }

// Blocks until a whole header is in the pipe; the result of Read is not checked.
PacketHeader ReadHeader(Pipe* pipe) {
  PacketHeader h;
  pipe->Read(sizeof h, &h);
  LogPrintf(1, "Get Packet type = %d ", h.type);
  LogPrintf(1, "Get Packet dwSize = %d ", h.dwSize);
  LogPrintf(1, "Get Packet bADFStatus = %d ", h.bADFStatus);
  LogPrintf(1, "Get Packet dwStatusLong = %d ", h.dwStatusLong);
  LogPrintf(1, "Get Packet dwMessageStatusLong = %d ", h.dwMessageStatusLong);
  return h;
}

// Payload layout: senseA at 0, resultLength at 4, senseC at 8, the luminance table at 12 and the
// chrominance table at 76. Values are copied in host byte order.
void ReadJpegInfo(Pipe* pipe) {
  uint8_t payload[kPacketInfoSize];
  pipe->Read(sizeof payload, payload);
  std::memcpy(&g_LastJpegInfo.senseA, payload, 4);
  std::memcpy(&g_LastJpegInfo.resultLength, payload + 4, 4);
  std::memcpy(&g_LastJpegInfo.senseC, payload + 8, 4);
  std::memcpy(g_LastJpegInfo.tables, payload + 12, sizeof g_LastJpegInfo.tables);
  // The host reads the same two tables through the general operation.
  StoreJpegTables(payload + 12, payload + 76);
}

// Restarting both phases makes each page's padding pattern begin at its first component.
void SetEndOfPage(PageReadState& r) {
  r.endOfPage = 1;
  r.paddingPhase[0] = r.paddingPhase[1] = 0;
}

// Only the latest notice is kept. ReadScanEx2Body stores it after its loop and then returns 0.
void WaitMessage(PageReadState& r, uint32_t code, uint32_t codeLong) {
  r.messagePending = 1;
  r.messageStatus = code;
  r.messageStatusLong = codeLong;
}

// frontBytes does not yet include this packet's size (that is added later in the header step), so
// it is added here. Example: 1000 bytes counted plus a 500-byte packet gives forwardCount 1500.
void RecordForward(PageReadState& r, bool asStatus, uint32_t size) {
  r.forwardPending = 1;
  r.forwardIsStatus = asStatus ? 1 : 0;
  r.forwardRaised = 0;
  r.forwardStatus = kMultifeed;
  r.forwardStatusLong = kMultifeedLong;
  r.forwardCount = static_cast<uint32_t>(r.frontBytes + size);
}

// Without a scanner the policy is 0, and nothing is forwarded. Policy 1 forwards both the notice
// and the status and clears the front notice. Policy 2 forwards only the notice and keeps it on
// the front as well.
uint32_t MultifeedPolicy() { return g_pScanner ? g_pScanner->GetMultifeedPolicy() : 0; }

// The rear page of a page-sequential duplex sheet: its bytes wait in the rear read pipe.
int32_t RearPageStep(PageReadState& r) {
  // Called once per header step while state is 4. The rear page is given as many bytes as the
  // front page's packets counted. With a forward pending, those bytes are split into two steps.
  // Example: 1500 counted, forwardCount 1000. The first call gives 1000 bytes and marks the
  // forward raised. The second call gives 500 bytes and raises it. The third call finds nothing
  // pending, gives 0 bytes and moves to state 5.
  int32_t ret = 1;
  // From here the body reads only this pipe, since the rear pipe is cleared.
  r.frontPipe = g_pRearReadPipe;
  r.rearPipe = nullptr;
  // What the front page's end counted in for the rear side belongs to the same total.
  r.frontBytes += r.rearBytes;
  r.rearBytes = 0;
  if (!r.forwardPending) {
    r.pendingBytes = r.frontBytes;
    r.frontBytes = 0;
    r.state = 5;
  } else if (r.forwardRaised == 0) {
    // The forwarded count can exceed what was counted, so it is capped at frontBytes.
    const uint64_t upTo = std::min<uint64_t>(r.forwardCount, r.frontBytes);
    r.pendingBytes = upTo;
    r.frontBytes -= upTo;
    r.forwardRaised = 1;
    LogPrintf(1, " Raise Forwarded message/status (1st time) : Not send error");
  } else {
    r.pendingBytes = r.frontBytes;
    r.frontBytes = 0;
    r.forwardRaised = 2;
    r.forwardPending = 0;
    // A forwarded status ends the read with ret 0, just as a status from a header would.
    if (r.forwardIsStatus) {
      LogPrintf(1, " Raise forwarded status (2nd time) : set status");
      StoreLastStatus(r.forwardStatus, r.forwardStatusLong);
      ret = 0;
    } else {
      LogPrintf(1, " Raise forwarded message (2nd time) : set message");
      WaitMessage(r, r.forwardStatus, r.forwardStatusLong);
    }
  }
  return ret;
}

// The first eight payload bytes hold the record number and the font type; the dump skips
// kMicrHeaderSize bytes.
void ReadMicr(Pipe* pipe, uint32_t size) {
  ReadMicrPayload(pipe, size, g_MicrData);
  uint32_t recordNo = 0, fontType = 0;
  std::memcpy(&recordNo, g_MicrData, 4);
  std::memcpy(&fontType, g_MicrData + 4, 4);
  LogPrintf(1, "AP get micr data ");
  LogPrintf(1, "RecordNo=%d", recordNo);
  LogPrintf(1, "FontType=%d", fontType);
  if (LogLevel() >= 1) DumpMicr(g_MicrData + kMicrHeaderSize);
}

// Both sides' buffers in use, for zero fills.
void ZeroBuffers(const Delivery& d, uint32_t n) {
  if (d.front && d.frontBuffer) std::memset(d.frontBuffer, 0, n);
  if (d.rear && d.rearBuffer) std::memset(d.rearBuffer, 0, n);
}

// Both pointers move together so they stay at the same offset as delivered; a null side stays
// null.
void Advance(Delivery& d, uint32_t n) {
  if (d.frontBuffer) d.frontBuffer += n;
  if (d.rearBuffer) d.rearBuffer += n;
}

}  // namespace

JpegInformation g_LastJpegInfo = InitialJpegInfo();

// Takes a snapshot: the host's stored parameters are copied byte for byte into a ScanParameter
// record.
ScanParameter HostScanParameter() {
  const HostParameters copy = HostParametersCopy();
  ScanParameter p;
  std::memcpy(&p, copy.ScanParameter, sizeof p);
  return p;
}

// One step of the page-mode reader. State 0 reads a header. State 1 reports the page end. State 4
// steps through the rear page of a page-sequential sheet. State 5 reports that rear page's end.
// The body calls it only when no bytes are pending and no page end is being padded.
int32_t GetImageToBufferPageScan() {
  LogPrintf(1, "=> GetImageToBufferPageScan");
  PageReadState& r = g_ReadState;
  int32_t ret = 1;
  // This is saved before the step so the body can see a change of type. A step that leaves
  // currentType alone, such as an information packet, shows no change.
  r.previousType = r.currentType;
  switch (r.state) {
    case 0: {
      const PacketHeader h = ReadHeader(r.frontPipe);
      if (h.dwMessageStatus != 0) {
        WaitMessage(r, h.dwMessageStatus, h.dwMessageStatusLong);
        // Only a multifeed notice in page-sequential duplex can be forwarded to the rear page.
        if (PageSequentialDuplex() && h.dwMessageStatusLong == kMultifeedLong) {
          const uint32_t policy = MultifeedPolicy();
          if (policy == 1 || policy == 2) {
            RecordForward(r, false, h.dwSize);
            LogPrintf(1, "Get Multi Feed Message: Forward multi feed message to rear");
          }
          if (policy == 1) {
            r.messagePending = 0;
            LogPrintf(1, "Get Multi Feed Message: Reset front message");
          }
        }
      }
      if (h.dwStatus != 0) {
        // Under policy 1 a multifeed status is forwarded instead of stored, so ret stays 1 and the
        // front page is read to its end.
        if (h.dwStatusLong == kMultifeedLong && PageSequentialDuplex() && MultifeedPolicy() == 1) {
          RecordForward(r, true, h.dwSize);
          LogPrintf(1, " Get Multi Feed error : Forward multi feed error to rear");
        } else {
          StoreLastStatus(h.dwStatus, h.dwStatusLong);
          ret = 0;
        }
      }
      // The information payload is consumed here, so nothing is pending and the packet types stay
      // as they were.
      if (h.type == PACKET_INFO) {
        r.pendingBytes = 0;
        r.adfStatus = h.bADFStatus;
        ReadJpegInfo(r.frontPipe);
        break;
      }
      // Counts every non-information packet's size, including the page-end packet's, toward the
      // rear page's byte total.
      if (PageSequentialDuplex()) r.frontBytes += h.dwSize;
      r.currentType = h.type;
      r.pendingBytes = h.dwSize;
      r.adfStatus = h.bADFStatus;
      // The end packet's own dwSize is still copied by the body. Its state 1 step then reports the
      // page end on the next call.
      if (h.type == PACKET_END_OF_PAGE) {
        r.state = 1;
        r.frontPipe->DecreasePageCount();
      }
      break;
    }
    case 1:
      // Forcing the types shows the body an image-to-end change even when the previous packet was
      // of another type.
      r.currentType = PACKET_END_OF_PAGE;
      r.previousType = PACKET_IMAGE;
      r.pendingBytes = 0;
      SetEndOfPage(r);
      // In page-sequential duplex, the front page's end leads to its rear page.
      r.state = PageSequentialDuplex() ? 4 : 0;
      break;
    case 4:
      ret = RearPageStep(r);
      break;
    case 5:
      r.currentType = PACKET_END_OF_PAGE;
      r.previousType = PACKET_IMAGE;
      SetEndOfPage(r);
      r.pendingBytes = 0;
      r.state = 0;
      break;
    default:
      break;
  }
  LogPrintf(1, "<= GetImageToBufferPageScan Ret = %d", ret);
  return ret;
}

// One step of the continuous reader: every call reads one header. r.state is only advanced and
// logged here; no step of this function depends on it. It goes 0 to 1 at a page end, then to 3 or
// 2 depending on the scanner's capability, then from 2 to 3 on an image and to 0 otherwise.
int32_t GetImageToBufferContinuousScan() {
  LogPrintf(1, "=> GetImageToBufferContinuousScan");
  PageReadState& r = g_ReadState;
  LogPrintf(1, "  Continous mode, entry stage=%d", r.state);
  int32_t ret = 1;
  const PacketHeader h = ReadHeader(r.frontPipe);
  if (h.dwMessageStatus != 0) WaitMessage(r, h.dwMessageStatus, h.dwMessageStatusLong);
  if (h.dwStatus != 0) {
    StoreLastStatus(h.dwStatus, h.dwStatusLong);
    ret = 0;
  }
  // Information packets sit between a page's image and its end: as in page mode they leave the
  // types alone, so the page end after them is still seen.
  const bool information = h.type == PACKET_INFO || h.type == PACKET_MICR;
  r.previousType = information ? r.previousType : r.currentType;
  if (!information) r.currentType = h.type;
  // Continuous pages never pad in the colour; their ends are handled in the body by zero filling.
  r.endOfPage = 0;
  r.pendingBytes = h.dwSize;
  r.adfStatus = h.bADFStatus;
  // The payloads of information packets never reach the image, whatever the state.
  switch (h.type) {
    case PACKET_IMAGE:
      break;
    case PACKET_RELEASE_UNIT:
      // The job's last packet: nothing follows, so the reads end the batch as well (no page
      // end said so when the device ran out of sheets without telling).
      if (h.bLastPacket) {
        LogPrintf(1, "  Continous mode, end of batch");
        ThreadScanning = 0;
        bLastADFStatus = static_cast<uint8_t>(bLastADFStatus & ~1);
        r.adfStatus = static_cast<uint8_t>(r.adfStatus & ~1);
        // With the pipes cleared, the body switches to zero filling for the rest of the buffer,
        // and later calls do too.
        r.frontPipe = r.rearPipe = nullptr;  // nothing more to read
      }
      break;
    case PACKET_INFO:
      r.pendingBytes = 0;
      ReadJpegInfo(r.frontPipe);
      break;
    case PACKET_END_OF_PAGE:
      // The body uses bit 0 of this at the next page start.
      bLastADFStatus = h.bADFStatus;
      r.frontPipe->DecreasePageCount();
      break;
    case PACKET_MICR:
      r.pendingBytes = 0;
      ReadMicr(r.frontPipe, h.dwSize);
      break;
    default:
      LogPrintf(1, "  [Error] Continous image to %d Packet Type", h.type);
      break;
  }
  switch (r.state) {
    case 0:
      if (h.type == PACKET_END_OF_PAGE) r.state = 1;
      break;
    case 1:
      r.state = g_pScanner && g_pScanner->HasCapability(kCapContinuousReadPath) ? 3 : 2;
      break;
    case 2:
      r.state = h.type == PACKET_IMAGE ? 3 : 0;
      break;
    default:
      r.state = 0;
      break;
  }
  LogPrintf(1, "  Continous mode, exit stage=%d", r.state);
  LogPrintf(1, "<= GetImageToBufferContinuousScan Ret=%d", ret);
  return ret;
}

// Builds one pixel's worth of pattern bytes and repeats it. The phase says where in the pattern to
// begin, so a pixel split across two buffers continues correctly. Example: 24-bit mode 3 with
// colour (10,20,30), phase 4 and size 2 writes pattern[1] and pattern[2], that is 20 and 30, and
// leaves the phase at 6. Formats not listed fill every byte with colour[0]; the phase still
// advances.
void FillPadding(uint8_t* buffer, uint32_t size, const uint8_t colour[3], uint64_t* phase) {
  const ScanParameter host = HostScanParameter();
  uint8_t pattern[6] = {colour[0]};
  uint32_t unit = 1;
  const uint8_t mode = host.ScanMode, bits = host.BitPerPixel;
  if (mode == 2 && bits == 16) {
    unit = 2;  // the byte value as a 16-bit sample, not scaled
    pattern[1] = 0;
  } else if ((mode == 3 || mode == 4) && bits == 24) {
    unit = 3;
    pattern[1] = colour[1], pattern[2] = colour[2];
  } else if ((mode == 3 || mode == 4) && bits == 48) {
    unit = 6;
    // Each component is the low byte of a 16-bit sample, followed by a 0 byte.
    const uint8_t p[6] = {colour[0], 0, colour[1], 0, colour[2], 0};
    std::memcpy(pattern, p, 6);
  } else if (mode == 6) {
    unit = 6;
    const uint8_t p[6] = {colour[0], colour[0], colour[0], colour[0], colour[1], colour[2]};
    std::memcpy(pattern, p, 6);
  }
  uint64_t at = phase ? *phase : 0;
  if (unit == 1) {
    std::memset(buffer, colour[0], size);
  } else {
    for (uint32_t i = 0; i < size; ++i) buffer[i] = pattern[(at + i) % unit];
  }
  if (phase) *phase = at + size;
}

// Drops whatever the host left of the current packet. The rear pipe is read only when sides are
// transferred separately and a rear pipe exists. The front pipe is always read, even for rear-only
// delivery, so both pipes stay at the same packet. The front flag is only logged.
void WithdrawReadBuffer() {
  LogPrintf(1, "=> ReadScanWithdrawBuffer");
  PageReadState& r = g_ReadState;
  if (r.pendingBytes > 0 && r.frontPipe) {
    const bool rear = bSeparateRearTransfer != 0;
    const bool front = !(bSeparateRearTransfer && bRearOnly);
    LogPrintf(1, "Skip pipe: Front = %d Rear = %d Size = %d", front ? 1 : 0, rear ? 1 : 0,
              static_cast<uint32_t>(r.pendingBytes));
    if (rear && r.rearPipe) r.rearPipe->Read(static_cast<uint32_t>(r.pendingBytes), nullptr);
    r.frontPipe->Read(static_cast<uint32_t>(r.pendingBytes), nullptr);
  }
  r.pendingBytes = 0;
  LogPrintf(1, "<= ReadScanWithdrawBuffer");
}

// Fills all of dwBufferSize unless a status or message ends the read. Bytes given as zero padding
// are not counted in dwReturnsize.
int32_t ReadScanEx2Body(IOStatus2& s, HostProgressRunner runProgress) {
  LogPrintf(1, "ReadScanEx2 : IOStatus2.dwSize = %d", s.dwSize);
  LogPrintf(1, "ReadScanEx2 : IOStatus2.dwFlags = %x", s.dwFlags);
  LogPrintf(1, "ReadScanEx2 : IOStatus2.pBuffer = %p", static_cast<void*>(s.pBuffer));
  LogPrintf(1, "ReadScanEx2 : IOStatus2.pBufferRear = %p", static_cast<void*>(s.pBufferRear));
  LogPrintf(1, "ReadScanEx2 : IOStatus2.dwBufferSize = %d", s.dwBufferSize);
  LogPrintf(1, "ReadScanEx2 : IOStatus2.status_func = %p",
            reinterpret_cast<void*>(s.status_func));
  std::memset(s.bStatus, 0, sizeof s.bStatus);

  PageReadState& r = g_ReadState;
  const ScanParameter host = HostScanParameter();
  Delivery d = ChooseBuffers(s);
  uint8_t* const frontStart = d.front ? d.frontBuffer : nullptr;
  uint8_t* const rearStart = d.rear ? d.rearBuffer : nullptr;
  // Progress reports only when the host gave a function and set bit 0x80000000 of dwFlags.
  const bool callback = s.status_func && (s.dwFlags & 0x80000000u);
  const bool sheetFeeder = host.ScanMethod == 1 || host.ScanMethod == 4 || host.ScanMethod == 5;
  // Without a job there is nothing to read: the call only pads with zeros.
  bool zeroFill = (sheetFeeder && !(r.adfStatus & 1)) || r.frontPipe == nullptr;
  if (r.aborted) {
    LogPrintf(1, "ReadScanEx2 : the job of this page was ended by a driver shut-down");
    // Storing this status makes ret start at 0. The loop is then skipped and the whole buffer is
    // zero padded.
    StoreLastStatus(159, 2010);
  }
  // A status stored before this call has the same effect: no reading, zero padding and a return
  // size of 0.
  int32_t ret = LastStatusPairs().dwStatusLong == 0 ? 1 : 0;
  uint32_t delivered = 0, zeroPadding = 0, copied = 0, pageOffset = 0;
  // This is taken once, so the padding colour stays the same for the whole call.
  const bool rearColourPage = RearPageOfSheet();

  // A padding pass fills the rest of the buffer at once, a copy pass takes at most the pending
  // bytes, and a header pass places nothing (n is 0).
  while (ret == 1 && delivered < s.dwBufferSize) {
    const uint32_t rest = s.dwBufferSize - delivered;
    uint32_t n = 0;
    if (r.endOfPage) {
      LogPrintf(1, "ReadScanEx2 : EOP padding to AP buffer size = %d", rest);
      uint8_t frontColour[3], rearColour[3];
      GetPaddingColours(frontColour, rearColour);
      // A rear page read through the front buffer is padded in the rear colour.
      if (d.front && d.frontBuffer)
        FillPadding(d.frontBuffer, rest, rearColourPage ? rearColour : frontColour,
                    &r.paddingPhase[0]);
      // A rear buffer that is the front buffer is left alone, so it is not padded twice with a
      // phase of its own.
      if (d.rear && d.rearBuffer && d.rearBuffer != d.frontBuffer)
        FillPadding(d.rearBuffer, rest, rearColour, &r.paddingPhase[1]);
      n = rest;
    } else if (zeroFill) {
      LogPrintf(1, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", rest);
      ZeroBuffers(d, rest);
      n = rest;
      zeroPadding += rest;
    } else if (r.pendingBytes > 0) {
      // Example: 4096 bytes of room and 10000 pending copies 4096, leaves 5904 for the next call,
      // and ends the loop.
      n = static_cast<uint32_t>(std::min<uint64_t>(rest, r.pendingBytes));
      LogPrintf(1, "ReadScanEx2 : Copy from pipe to AP buffer size = %d", n);
      if (d.rear && r.rearPipe) r.rearPipe->Read(n, d.rearBuffer);
      r.frontPipe->Read(n, d.front ? d.frontBuffer : nullptr);
      r.pendingBytes -= n;
      copied += n;
    } else if (JobAbortRequested()) {
      // The driver is being shut down: the job's threads are cancelling and the job ends
      // after this call, so nothing more of the page comes.
      LogPrintf(1, "ReadScanEx2 : driver terminating, read aborted");
      StoreLastStatus(159, 2010);
      ret = 0;
    } else {
      LogPrintf(1, "=> GetImageToBuffer");
      ret = bContinuousScan ? GetImageToBufferContinuousScan() : GetImageToBufferPageScan();
      LogPrintf(1, "<= GetImageToBuffer Ret = %d", ret);
      // The continuous batch is over: what the call has goes back now.
      if (!r.frontPipe) zeroFill = true;
      // At a page start, pageOffset marks where the page begins in the buffer, and copied restarts
      // so the effective size counts only this page. With flag 0x20000000 in continuous mode, a
      // page that starts after data already delivered is held for the next call by zero filling
      // the rest.
      if (r.previousType == PACKET_END_OF_PAGE && r.currentType == PACKET_IMAGE) {
        s.bStatus[0] |= 0x84;
        if (bLastADFStatus & 1) s.bStatus[0] |= 0x01;
        pageOffset = delivered;
        copied = 0;
        if ((s.dwFlags & 0x20000000u) && bContinuousScan && delivered > 0) zeroFill = true;
      } else if (r.previousType == PACKET_IMAGE && r.currentType == PACKET_END_OF_PAGE) {
        s.bStatus[0] |= 0x82;
        if (g_pRearImageProcess && OneSided() && !RearPageOfSheet()) s.bStatus[0] |= 0x01;
        if (host.ScanMode >= 7 && host.ScanMode <= 11)
          s.dwJPEGResultLength = g_LastJpegInfo.resultLength;
        if (bContinuousScan) {
          if (s.dwFlags & 0x40000000u) zeroFill = true;
          if (!(r.adfStatus & 1)) {
            s.bStatus[0] &= static_cast<uint8_t>(~0x01);
            zeroFill = true;
          } else {
            s.bStatus[0] |= 0x01;
          }
        } else {
          SetEndOfPage(r);
        }
      }
    }
    // Runs after header passes too, where n is 0 and nothing moves.
    Advance(d, n);
    delivered += n;
    // The callback receives the running total, and only after bytes were placed.
    if (n > 0 && callback) {
      {
        HostCallbackScope scope;
        if (runProgress)
          runProgress(s.status_func, delivered);
        else
          s.status_func(delivered);
      }
      // What the callback did may end this read: a shut-down asked for, or a failure stored
      // meanwhile (a device command the job's hold of the device refused).
      if (JobAbortRequested()) {
        LogPrintf(1, "ReadScanEx2 : driver terminating, read aborted");
        StoreLastStatus(159, 2010);
        ret = 0;
      } else if (LastStatusPairs().dwStatusLong != 0) {
        ret = 0;
      }
    }
  }
  // After a failure the rest is zero filled, so the host always gets a full buffer.
  if (ret == 0 && delivered < s.dwBufferSize) {
    const uint32_t rest = s.dwBufferSize - delivered;
    LogPrintf(1, "ReadScanEx2 : Do useless data padding to AP buffer size = %d", rest);
    ZeroBuffers(d, rest);
    delivered += rest;
    zeroPadding += rest;
  }
  // Colour padding counts in the return size; zero padding does not. Example: 3000 bytes copied,
  // then a status on an 8192-byte buffer, gives dwReturnsize 3000.
  s.dwReturnsize = delivered - zeroPadding;
  // Reported only with flag 0x10000000 and when bytes were copied since the last page start.
  if ((s.dwFlags & 0x10000000u) && copied > 0) {
    s.dwEffectiveSize = copied;
    s.dwEffectiveOffset = pageOffset;
  }
  // A pending notice makes the call return 0 even when bytes were delivered.
  if (r.messagePending) {
    LogPrintf(1, "ReadScanEx2 : Have Message = %d", r.messageStatus);
    StoreLastMessage(r.messageStatus, r.messageStatusLong);
    r.messagePending = 0;
    r.messageStatus = r.messageStatusLong = 0;
    ret = 0;
  }
  // Each call's bytes are appended to the current page's dump files.
  if (LogLevel() >= 3) {
    HostDumpNames names(g_PageCounter);
    if (frontStart) AppendSaveFile(names.front, frontStart, s.dwReturnsize);
    if (rearStart && rearStart != frontStart) AppendSaveFile(names.rear, rearStart, s.dwReturnsize);
  }
  // At a continuous page end the counter moves on, and the next page's dump files are deleted so
  // its appends start empty.
  if (bContinuousScan && (s.bStatus[0] & 0x82) == 0x82) {
    ++g_PageCounter;
    if (LogLevel() >= 3) {
      HostDumpNames names(g_PageCounter);
      DeleteSaveFile(names.front);
      DeleteSaveFile(names.rear);
    }
  }
  LogPrintf(1, "ReadScanEx2 : pStatus->dwReturnsize = %d", s.dwReturnsize);
  LogPrintf(1, "ReadScanEx2 : pStatus->dwEffectiveSize = %d", s.dwEffectiveSize);
  LogPrintf(1, "ReadScanEx2 : pStatus->dwEffectiveOffset = %d", s.dwEffectiveOffset);
  LogPrintf(1, "ReadScanEx2 : pStatus->bStatus[0] = %X", s.bStatus[0]);
  LogPrintf(1, "ReadScanEx2 : pStatus->dwJPEGResultLength = %X", s.dwJPEGResultLength);
  return ret;
}
