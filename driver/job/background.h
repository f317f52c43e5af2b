// The background raster (what the scanner sees behind the paper) per side, the padding
// colours derived from it, and its hand-over to a host thread that waits for it.
#pragma once
#include <atomic>
#include <cstdint>

#include "job/padding.h"

class IoObject;
class CScanner;

// Set when a gamma table changed (and by ReleaseBackgroundRaster): the raster is rebuilt.
extern std::atomic<uint8_t> g_GammaChanged;

// The raster as it stands: front part, rear part (null when one-sided), size per side.
struct BackgroundRaster {
  uint8_t* front = nullptr;
  uint8_t* rear = nullptr;
  uint32_t size = 0;
  uint32_t width = 0;
  int32_t key[4] = {-1, -1, -1, -1};  // host XRes, ScanMode, ScanMethod, byBackgroundLines
  bool lastFailed = false;
};
const BackgroundRaster& CurrentBackgroundRaster();

// Frees the raster and forgets its key, so the next job builds it again.
void ReleaseBackgroundRaster();
// Marks the background finished and wakes a waiting GetBackgroundRaster caller.
void SignalBackgroundReady();
// The end of the I/O thread: wakes a caller that still waits.
void WakeBackgroundWaiter();
// Waits until the job's background step has finished.
void WaitForBackground();

// Steps of the I/O thread; each always returns true (a failure leaves a zero raster and forces
// a new attempt next time).
bool ReadBackground(IoObject& io, CScanner& model);
// The dedicated background scan at job start (models with capability 14).
bool ScanBackground(IoObject& io, CScanner& model);
bool ReadBackgroundInLoop(CScanner& model, const uint8_t* block, uint32_t bytes);
void CountPaddingValues(CScanner& model);
// Swaps the padding colours when the device sends the sides exchanged.
void SwapPaddingForExchangedSides();

// GetBackgroundRaster after the hand-over: copies min(length, size) bytes of the raster of the
// page being delivered. Returns the bytes copied.
uint32_t CopyBackgroundRaster(uint8_t* buffer, uint32_t length);
