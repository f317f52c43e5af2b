/*
 * Defines the supported-model table, filled at static initialisation with one row and the rest
 * cleared. It answers which row matches a device record and lists the supported rows as
 * DeviceInfo. Every lookup reads rows in order and stops at the first DEVICE_NONE row.
 */
#include "session/model_table.h"

#include <cstring>

#include "device/device_name.h"
#include "model/rm305xt.h"
#include "session/device_infos.h"

namespace {

struct ModelTableInit {
  ModelTableInit() {
    g_ModelTable[0].Set(DEVICE_USB, "CRM305XT", &CreateRM305XT, kRm305xtVendorId,
                        kRm305xtProductId);
    for (size_t i = 1; i < kModelTableRows; ++i) g_ModelTable[i].Clear();
  }
};

}  // namespace

// The rows' own constructors run first (same translation unit, declaration order).
ModelEntry g_ModelTable[kModelTableRows];
// This object is defined after the table, so its constructor runs after the rows are constructed.
static ModelTableInit s_modelTableInit;

const ModelEntry* FindSupportedModel(const DeviceRecord& record) {
  for (const ModelEntry& row : g_ModelTable) {
    if (row.kind == DEVICE_NONE) break;
    if (MatchDevice(row, record)) return &row;
  }
  return nullptr;
}

bool MatchSupportedModel(const DeviceRecord& record) {
  return FindSupportedModel(record) != nullptr;
}

DeviceInfo* SupportedModelInfos(uint32_t* count) {
  uint32_t rows = 0;
  while (rows < kModelTableRows && g_ModelTable[rows].kind != DEVICE_NONE) ++rows;
  DeviceInfo* infos = rows ? AllocDeviceInfos(rows) : nullptr;
  if (!infos) {
    *count = 0;
    return nullptr;
  }
  for (uint32_t i = 0; i < rows; ++i) {
    // Each record starts zeroed and takes only the row's id and kind, so ToDeviceInfo builds each
    // entry from table values alone.
    DeviceRecord record{};
    std::memcpy(&record.id, &g_ModelTable[i].id, sizeof record.id);
    record.kind = g_ModelTable[i].kind;
    ToDeviceInfo(record, &infos[i]);
  }
  *count = rows;
  return infos;
}
