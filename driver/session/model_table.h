// The model table: the models this driver supports, and the lookups the device list and the
// USB listing make in it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "device/device_record.h"
#include "device/model_entry.h"

constexpr size_t kModelTableRows = 2;
// Row 0 is the RM-305XT; the last row has kind 0 and ends the table. Filled before any
// export runs, cleared at process exit.
extern ModelEntry g_ModelTable[kModelTableRows];

// The first row (up to the first of kind 0) that describes the record, or nullptr.
const ModelEntry* FindSupportedModel(const DeviceRecord& record);
// True when some row of the model table describes the record; the transports' listing filter.
bool MatchSupportedModel(const DeviceRecord& record);

// A new array (new[]) of one DeviceInfo per row, names built, or nullptr with *count 0 when
// memory is short.
DeviceInfo* SupportedModelInfos(uint32_t* count);
