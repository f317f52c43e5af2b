// The RM-305XT, the one model of this driver.
#pragma once
#include <cstdint>

#include "model/corvane.h"

// USB ids of the RM-305XT.
constexpr uint16_t kRm305xtVendorId = 0x3A53;
constexpr uint16_t kRm305xtProductId = 0x0305;

class CRM305XT : public CCorvaneLite {
 public:
  static constexpr uint32_t kIoBlockSize = 0x200000;
  // Ended by 0.
  static const uint32_t kCapabilities[];

  CRM305XT();
  ~CRM305XT() override = default;

 private:
  void InitModel();
};

// The model table's factory. A failed allocation raises std::bad_alloc to the caller.
CScanner* CreateRM305XT();
