// The list of attached devices that match the model table, and the current scanner.
#pragma once
#include <cstdint>

class CDeviceList {
 public:
  // The constructor refreshes.
  CDeviceList();
  ~CDeviceList();
  CDeviceList(const CDeviceList&) = delete;
  CDeviceList& operator=(const CDeviceList&) = delete;

  // Destroys every node (with its transport and model) and lists the devices again.
  void Refresh();
  uint32_t Count() const { return m_count; }

 private:
  uint32_t m_count = 0;
};

// Makes the device named by szTargetDeviceName (or the first) current. False when none is.
bool FindScanner();
