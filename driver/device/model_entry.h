// A row of the model table (a supported model: its device kind, ids and factory), which is also
// the parsed form of a device name, used as a pattern to match records. The table itself is
// the session's (session/model_table.h); the factory is only named here.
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
