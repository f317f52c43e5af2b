/*
 * Builds the background raster, which holds the background lines of each side after the model's
 * background image-process stages, and hands it to the host. Three sources feed BuildRaster
 * through a fill callback: ReadBackground reads the lines from the device, ScanBackground runs a
 * dedicated scan, and ReadBackgroundInLoop copies them from a block of page data. BuildRaster
 * skips the work while the cached raster still matches the host settings. Otherwise it splits
 * duplex data into sides, converts each side and swaps the new store in under the background
 * mutex. Every path ends in FinishBackgroundStep, which wakes WaitForBackground.
 * CopyBackgroundRaster and CountPaddingValues then read the result.
 */
#include "job/background.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/driver_state.h"
#include "core/log.h"
#include "image/image_process.h"
#include "io/io_object.h"
#include "job/calibration.h"
#include "job/io_thread.h"
#include "job/job.h"
#include "job/page.h"
#include "job/reader.h"
#include "job/scan_settings.h"
#include "model/capability.h"
#include "model/scanner.h"
#include "model/window_descriptor.h"

// Starts at 1 so the first job builds a raster; ReleaseBackgroundRaster sets it to 1 again and
// FinishBackgroundStep clears it. ScanBackgroundLines also uses it to decide whether to resend
// gamma.
std::atomic<uint8_t> g_GammaChanged{1};

