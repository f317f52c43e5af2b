// The model table: the supported models, each with its device kind, ids and factory. A
// ModelEntry is also the parsed form of a device name, used as a pattern to match records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"

class CScanner;
using ModelFactory = CScanner* (*)();

struct ModelEntry {
  char szName[64];   // "?" when not set
  DeviceIds id;      // same fields in the same order as bytes 512..639 of a DeviceRecord
  char szSerial[128];  // serial filter; empty matches every serial
  int32_t kind;      // DeviceKind; 0 ends the table
  ModelFactory pfnCreate;

  ModelEntry() { Clear(); }
  ~ModelEntry() { Clear(); }
  ModelEntry(const ModelEntry&) = default;
  ModelEntry& operator=(const ModelEntry&) = default;

  // Clears the row, then fills it; without a name the name is "?".
  void Set(DeviceKind kind, const char* name, ModelFactory factory, uint16_t vendorId,
           uint16_t productId);
  // Kind 0, no factory, every id, text and filter zero, name "?".
  void Clear();
};

constexpr size_t kModelTableRows = 2;
// Row 0 is the RM-305XT; the last row has kind 0 and ends the table. Filled before any
// export runs, cleared at process exit.
extern ModelEntry g_ModelTable[kModelTableRows];

// The first row (up to the first of kind 0) that describes the record, or nullptr.
const ModelEntry* FindSupportedModel(const DeviceRecord& record);
// True when some row of the model table describes the record.
bool MatchSupportedModel(const DeviceRecord& record);
