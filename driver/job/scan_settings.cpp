/*
 * Holds the scan settings and the gamma tables and takes a job's snapshot of them. StoreGammaTable
 * writes the host's tables into g_GammaTables. KeepJobGammaTables, at job start, copies them
 * twice: once as the comparison copy and once as the working set the job's thread rewrites through
 * JobGammaTables. Along with the tables it snapshots the settings, convolution filter, concern
 * areas and imprinter data. CarryJobGammaTables later copies the rewritten tables back, but only
 * for tables the host left unchanged meanwhile. GammaTableDiffers compares a table with the
 * comparison copy without storing it.
 */
#include "job/scan_settings.h"

#include <cstring>

#include "core/driver_state.h"

ScanSettings g_ScanSettings;
ScanSettings g_JobScanSettings;
JobSendSettings g_JobSendSettings;
std::atomic<uint8_t> g_DeviceGammaDirty{1};

// Each coefficient becomes a sign-magnitude nibble: bit 3 is the sign and bits 0 to 2 hold the
// magnitude modulo 8. The even-indexed coefficient goes in the high nibble. Example: (5, -3) packs
// to 0x5B.
void PackConvolutionFilter(const int8_t coefficients[24], uint8_t packed[12]) {
  auto nibble = [](int8_t v) -> uint8_t {
    return v >= 0 ? static_cast<uint8_t>(v & 7) : static_cast<uint8_t>(((-v) & 7) | 8);
  };
  for (int k = 0; k < 12; ++k)
    packed[k] = static_cast<uint8_t>(nibble(coefficients[2 * k]) << 4 | nibble(coefficients[2 * k + 1]));
}

namespace {

using GammaSet = uint8_t[8][256];

// The host's tables as the running job took them: the host compares with this copy.
GammaSet g_JobGammaTables = {};
// The job's own tables, which its thread reads and rewrites.
GammaSet g_JobWorkGammaTables = {};
// A job's tables are kept and not yet carried back.
bool g_jobGammaKept = false;

// Compares one table of the set with the new one; copies it in only when store is set.
bool CopyIfDifferent(GammaSet& tables, int index, const uint8_t table[256], bool store) {
  if (std::memcmp(tables[index], table, 256) == 0) return false;
  if (store) std::memcpy(tables[index], table, 256);
  return true;
}

// Set indices 1 to 3 are front tables and 5 to 7 their rear twins; 0 and 4 are never touched.
// Colour 0 applies to all front and rear pairs, and 0x10 to all rear tables. Example: colour 2
// touches 2 and 6, and 0x12 touches only 6. Unknown codes return false with no change.
bool TakeGammaTable(GammaSet& set, const uint8_t table[256], uint8_t colour, bool store,
                    bool* changed) {
  *changed = false;
  if (colour == 0 || colour == 0x10) {
    bool any = false;
    for (uint8_t c = 1; c <= 3; ++c) {
      bool one = false;
      TakeGammaTable(set, table, static_cast<uint8_t>(colour | c), store, &one);
      any = any || one;
    }
    *changed = any;
    return true;
  }
  if (colour >= 1 && colour <= 3) {
    // The front table and its rear twin are compared apart: either may differ.
    const bool front = CopyIfDifferent(set, colour, table, store);
    const bool rear = CopyIfDifferent(set, colour + 4, table, store);
    *changed = front || rear;
    return true;
  }
  if (colour >= 0x11 && colour <= 0x13) {
    *changed = CopyIfDifferent(set, colour - 0x10 + 4, table, store);
    return true;
  }
  return false;
}

}  // namespace

bool StoreGammaTable(const uint8_t table[256], uint8_t colour, bool* changed) {
  return TakeGammaTable(g_GammaTables, table, colour, true, changed);
}

void KeepJobGammaTables() {
  std::memcpy(g_JobGammaTables, g_GammaTables, sizeof g_JobGammaTables);
  std::memcpy(g_JobWorkGammaTables, g_GammaTables, sizeof g_JobWorkGammaTables);
  g_JobScanSettings = g_ScanSettings;
  g_jobGammaKept = true;
  JobSendSettings& job = g_JobSendSettings;
  std::memcpy(job.convolutionFilter, g_ConvolutionFilter, sizeof job.convolutionFilter);
  // Every entry is reset, so a missing record leaves an absent, empty block.
  job.concernAreas.assign(g_ConcernAreaCount, JobBlock{});
  for (unsigned i = 0; g_ConcernAreaTable && i < g_ConcernAreaCount; ++i) {
    const uint8_t* record = g_ConcernAreaTable[i];
    if (!record) continue;
    job.concernAreas[i].present = true;
    // The length is the big-endian count in bytes 2 and 3, times 8, plus 4. Example: a count of 3
    // copies 28 bytes.
    job.concernAreas[i].bytes.assign(record, record + 8u * (record[2] << 8 | record[3]) + 4);
  }
  std::memcpy(job.imprinterSettings, g_ImprinterSettings, sizeof job.imprinterSettings);
  for (int b = 0; b < 3; ++b) {
    const OwnedBuffer<uint32_t>& from = g_ImprinterData[b];
    job.imprinterData[b].present = from.data != nullptr;
    job.imprinterData[b].bytes.clear();
    if (from.data) job.imprinterData[b].bytes.assign(from.data, from.data + from.length);
  }
}

// Returns the working set, the one the job's thread reads and rewrites.
uint8_t (*JobGammaTables())[256] { return g_JobWorkGammaTables; }

void CarryJobGammaTables() {
  // Runs once per keep, so a second carry does nothing.
  if (!g_jobGammaKept) return;
  g_jobGammaKept = false;
  for (int t = 0; t < 8; ++t)
    if (std::memcmp(g_GammaTables[t], g_JobGammaTables[t], 256) == 0)
      std::memcpy(g_GammaTables[t], g_JobWorkGammaTables[t], 256);
}

// Takes the same colour codes as StoreGammaTable; an unknown code reports no difference.
bool GammaTableDiffers(const uint8_t table[256], uint8_t colour) {
  bool changed = false;
  TakeGammaTable(g_JobGammaTables, table, colour, false, &changed);
  return changed;
}