namespace {

constexpr uint8_t kTypeBackground = 0x9B;
constexpr uint32_t kCapSidesExchangedBit = 0x01;  // INQUIRY byte 158

// Holds pointers into g_RasterStore together with the key, width, size and failure flag that
// RasterIsCurrent checks.
BackgroundRaster g_Raster;
// Both sides in one allocation; replaced under the background mutex.
std::unique_ptr<uint8_t[]> g_RasterStore;
// The hand-over flags, under g_BackgroundMutex (a job start clears both): the job's
// background step has finished; a GetBackgroundRaster caller waits for it.
uint8_t& g_BackgroundReady = g_FrontBackgroundRead;
// These are references, so they share storage with g_FrontBackgroundRead and g_RearBackgroundRead;
// any write to those globals changes the hand-over flags too.
uint8_t& g_BackgroundWaiter = g_RearBackgroundRead;

// Holds g_BackgroundMutex for its scope, so early returns and exceptions also release it.
class BackgroundLock {
 public:
  BackgroundLock() { WaitInfinite(&g_BackgroundMutex); }
  ~BackgroundLock() { ReleaseMutexHandle(&g_BackgroundMutex); }
  BackgroundLock(const BackgroundLock&) = delete;
  BackgroundLock& operator=(const BackgroundLock&) = delete;
};

// Writes only at log level 3 or higher and only for non-null data.
void Dump(const char* name, const uint8_t* data, uint32_t size) {
  if (LogLevel() >= 3 && data) AppendSaveFile(name, data, size);
}

// Deletes the file first, so it holds only the latest "width x lines" text.
void DumpSize(const char* name, uint32_t width, uint32_t lines) {
  if (LogLevel() < 3) return;
  char text[48];
  const int n = std::snprintf(text, sizeof text, "%d x %d", width, lines);
  DeleteSaveFile(name);
  AppendSaveFile(name, text, static_cast<size_t>(n));
}

struct Geometry {
  uint32_t readBytes = 0;    // raw bytes of one side
  uint32_t rasterSize = 0;   // converted bytes of one side, as the host sized it
  uint32_t lines = 0;
  uint32_t kind = 0;
  bool duplex = false;       // the raw data cover both sides
  bool interleaved = false;  // duplex sides alternate in interleave units
  uint32_t width = 0;        // pixels of a read line
};

// The width is rounded down to the model's line unit. A page-wide read uses the effective
// PixelNum. Otherwise the device width from INQUIRY bytes 85 and 86 (high byte first) is scaled by
// XRes/300. For example, 2550 at XRes 600 with unit 8 gives 5100, rounded to 5096. With 24 bits
// and 16 lines, readBytes is 5096 * 3 * 16 = 244608. rasterSize uses the host record, so it can
// differ from readBytes.
Geometry TakeGeometry(const CScanner& model, bool pageWide) {
  const ScanParameter& eff = IO.ScanParameter;
  const ScanParameter host = HostScanParameter();
  Geometry g;
  const uint32_t unit = std::max<uint32_t>(1, model.GetModeLineUnit(eff));
  uint32_t width;
  if (pageWide && model.HasCapability(kCapPageWideBackground)) {
    width = eff.PixelNum / unit * unit;
  } else {
    const uint32_t deviceWidth = static_cast<uint32_t>(g_InquiryData[85]) << 8 | g_InquiryData[86];
    width = deviceWidth * eff.XRes / 300 / unit * unit;
  }
  g.width = width;
  g.lines = eff.byBackgroundLines;
  g.readBytes = eff.BitPerPixel * width / 8 * g.lines;
  g.rasterSize = host.BitPerPixel * host.PixelNum / 8 * g.lines;
  g.duplex = eff.ScanMethod == 4;
  g.kind = g.duplex ? model.GetDuplexTransferKind() : 0;
  g.interleaved = g.duplex && g.kind == 1;
  return g;
}

// The raster is current only if a store exists, the four host fields and the width match, gamma is
// unchanged and the last build did not fail.
bool RasterIsCurrent() {
  const ScanParameter host = HostScanParameter();
  const int32_t key[4] = {host.XRes, host.ScanMode, host.ScanMethod, host.byBackgroundLines};
  return g_RasterStore && std::equal(key, key + 4, g_Raster.key) &&
         g_Raster.width == host.PixelNum && g_GammaChanged == 0 && !g_Raster.lastFailed;
}

// Step 12 of every background step, also when nothing was built.
void FinishBackgroundStep() {
  const ScanParameter host = HostScanParameter();
  const int32_t key[4] = {host.XRes, host.ScanMode, host.ScanMethod, host.byBackgroundLines};
  std::copy(key, key + 4, g_Raster.key);
  g_GammaChanged = 0;
  // The signal is sent on every path, including a skipped build, so a waiter in WaitForBackground
  // always wakes.
  SignalBackgroundReady();
}

// Runs one side through its background stages (or copies it) into dest of size bytes.
bool ConvertSide(ImageProcess* process, const uint8_t* raw, uint32_t rawSize, uint8_t* dest,
                 uint32_t size) {
  // dest is cleared first, so a result shorter than size leaves a zero tail. With no stages, the
  // raw side is copied as far as size allows.
  std::memset(dest, 0, size);
  if (!process) {
    std::memcpy(dest, raw, std::min(rawSize, size));
    return true;
  }
  const uint8_t* out = nullptr;
  uint32_t outSize = 0;
  // Start must come before Process. On false the caller clears the whole store and marks the build
  // failed.
  if (!process->Start() || !process->Process(raw, rawSize, &out, &outSize)) return false;
  // The raster is sized for the host's image; a larger result stops at its end.
  std::memcpy(dest, out, std::min(outSize, size));
  return true;
}

// Returns null when the model lists no stages for this kind, and ConvertSide then just copies. A
// failed Create is thrown as bad_alloc, so BuildRaster handles it like a failed allocation.
std::unique_ptr<ImageProcess> MakeProcess(const CScanner& model, uint32_t kind,
                                          const char* countLine) {
  uint32_t count = 0;
  const StageSpec* list = nullptr;
  model.GetStageList(kind, &count, &list);
  if (count == 0) return nullptr;
  LogPrintf(1, countLine, count);
  DumpImageProcessStages(1, count, list);
  auto process = std::make_unique<ImageProcess>();
  if (!process->Create(count, list)) throw std::bad_alloc();
  return process;
}

// The common frame over raw data that fill(raw, rawSize) provides (false: the read failed).
// A dedicated background scan sends kinds 1 to 3 interleaved.
template <class Fill>
void BuildRaster(CScanner& model, bool pageWide, Fill&& fill, bool scanned = false) {
  const ScanParameter host = HostScanParameter();
  if (RasterIsCurrent()) return FinishBackgroundStep();
  // The width is recorded before the early exits, so RasterIsCurrent compares against the latest
  // host width even when nothing is built.
  g_Raster.width = host.PixelNum;
  Geometry g = TakeGeometry(model, pageWide);
  if (scanned) g.interleaved = g.duplex && g.kind >= 1 && g.kind <= 3;
  // Nothing is built when the host raster would be empty or ScanMode is below 2; the previous
  // store stays in place.
  if (g.rasterSize == 0 || host.ScanMode < 2) return FinishBackgroundStep();

  // The host method decides how many rasters there are, while g.duplex follows the effective
  // method. For example, a host method of 5 with effective duplex data gives one raster, built
  // from the rear side (see rearOnly).
  const bool twoRasters = host.ScanMethod == 4;
  const uint32_t sides = twoRasters ? 2 : 1;
  std::unique_ptr<uint8_t[]> store;
  bool ok = true;
  try {
    // The store is zero-initialised, and the product is taken in size_t so two sides cannot wrap
    // 32 bits.
    store.reset(new uint8_t[static_cast<size_t>(g.rasterSize) * sides]());
    const uint32_t rawSize = g.readBytes * (g.duplex ? 2 : 1);
    std::vector<uint8_t> raw(rawSize);
    ok = fill(raw.data(), rawSize, g);
    // For single-sided data, front is simply the first readBytes of raw and is not changed later.
    std::vector<uint8_t> front(raw.begin(), raw.begin() + std::min(rawSize, g.readBytes));
    std::vector<uint8_t> rear;
    if (ok && g.duplex) {
      if (g.interleaved) {
        // Interleaved: alternate units go to the front and the rear side.
        bool inLines = false;
        uint32_t unit = 0;
        model.GetInterleaveUnit(&inLines, &unit);
        // A unit given in lines becomes bytes per line times lines. For example, 244608 bytes over
        // 16 lines is 15288 bytes per line, so a 2-line unit is 30576 bytes.
        if (inLines) unit = unit * g.readBytes / std::max<uint32_t>(1, g.lines);
        unit = std::max<uint32_t>(1, unit);
        front.clear();
        for (uint32_t at = 0; at < rawSize;) {
          const uint32_t n = std::min(unit, rawSize - at);
          // Each unit goes to the shorter side, front on a tie, so units alternate front, rear,
          // front. 489216 raw bytes in 30576-byte units give 8 units to each side.
          std::vector<uint8_t>& side = front.size() <= rear.size() ? front : rear;
          side.insert(side.end(), raw.begin() + at, raw.begin() + at + n);
          at += n;
        }
      } else {
        // Without interleaving, the second readBytes of raw is the rear side.
        rear.assign(raw.begin() + g.readBytes, raw.end());
      }
      Dump("ReadBackgroundDe_Front.raw", front.data(), static_cast<uint32_t>(front.size()));
      Dump("ReadBackgroundDe_Rear.raw", rear.data(), static_cast<uint32_t>(rear.size()));
    }
    if (ok) {
      auto frontProcess = MakeProcess(model, 2, "Background Front Page Image Process Count = %i");
      std::unique_ptr<ImageProcess> rearProcess;
      if (twoRasters)
        rearProcess = MakeProcess(model, 3, "Background Rear Page Image Process Count = %i");
      const bool rearOnly = g.duplex && host.ScanMethod == 5;
      const std::vector<uint8_t>& firstSide = rearOnly ? rear : front;
      ok = ConvertSide(frontProcess.get(), firstSide.data(), static_cast<uint32_t>(firstSide.size()),
                       store.get(), g.rasterSize);
      if (ok && twoRasters)
        ok = ConvertSide(rearProcess.get(), rear.data(), static_cast<uint32_t>(rear.size()),
                         store.get() + g.rasterSize, g.rasterSize);
    }
    // After a failure the store is kept but zeroed, so the host copies zeros; lastFailed forces a
    // rebuild next time.
    if (!ok) std::memset(store.get(), 0, static_cast<size_t>(g.rasterSize) * sides);
  } catch (const std::bad_alloc&) {
    // When allocation fails the store is dropped, and the swap below leaves null pointers and a
    // size of 0.
    store.reset();
    ok = false;
  }
  {
    // The host may be copying the old raster out: swap under the mutex.
    BackgroundLock lock;
    g_RasterStore = std::move(store);
    g_Raster.front = g_RasterStore.get();
    g_Raster.rear = g_RasterStore && twoRasters ? g_RasterStore.get() + g.rasterSize : nullptr;
    g_Raster.size = g_RasterStore ? g.rasterSize : 0;
    g_Raster.lastFailed = !ok;
  }
  if (g_Raster.front) {
    Dump("ReadBackgroundOut_Front.raw", g_Raster.front, g_Raster.size);
    DumpSize("ReadBackgroundOut.txt", g_Raster.width, g.lines);
    if (g_Raster.rear) Dump("ReadBackgroundOut_Rear.raw", g_Raster.rear, g_Raster.size);
  }
  FinishBackgroundStep();
}

// With filter 0, entry 220 of tables base+1 to base+3 is mixed 1:3:2. For example, 200, 210 and
// 190 give (200 + 630 + 380) / 6 = 201. Any other filter picks table (filter + base) & 7.
uint8_t GammaGray(uint32_t base, uint8_t filter) {
  if (filter == 0) {
    const uint32_t r = JobGammaTables()[base + 1][220], g = JobGammaTables()[base + 2][220],
                   b = JobGammaTables()[base + 3][220];
    return static_cast<uint8_t>((r + 3 * g + 2 * b) / 6);
  }
  return JobGammaTables()[(filter + base) & 7][220];
}

}  // namespace

