#include "device/model_entry.h"

#include <cstring>

#include "device/device_name.h"
#include "device/text_util.h"
#include "model/rm305xt.h"

void ModelEntry::Clear() {
  std::memset(szName, 0, sizeof szName);
  szName[0] = '?';
  std::memset(&id, 0, sizeof id);
  std::memset(szSerial, 0, sizeof szSerial);
  kind = DEVICE_NONE;
  pfnCreate = nullptr;
}

void ModelEntry::Set(DeviceKind newKind, const char* name, ModelFactory factory,
                     uint16_t vendorId, uint16_t productId) {
  Clear();
  if (name != nullptr && name[0] != '\0') CopyTerminated(szName, sizeof szName, name);
  kind = newKind;
  pfnCreate = factory;
  id.usb.wVendorId = vendorId;
  id.usb.wProductId = productId;
}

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
static ModelTableInit s_modelTableInit;

const ModelEntry* FindSupportedModel(const DeviceRecord& record) {
  for (const ModelEntry& row : g_ModelTable) {
    if (row.kind == DEVICE_NONE) break;
    if (MatchDevice(row, record)) return &row;
  }
  return nullptr;
}

bool MatchSupportedModel(const DeviceRecord& record) { return FindSupportedModel(record) != nullptr; }
