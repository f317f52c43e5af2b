// Firmware download through the USB chip's own vendor commands, and the flash write through
// the selected transport.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bytes.h"
#include "exports/export_frame.h"
#include "io/asic_io.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "rm305xt/rm305xt.h"
#include "usb/nt96226.h"

namespace {

enum FirmwareCode : uint8_t {
  kFwBusy = 3,     // GetData: busy while byte 8 is set
  kFwAddress = 4,  // SetData: address of the next chunk; GetData: completion record
  kFwChunk = 5,
  kFwEnd = 6,
};
constexpr uint32_t kChunkSize = 65536;
constexpr uint32_t kSpare = 4096;
constexpr uint32_t kFirstAddress = 0x4000;
constexpr uint32_t kBusyRetries = 100;
constexpr uint64_t kCompletionLimitMs = 10000;
constexpr uint32_t kFlashChunk = 0x8000;
constexpr uint8_t kTypeFlash = 0x86;

struct DownloadFailure {};

// The device handle of the selected USB scanner, else the one initialised last.
int DownloadHandle() {
  if (auto* asic = dynamic_cast<CAsicIO*>(g_pIoObject)) return asic->DeviceHandle();
  return CAsicIO::GetCurrentDeviceHandle();
}

// Polls the completion record until byte 8 is 1; a chip that never says so is given up.
bool WaitForCompletion(CNT96226& stage, int handle, uint32_t sleepMs, const char* trace) {
  const uint64_t start = plat::GetMonotonicMs();
  for (;;) {
    plat::SleepMs(sleepMs);
    uint8_t reply[16] = {};
    const int r = stage.VenderCmd_GetData(handle, kFwAddress, reply, sizeof reply);
    LogPrintf(1, trace, r);
    if (r && reply[8] == 1) return true;
    if (plat::GetMonotonicMs() - start >= kCompletionLimitMs) return false;
  }
}

int32_t Download(const char* path) {
  auto stage = std::make_unique<CNT96226>();  // pDownLoadFirmwareStage
  LogPrintf(1, "=> DownLoadFirmware");
  ClearLastStatus();
  ClearLastMessage();
  // The broker's message has no room for a chunk.
  if (stage->IsBrokered()) throw DownloadFailure{};
  std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) {
    LogPrintf(1, "Open File False");
    throw DownloadFailure{};
  }
  std::vector<uint8_t> image;
  {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, &std::fclose);
    std::fseek(f, 0, SEEK_END);
    const long length = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (length < 0) throw DownloadFailure{};
    image.assign(static_cast<size_t>(length) + kSpare, 0);  // the spare bytes stay zero
    LogPrintf(1, "fread start");
    size_t got = 0;
    while (got < static_cast<size_t>(length)) {
      const size_t n = std::fread(image.data() + got, 1, static_cast<size_t>(length) - got, f);
      LogPrintf(1, "fread done");
      if (n == 0) break;
      got += n;
    }
    if (got != static_cast<size_t>(length)) throw DownloadFailure{};
  }
  const uint32_t length = static_cast<uint32_t>(image.size() - kSpare);
  const int handle = DownloadHandle();

  uint32_t offset = 0, chunk = kChunkSize, remaining = length, busy = 0;
  int pollState = 1;
  uint8_t status[16] = {};
  int r = 1;
  while (remaining > 0) {
    if (chunk > remaining) chunk = (remaining + kSpare - 1) / kSpare * kSpare;
    while (pollState != 0) {
      LogPrintf(1, "pDownLoadFirmwareStage->VenderCmd_GetData %d", busy);
      pollState = stage->VenderCmd_GetData(handle, kFwBusy, status, sizeof status);
      if (pollState == 0 || status[8] == 0) break;
      ++busy;
      plat::SleepMs(100);
      if (busy > kBusyRetries) {
        LogPrintf(1, "retry > 100,pDownLoadFirmwareStage->VenderCmd_GetData %d", busy);
        stage->VenderCmd_GetData(handle, kFwEnd, status, sizeof status);
        break;
      }
    }
    stage->VenderCmd_GetData(handle, kFwChunk, status, sizeof status);
    uint8_t address[4];
    plat::put_be32(address, kFirstAddress + offset);
    LogPrintf(1, "Update FW %X %X %X %X %d", address[0], address[1], address[2], address[3],
              kFirstAddress + offset);
    const int started = stage->VenderCmd_SetData(handle, kFwAddress, address, 4);
    if (!started) throw DownloadFailure{};
    LogPrintf(1, "Update FW Start %d", started);
    r = stage->VenderCmd_SetData(handle, kFwChunk, image.data() + offset, chunk);
    LogPrintf(1, "Update FW Data %d", r);
    if (r == 0)
      r = WaitForCompletion(*stage, handle, 20, "Update FW Data VenderCmd_SetData result = %d")
              ? 1
              : 0;
    stage->VenderCmd_GetData(handle, kFwEnd, status, sizeof status);
    if (r == 0) throw DownloadFailure{};
    offset += chunk;
    remaining = chunk < remaining ? remaining - chunk : 0;
  }

  uint8_t end[16] = {};
  plat::put_be32(end, 1);
  const int e = stage->VenderCmd_SetData(handle, kFwEnd, end, 4);
  LogPrintf(1, "Update FW End %d", e);
  if (e == 0 && !WaitForCompletion(*stage, handle, 1, "Update FW End VenderCmd_SetData result %d"))
    throw DownloadFailure{};
  stage.reset();
  if (pollState == 0) {
    // The chip could not say whether it was ready for the last chunk.
    StoreLastStatus(152, kLongNoMemory);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t DownLoadFirmware(const char* pPath) {
  // Inside the lifecycle gate: the current transport it reads stays while it downloads.
  return RunExport("", "<= DownLoadFirmware ret=%d", [&]() -> int32_t {
    try {
      return Download(pPath);
    } catch (...) {  // DownloadFailure or an allocation failure
      StoreLastStatus(152, kLongNoMemory);
      return 0;
    }
  });
}

int32_t WriteFlashRAMData(const uint8_t* pData, uint32_t length, uint8_t qualifier) {
  return RunDeviceExport("WriteFlashRAMData", "<= WriteFlashRAMData ret=%d", [&](IoObject& io) {
    const uint8_t* p = pData;
    for (uint32_t left = length; left > 0;) {
      const uint32_t n = left < kFlashChunk ? left : kFlashChunk;
      if (!io.Send(p, n, kTypeFlash, qualifier)) RaiseCommandFailure();
      p += n;
      left -= n;
    }
    return 1;
  });
}

}  // extern "C"
