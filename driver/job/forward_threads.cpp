#include "job/forward_threads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/driver_state.h"
#include "core/log.h"
#include "image/image_process.h"
#include "job/job.h"
#include "job/job_state.h"
#include "job/packet.h"
#include "job/pipe.h"
#include "model/scanner.h"
#include "session/current_scanner.h"

namespace {

constexpr uint32_t kNoMemory = 127;

bool CancelUnderLock() {
  LockCriticalSection(&g_DriverLock);
  const bool cancel = CancelFlagOrAbort();
  UnlockCriticalSection(&g_DriverLock);
  return cancel;
}

PacketHeader ReadHeader(Pipe* pipe) {
  PacketHeader h;
  pipe->Read(sizeof h, &h);
  return h;
}

// Moves size payload bytes from one pipe to another through the scratch buffer.
void CopyPayload(Pipe* from, Pipe* to, uint32_t size, uint8_t* scratch, uint32_t scratchSize) {
  while (size > 0) {
    const uint32_t n = std::min(size, scratchSize);
    from->Read(n, scratch);
    to->Write(n, scratch);
    size -= n;
  }
}

// Every page end moves the counts, also one that follows an information packet.
void CountPage(uint32_t type, Pipe* in, Pipe* out) {
  if (type == PACKET_END_OF_PAGE) {
    in->DecreasePageCount();
    out->IncreasePageCount();
  }
}

// A failed block becomes an empty image packet with the pipeline's status pair.
void WriteFailure(Pipe* out, PacketHeader h, const ImageProcess& process) {
  h.dwSize = 0;
  h.dwStatus = process.dwStatus;
  h.dwStatusLong = process.dwStatusLong;
  out->Write(sizeof h, &h);
}

// The rear output had no room left while the host still reads the front: the block becomes
// an empty image packet with the failure, a full disk under the overflow file as 186 / 186.
void WriteRearFull(Pipe* out, PacketHeader h, Pipe& rear) {
  LogPrintf(1, "ImageProcessThread : no room for the rear side, the job fails");
  h.dwSize = 0;
  const bool diskFull = rear.OverflowDiskFull();
  h.dwStatus = diskFull ? 186 : 152;
  h.dwStatusLong = diskFull ? 186u : static_cast<uint32_t>(kLongNoMemory);
  out->Write(sizeof h, &h);
}

void WriteZeros(Pipe* pipe, uint64_t count, uint8_t* work, uint32_t workSize) {
  std::memset(work, 0, workSize);
  while (count > 0) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, workSize));
    pipe->Write(n, work);
    count -= n;
  }
}

// A page's dumps start empty: the files of an earlier job or page go at its first block.
void DeleteStageDumps(const ImageProcess& process, const char* format, uint32_t page) {
  if (LogLevel() < 3) return;
  for (uint32_t i = 0; i < process.StageCount(); ++i) {
    char name[48];
    std::snprintf(name, sizeof name, format, i, page);
    DeleteSaveFile(name);
  }
}

void DumpStages(const ImageProcess& process, const char* format, uint32_t page) {
  if (LogLevel() < 3) return;
  for (uint32_t i = 0; i < process.StageCount(); ++i) {
    uint32_t length = 0;
    const uint8_t* out = nullptr;
    if (!process.GetStageOutput(i, &length, &out)) break;
    if (!out || !length) continue;
    char name[48];
    std::snprintf(name, sizeof name, format, i, page);
    AppendSaveFile(name, out, length);
  }
}

// The bytes of the line a block ended inside: they open the side's next block, since the
// stages take whole lines only and would drop them, shifting every later line.
class LineCarry {
 public:
  explicit LineCarry(uint32_t lineBytes) : line_(lineBytes > 1 ? lineBytes : 0) {
    kept_.resize(line_);
  }
  void Clear() { size_ = 0; }
  uint32_t Size() const { return size_; }
  // Reads a block of size bytes into work after the kept bytes; returns the length of the
  // whole lines there and keeps the rest.
  uint32_t Read(Pipe* in, uint32_t size, uint8_t* work) {
    if (size_) std::memcpy(work, kept_.data(), size_);
    in->Read(size, work + size_);
    const uint32_t total = size_ + size;
    const uint32_t whole = line_ ? total - total % line_ : total;
    size_ = total - whole;
    if (size_) std::memcpy(kept_.data(), work + whole, size_);
    return whole;
  }