const BackgroundRaster& CurrentBackgroundRaster() { return g_Raster; }

// Drops the store and resets every field; setting the gamma flag makes the next BuildRaster
// rebuild.
void ReleaseBackgroundRaster() {
  g_RasterStore.reset();
  g_Raster = BackgroundRaster{};
  g_GammaChanged = 1;
}

// The event is signalled only when a waiter has registered, and clearing the waiter flag makes
// each registration produce at most one signal.
void SignalBackgroundReady() {
  BackgroundLock lock;
  g_BackgroundReady = 1;
  if (g_BackgroundWaiter) {
    g_BackgroundWaiter = 0;
    SignalEvent(&g_BackgroundEvent);
  }
}

void WakeBackgroundWaiter() {
  // The thread's end counts as the background being over, whatever was built.
  SignalBackgroundReady();
}

// The loop re-checks the ready flag after each wake and re-registers as waiter, since the mutex is
// released while waiting.
void WaitForBackground() {
  // The I/O thread reads it from the device; the hold is taken back after the lock is left.
  DeviceWaitScope wait;
  BackgroundLock lock;
  if (!g_BackgroundReady) LogPrintf(1, "wait Background");
  while (!g_BackgroundReady) {
    g_BackgroundWaiter = 1;
    WaitEventReleasingMutex(&g_BackgroundEvent, &g_BackgroundMutex);
  }
}

