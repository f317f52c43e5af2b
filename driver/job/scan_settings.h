// Settings a host makes for the next scan jobs; the I/O thread sends them at job start.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

struct ScanLengthPortion {
  uint16_t line = 0;
  uint16_t direction = 0;
};

struct ScanSettings {
  uint16_t stripColor = 0;
  ScanLengthPortion portions[4];
  // Imprinter values, big-endian as the device takes them: counters 0..2, bitmap, date.
  uint8_t counters[3][4] = {};
  uint8_t bitmapValue[4] = {};
  uint8_t dateValue[4] = {};
};
extern ScanSettings g_ScanSettings;
// The settings as the running job took them at its start (KeepJobGammaTables): its threads
// read these, never the host's, which other host threads may set meanwhile.
extern ScanSettings g_JobScanSettings;

// A block the job sends as the host left it: present (even when empty) or not.
struct JobBlock {
  bool present = false;
  std::vector<uint8_t> bytes;
};
// The 2-D filter, the ultrasonic concern areas and the imprinter as the running job took them
// at its start (KeepJobGammaTables): its I/O thread sends these, never the host's, which the
// host may set meanwhile for the next job.
struct JobSendSettings {
  uint8_t convolutionFilter[13] = {};
  std::vector<JobBlock> concernAreas;  // one per index, in their send form
  uint8_t imprinterSettings[32] = {};
  JobBlock imprinterData[3];
};
extern JobSendSettings g_JobSendSettings;

// The device's gamma tables differ from the stored ones: set by every change, cleared only by
// a successful send, so a change between jobs reaches the device even without StartScanJob.
// Set by the host's threads while the I/O thread of a job that is ending may still test it.
extern std::atomic<uint8_t> g_DeviceGammaDirty;

// Imprinter blocks in g_ImprinterData.
enum ImprinterBlock { kImprinterText = 0, kImprinterDate = 1, kImprinterBitmap = 2 };

// Packs 24 signed coefficients into 12 bytes of 4-bit sign-magnitude nibbles.
void PackConvolutionFilter(const int8_t coefficients[24], uint8_t packed[12]);
// Stores a gamma table for a colour (0 and 0x10 fan out to their three colours); returns false
// for an unknown colour. changed reports whether a stored table changed.
bool StoreGammaTable(const uint8_t table[256], uint8_t colour, bool* changed);
// Job start keeps the host's tables and settings as the job takes them, before its threads
// run (the settings into g_JobScanSettings and g_JobSendSettings; it may raise std::bad_alloc):
// the job's threads work on its own tables (JobGammaTables), which the gamma steps rewrite, and
// CarryJobGammaTables hands those rewrites to the host's tables once the threads have ended,
// except for a table the host has set since the job's start.
void KeepJobGammaTables();
uint8_t (*JobGammaTables())[256];
void CarryJobGammaTables();
// Whether StoreGammaTable would change a table of the running job (the host's tables as the
// job took them), without storing it.
bool GammaTableDiffers(const uint8_t table[256], uint8_t colour);