 private:
  uint32_t line_;
  uint32_t size_ = 0;
  std::vector<uint8_t> kept_;
};

// An empty image packet (no data, or only a status) does not open a page: the page's
// engines start on its first packet with data.
uint32_t PreviousType(uint32_t previous, const PacketHeader& h) {
  return h.type == PACKET_IMAGE && h.dwSize == 0 ? previous : h.type;
}

// A page's last image packet without data, after data of the page: it still goes through the
// engines, which give out the lines they held back.
bool EmptyPageEnd(const PacketHeader& h, uint32_t previous) {
  return h.type == PACKET_IMAGE && h.dwSize == 0 && h.bLastImagePacket && h.dwStatus == 0 &&
         previous == PACKET_IMAGE;
}

}  // namespace

void RunDeMultiplexer(const DeMuxPipes& p, const DeMuxLayout& layout, uint8_t* scratch,
                      uint32_t scratchSize) {
  const uint32_t unit = std::max<uint32_t>(1, layout.unit);
  bool cancelSeen = false, rearEnabled = true;
  for (;;) {
    PacketHeader h = ReadHeader(p.inFront);
    if (h.type == PACKET_IMAGE && h.dwSize > 0) {
      LogPrintf(2, "DeMuxThread: Get Image Packet size=%d", h.dwSize);
      LogPrintf(2, "DeMuxThread: Is Last Image Packet=%d", h.bLastImagePacket);
      LogPrintf(2, "DeMuxThread: Effective size=%d", h.dwEffectiveSize);
      if (cancelSeen || h.dwSize > scratchSize) {
        p.inFront->Read(h.dwSize, nullptr);
      } else {
        p.inFront->Read(h.dwSize, scratch);
        const uint32_t perSide = h.dwEffectiveSize / 2;
        h.dwSize = h.dwEffectiveSize = perSide;
        if (layout.endless) {
          while (rearEnabled && p.outRear->IsBufferFull(unit)) {
            if (!p.outRear->EnlargeBuffer()) {
              h.dwStatus = kNoMemory;
              h.dwStatusLong = kLongNoMemory;
              rearEnabled = false;
            }
          }
        }
        p.outFront->Write(sizeof h, &h);
        uint32_t remaining = perSide;
        const uint8_t* source = scratch;
        while (remaining > 0) {
          // Taken afresh every turn: a short block must not shrink the chunks after it.
          const uint32_t chunk = std::min(unit, remaining);
          uint32_t gap = 0;
          if ((layout.kind == 2 || layout.kind == 3) && h.bLastImagePacket && remaining < unit)
            gap = layout.kind == 3 ? unit - remaining : 0;
          const uint8_t* first = source;
          const uint8_t* second = source + chunk + gap;
          if (layout.exchanged) {
            LogPrintf(2, "DeMuxThread: Exchanging Front and Rear");
            if (rearEnabled) p.outRear->Write(chunk, first);
            p.outFront->Write(chunk, second);
          } else {
            p.outFront->Write(chunk, first);
            if (rearEnabled) p.outRear->Write(chunk, second);
          }
          source += chunk + gap + chunk;
          remaining -= chunk;
        }
      }
    } else {
      LogPrintf(2, "DeMuxThread: Forward Packet (Type=%d)", h.type);
      p.outFront->Write(sizeof h, &h);
      if (h.dwSize) CopyPayload(p.inFront, p.outFront, h.dwSize, scratch, scratchSize);
      if (h.type == PACKET_RELEASE_UNIT) {
        cancelSeen = CancelUnderLock();
        if (h.bLastPacket) return;
      }
    }
    CountPage(h.type, p.inFront, p.outFront);
  }
}