// The front and rear rasters sit next to each other in one store. So for the front page of a host
// duplex (method 4) job, twice the size is offered: for a 30000-byte raster, up to 60000 bytes are
// copied. Returns 0 when there is no raster or no buffer.
uint32_t CopyBackgroundRaster(uint8_t* buffer, uint32_t length) {
  BackgroundLock lock;
  const ScanParameter host = HostScanParameter();
  const bool rearPage = bRearPagePending != 0;
  const uint8_t* source = rearPage ? g_Raster.rear : g_Raster.front;
  uint64_t size = g_Raster.size;
  if (!rearPage && host.ScanMethod == 4 && g_Raster.rear) size *= 2;
  if (!source || !buffer) return 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, size));
  std::memcpy(buffer, source, n);
  return n;
}

// For duplex kinds 0 and 4 each side is a separate read; other kinds come in one read of rawSize.
// The result is true either way, and a failed read shows up only as a zeroed raster with
// lastFailed set.
bool ReadBackground(IoObject& io, CScanner& model) {
  BuildRaster(model, true, [&](uint8_t* raw, uint32_t rawSize, const Geometry& g) {
    bool ok;
    if (g.duplex && (g.kind == 0 || g.kind == 4)) {
      ok = io.Read(raw, g.readBytes, kTypeBackground, 0) &&
           io.Read(raw + g.readBytes, g.readBytes, kTypeBackground, 0);
    } else {
      ok = io.Read(raw, rawSize, kTypeBackground, 0);
    }
    Dump("ReadBackground_Front.raw", raw, g.readBytes);
    DumpSize("ReadBackground.txt", g.readBytes / std::max<uint32_t>(1, g.lines), g.lines);
    if (g.duplex && (g.kind == 0 || g.kind == 4))
      Dump("ReadBackground_Rear.raw", raw + g.readBytes, g.readBytes);
    return ok;
  });
  return true;
}