void RunImageProcessSimplex(const ImagePipes& p, ImageProcess& front, uint8_t* work,
                            uint32_t workSize, uint32_t lineBytes) {
  uint32_t previous = PACKET_END_OF_PAGE, page = 0;
  bool failed = false, cancelSeen = false;
  LineCarry carry(lineBytes);
  for (;;) {
    PacketHeader h = ReadHeader(p.inFront);
    const uint32_t type = PreviousType(previous, h);
    const bool pageEnd = h.bLastImagePacket != 0;
    if (h.type == PACKET_IMAGE &&
        (h.dwSize > 0 || (EmptyPageEnd(h, previous) && !failed && !cancelSeen))) {
      if (previous != PACKET_IMAGE) {
        front.Start();
        carry.Clear();
        ++page;
        DeleteStageDumps(front, "IPRaw%02d-%03d.raw", page);
      }
      LogPrintf(2, "ImageProcessThread : Get Image Packet size=%d", h.dwSize);
      if (failed || cancelSeen || h.dwSize > workSize - carry.Size()) {
        p.inFront->Read(h.dwSize, nullptr);
      } else {
        const uint32_t length = carry.Read(p.inFront, h.dwSize, work);
        const uint8_t* out = nullptr;
        uint32_t outSize = 0;
        LogPrintf(2, "ImageProcessThread : Process start");
        const bool ok = front.Process(work, length, &out, &outSize, pageEnd);
        LogPrintf(2, "ImageProcessThread : Process end");
        if (!ok) {
          WriteFailure(p.outFront, h, front);
          failed = true;
        } else {
          DumpStages(front, "IPRaw%02d-%03d.raw", page);
          h.dwSize = outSize;
          p.outFront->Write(sizeof h, &h);
          if (outSize) p.outFront->Write(outSize, out);
        }
      }
    } else {
      LogPrintf(2, "ImageProcessThread: Forward Packet (Type = %d)", h.type);
      p.outFront->Write(sizeof h, &h);
      if (h.type == PACKET_RELEASE_UNIT) {
        cancelSeen = CancelUnderLock();
        if (h.bLastPacket) return;
      }
      if (h.dwSize) CopyPayload(p.inFront, p.outFront, h.dwSize, work, workSize);
    }
    CountPage(h.type, p.inFront, p.outFront);
    previous = type;
  }
}

void RunImageProcessDuplex(const ImagePipes& p, ImageProcess& front, ImageProcess& rear,
                           uint8_t* work, uint32_t workSize, uint32_t lineBytes) {
  uint32_t previous = PACKET_END_OF_PAGE;
  bool failed = false;
  uint64_t frontTotal = 0, rearTotal = 0;
  LineCarry frontCarry(lineBytes), rearCarry(lineBytes);
  // Writes a block's header (dwSize: its front output) and output; the page's last block
  // balances the two sides with zeros.
  auto WriteBalanced = [&](PacketHeader h, const uint8_t* out) {
    const uint32_t outSize = h.dwSize;
    const bool last = h.bLastImagePacket != 0;
    if (last && rearTotal > frontTotal) h.dwSize += static_cast<uint32_t>(rearTotal - frontTotal);
    p.outFront->Write(sizeof h, &h);
    if (outSize) p.outFront->Write(outSize, out);
    if (last && frontTotal > rearTotal) {
      WriteZeros(p.outRear, frontTotal - rearTotal, work, workSize);
    } else if (last && rearTotal > frontTotal) {
      WriteZeros(p.outFront, rearTotal - frontTotal, work, workSize);
    }
    if (last) frontTotal = rearTotal = std::max(frontTotal, rearTotal);
  };
  for (;;) {
    PacketHeader h = ReadHeader(p.inFront);
    const uint32_t type = PreviousType(previous, h);
    const bool pageEnd = h.bLastImagePacket != 0;
    if (h.type == PACKET_IMAGE && (h.dwSize > 0 || (EmptyPageEnd(h, previous) && !failed))) {
      if (previous != PACKET_IMAGE) {
        front.Start();
        rear.Start();
        DeleteStageDumps(front, "IPRawFront%02d-%03d.raw", 0);
        DeleteStageDumps(rear, "IPRawRear%02d-%03d.raw", 0);
        frontCarry.Clear();
        rearCarry.Clear();
        p.outRear->MarkPageStart();
      }
      LogPrintf(2, "ImageProcessThread : Get Image Packet size=%d", h.dwSize);
      if (failed || h.dwSize > workSize - std::max(frontCarry.Size(), rearCarry.Size())) {
        p.inFront->Read(h.dwSize, nullptr);
        p.inRear->Read(h.dwSize, nullptr);
      } else {
        // The rear output goes first, so a reader of the front header finds it queued.
        uint32_t length = rearCarry.Read(p.inRear, h.dwSize, work);
        const uint8_t* out = nullptr;
        uint32_t outSize = 0;
        if (!rear.Process(work, length, &out, &outSize, pageEnd)) {
          p.inFront->Read(h.dwSize, nullptr);
          WriteFailure(p.outFront, h, rear);
          failed = true;
        } else {
          DumpStages(rear, "IPRawRear%02d-%03d.raw", 0);
          if (outSize && !p.outRear->Write(outSize, out)) {
            p.inFront->Read(h.dwSize, nullptr);
            WriteRearFull(p.outFront, h, *p.outRear);
            failed = true;
            previous = h.type;
            continue;
          }
          rearTotal += outSize;
          length = frontCarry.Read(p.inFront, h.dwSize, work);
          if (!front.Process(work, length, &out, &outSize, pageEnd)) {
            WriteFailure(p.outFront, h, front);
            failed = true;
          } else {
            DumpStages(front, "IPRawFront%02d-%03d.raw", 0);
            frontTotal += outSize;
            h.dwSize = outSize;
            WriteBalanced(h, out);
          }
        }
      }
    } else if (h.type == PACKET_IMAGE && h.dwStatus == 0 && h.bLastImagePacket && !failed) {
      // An empty last block of a page without data still balances the page.
      LogPrintf(2, "ImageProcessThread: Forward Packet (Type = %d)", h.type);
      WriteBalanced(h, nullptr);
    } else {
      LogPrintf(2, "ImageProcessThread: Forward Packet (Type = %d)", h.type);
      p.outFront->Write(sizeof h, &h);
      if (h.type == PACKET_RELEASE_UNIT && h.bLastPacket) return;
      if (h.type == PACKET_END_OF_PAGE) {
        front.Start();
        rear.Start();
        frontTotal = rearTotal = 0;
        frontCarry.Clear();
        rearCarry.Clear();
      }
      if (h.dwSize) CopyPayload(p.inFront, p.outFront, h.dwSize, work, workSize);
    }
    CountPage(h.type, p.inFront, p.outFront);
    previous = type;
  }
}