namespace {

// The working record of the dedicated background scan: the background lines alone, as wide as
// the device, one single page of the method's background variant.
ScanParameter BackgroundScanRecord(const CScanner& model) {
  // Width is the device width from INQUIRY, unscaled, while PixelNum is the scaled and rounded
  // width. Methods 1, 4 and 5 map to 11, 13 and 12, and other methods stay unchanged.
  ScanParameter w = IO.ScanParameter;
  const Geometry g = TakeGeometry(model, false);
  w.LineNum = w.byBackgroundLines;
  w.HiWordLineNum = 0;
  w.PixelNum = static_cast<uint16_t>(g.width);
  w.Left = 0;
  w.Width = static_cast<uint16_t>(g_InquiryData[85] << 8 | g_InquiryData[86]);
  w.byBackgroundLines = 0;
  w.byPagesThisJob = 1;
  w.EnableBatchScan = 0;
  w.ExtScanParam &= 0x9638;
  if (w.ScanMethod == 1)
    w.ScanMethod = 11;
  else if (w.ScanMethod == 4)
    w.ScanMethod = 13;
  else if (w.ScanMethod == 5)
    w.ScanMethod = 12;
  return w;
}

// Window, calibration, gamma and the scan of the background lines into raw (rawSize bytes,
// the rear side behind the front for kinds 0 and 4). False when a step failed.
bool ScanBackgroundLines(IoObject& io, CScanner& model, uint8_t* raw, uint32_t rawSize,
                         const Geometry& g) {
  const ScanParameter w = BackgroundScanRecord(model);
  if (LogLevel() >= 3) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "Width=%d Height=%d Bits=%d", w.PixelNum,
                                w.LineNum, w.BitPerPixel);
    DeleteSaveFile("ScanBackgroundDebug.txt");
    AppendSaveFile("ScanBackgroundDebug.txt", text, static_cast<size_t>(n));
  }
  // The last window is reused only if one was sent, its bytes match this record and INQUIRY byte
  // 50 has bit 0x02 set.
  const bool keepWindow = g_WindowSent && std::memcmp(g_LastWindow, &w, kScanParameterSize) == 0 &&
                          (g_InquiryData[50] & 0x02);
  if (!keepWindow) {
    WindowDescriptor window;
    model.GetWindowDescriptor(w, &window);
    LogPrintf(1, "Dump Window Descriptor");
    LogHexDump(1, window.Data(), WindowDescriptor::kDataSize);
    LogPrintf(1, "Scan Background:Set Window");
    if (!io.SetWindow(window.Data(), WindowDescriptor::kDataSize)) return false;
    g_WindowSent = 1;
    // The page window differs from this one: the I/O thread sends it afterwards.
    std::memcpy(g_LastWindow, &w, kScanParameterSize);
  }
  if (model.HasCapability(kCapCalibratePerPage) && !DoCalibration(io, model, w)) return false;
  if ((w.ScanMode == 6 || model.HasCapability(kCapColorMatrix)) && !SendColorMatrix(io))
    return false;
  // Gamma is sent again when it was never sent, has changed, or INQUIRY byte 50 lacks bit 0x04.
  if (!g_GammaSent || g_GammaChanged == 1 || !(g_InquiryData[50] & 0x04)) {
    LogPrintf(1, "Scan background:Send Gamma");
    PrepareGammaTables(io, model, w);
    if (!SendGamma(io, model)) return false;
    g_GammaSent = 1;
  }
  LogPrintf(1, "Scan background: Reserve Unit");
  // The unit is released both when the scan fails to start and after the read, so neither path
  // leaves it reserved.
  if (!io.ReserveUnit()) return false;
  LogPrintf(1, "Scan Background: Start Scan");
  if (!io.Scan(true, false)) {
    io.ReleaseUnit(0);
    return false;
  }
  uint8_t* front = raw;
  uint8_t* rear = nullptr;
  uint32_t size = rawSize;
  // Single-sided method 5 reads into raw as the rear buffer. Non-interleaved duplex reads
  // readBytes per side, with the rear right behind the front. Otherwise the front takes all of
  // rawSize, and BuildRaster splits interleaved data afterwards.
  if (!g.duplex && IO.ScanParameter.ScanMethod == 5) {
    rear = raw, front = nullptr;
  } else if (g.duplex && !g.interleaved) {
    rear = raw + g.readBytes;
    size = g.readBytes;
  }
  uint32_t got = 0;
  const bool ok = model.HasCapability(kCapGrayAsColor) ? io.ReadImageEx(front, rear, size, 0, &got)
                                                       : io.ReadImage(front, rear, size, 0, &got);
  if (front) Dump("ScanBackgroundFront.raw", front, size);
  if (rear) Dump("ScanBackgroundRear.raw", rear, size);
  io.ReleaseUnit(0);
  return ok;
}

}  // namespace

// This path uses the device width, not the page width, and passes scanned so that kinds 1 to 3
// count as interleaved.
bool ScanBackground(IoObject& io, CScanner& model) {
  BuildRaster(
      model, false,
      [&](uint8_t* raw, uint32_t rawSize, const Geometry& g) {
        return ScanBackgroundLines(io, model, raw, rawSize, g);
      },
      true);
  return true;
}

bool ReadBackgroundInLoop(CScanner& model, const uint8_t* block, uint32_t bytes) {
  BuildRaster(model, true, [&](uint8_t* raw, uint32_t rawSize, const Geometry& g) {
    // Duplex kinds above 5 are refused, which leaves a zeroed raster marked as failed.
    if (g.duplex && g.kind > 5) return false;
    // The block holds the page's first lines; what it lacks stays zero.
    std::memcpy(raw, block, std::min(rawSize, bytes));
    Dump("ReadBackground_Front.raw", raw, g.readBytes);
    return true;
  });
  return true;
}

// Starts from the current padding colours and overwrites those the mode determines.
void CountPaddingValues(CScanner& model) {
  uint8_t front[3], rear[3];
  GetPaddingColours(front, rear);
  const ScanParameter host = HostScanParameter();
  const ScanParameter& eff = IO.ScanParameter;
  const uint8_t mode = host.ScanMode;
  // Channel i is averaged over the middle half of the i-th run of width bytes. For width 1000,
  // channel 1 uses bytes 1250 to 1749, stopping at the raster's end; no samples give 0. When the
  // effective method is 4 and the host method is 4 or 5, rear takes the front values.
  if (((mode >= 2 && mode <= 5) || mode > 12) && g_Raster.front) {
    const uint32_t w = g_Raster.width;
    const uint32_t channels = mode == 2 ? 1 : 3;
    auto average = [&](const uint8_t* raster, uint8_t colour[3]) {
      for (uint32_t i = 0; i < channels; ++i) {
        uint64_t sum = 0, samples = 0;
        for (uint32_t k = w / 4; k < w - w / 4; ++k) {
          const uint64_t at = static_cast<uint64_t>(i) * w + k;
          if (at >= g_Raster.size) break;
          sum += raster[at];
          ++samples;
        }
        colour[i] = static_cast<uint8_t>(samples ? sum / samples : 0);
      }
    };
    average(g_Raster.front, front);
    if (host.ScanMethod == 4 && g_Raster.rear) average(g_Raster.rear, rear);
    if (eff.ScanMethod == 4 && (host.ScanMethod == 4 || host.ScanMethod == 5))
      std::memcpy(rear, front, 3);
  } else {
    const uint8_t frontGray = GammaGray(0, host.ColorFilter);
    const uint8_t rearGray = GammaGray(4, host.ColorFilter);
    auto set = [](uint8_t* colour, uint8_t a, uint8_t b, uint8_t c) {
      colour[0] = a, colour[1] = b, colour[2] = c;
    };
    if (mode <= 1) {
      // Gray above 128 gives 0 and anything else gives 0xFF. The capability checks below can
      // override and then invert both values.
      uint8_t f = frontGray > 128 ? 0 : 0xFF, r = rearGray > 128 ? 0 : 0xFF;
      if (model.HasCapability(kCapGrayAsColor)) f = r = model.HasCapability(34) ? 0 : 0xFF;
      if (model.HasCapability(61)) f = static_cast<uint8_t>(0xFF - f), r = static_cast<uint8_t>(0xFF - r);
      front[0] = f;
      rear[0] = r;
    } else if (mode == 2) {
      front[0] = frontGray;
      rear[0] = rearGray;
    } else if (mode == 3 || mode == 4) {
      set(front, JobGammaTables()[1][220], JobGammaTables()[2][220], JobGammaTables()[3][220]);
      set(rear, JobGammaTables()[5][220], JobGammaTables()[6][220], JobGammaTables()[7][220]);
    } else if (mode == 6) {
      set(front, frontGray, 128, 128);
      set(rear, rearGray, 128, 128);
    } else if (mode >= 7 && mode <= 11) {
      set(front, 0, 0, 0);
      set(rear, 0, 0, 0);
    } else {
      // Reached for mode 5 or modes above 12 when there is no raster; front keeps its previous
      // colour and rear copies it.
      std::memcpy(rear, front, 3);
    }
  }
  SetPaddingColours(front, rear);
}

// Front and rear padding are exchanged only when INQUIRY byte 158 has the bit set and the
// effective method is 4.
void SwapPaddingForExchangedSides() {
  if ((g_InquiryData[158] & kCapSidesExchangedBit) && IO.ScanParameter.ScanMethod == 4) {
    uint8_t front[3], rear[3];
    GetPaddingColours(front, rear);
    SetPaddingColours(rear, front);
  }
}