namespace {

uint32_t WorkBufferSize() { return 4 * dwIoBlockSize; }

// The job's device line as the stages take it (two lines for the modes that pair them); none
// for the compressed modes, whose blocks are not lines.
uint32_t StageLineBytes() {
  if (bJpegMode || !g_pScanner) return 0;
  ScanParameter p{};
  g_pScanner->GetScanParameter(&p);
  if (p.ScanMode <= 4) return dwIoBytesPerLine;
  if (p.ScanMode == 6 || p.ScanMode == 12) return 2 * dwIoBytesPerLine;
  return 0;
}

}  // namespace

unsigned DeMuxThread(void*) {
  LogAddThread(GetKqThreadId());
  DeMuxLayout layout;
  layout.unit = dwInterleaveBytes;
  layout.kind = dwDuplexTransferKind;
  // Only a host that reads one side after the other needs the rear kept; one that reads both
  // at once drains it, so its writer waits instead.
  layout.endless = bEndlessLength != 0 && !bSeparateRearTransfer;
  layout.exchanged = (g_InquiryData[158] & 0x01) != 0;
  const DeMuxPipes pipes{g_pFrontIoPipe, g_pFrontDeDuplexPipe ? g_pFrontDeDuplexPipe : g_pFrontReadPipe,
                         g_pRearDeDuplexPipe ? g_pRearDeDuplexPipe : g_pRearReadPipe};
  RunDeMultiplexer(pipes, layout, g_pRearIoBuffer, WorkBufferSize());
  LogRemoveThread(GetKqThreadId());
  return 0;
}

unsigned ImageProcessThread(void*) {
  LogAddThread(GetKqThreadId());
  const ImagePipes pipes{g_pFrontImageInPipe, g_pRearImageInPipe, g_pFrontImageOutPipe,
                         g_pRearImageOutPipe};
  if (g_pRearImageProcess)
    RunImageProcessDuplex(pipes, *g_pFrontImageProcess, *g_pRearImageProcess, g_pImageBuffer,
                          WorkBufferSize(), StageLineBytes());
  else
    RunImageProcessSimplex(pipes, *g_pFrontImageProcess, g_pImageBuffer, WorkBufferSize(),
                           StageLineBytes());
  LogRemoveThread(GetKqThreadId());
  return 0;
}
