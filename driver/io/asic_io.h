// The USB transport: every command block, its data and its status over the vendor commands of
// the scanner's USB chip, image blocks through the chip's image-ready record and memory.
#pragma once
#include <cstdint>
#include <memory>

#include "device/device_record.h"
#include "io/io_object.h"
#include "usb/data_information.h"

class CNT96226;

// Vendor command codes of the chip (VenderCmd_SetData / VenderCmd_GetData).
enum AsicVendorCode : uint8_t {
  kAsicCommand = 0,    // SetData: block + data-out; GetData: data-in
  kAsicStatus = 1,     // GetData: 4-byte status word, host order, 0 = good
  kAsicImageInfo = 2,  // GetData: the 24-byte DataInformation
  kAsicVendorId = 3,   // GetData: 2 bytes, big-endian
  kAsicProductId = 4,  // GetData: 2 bytes, big-endian
};

class CAsicIO : public IoObject {
 public:
  static constexpr uint32_t kNotReadyLimitMs = 30000;
  static constexpr uint32_t kImageTimeOut = 30;
  static constexpr uint32_t kIdleTimeOut = 15;

  // filter: which devices a re-listing (a device back under another handle) keeps.
  explicit CAsicIO(DeviceFilter filter = nullptr);
  ~CAsicIO() override;

  // Connects, checks the device behind the record's handle against its ids and serial and
  // opens the device lock. A device found again under another handle is written back into
  // *record. No device: 2019.
  bool InitializeDevice(DeviceRecord* record) override;
  bool TerminateDevice() override;
  bool CheckDevice() override;
  bool DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen) override;
  bool DoImage(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen,
               uint32_t* received) override;
  // Reads the button record under this transport's device lock.
  bool GetButtonStatus(ButtonStatus* status) override;

  // One try of each phase; the status word is not looked at. For use before a transport
  // exists.
  static bool DoSimpleIo(CNT96226* cnt, int handle, const uint8_t* block, void* data,
                         uint32_t inLen, uint32_t outLen);
  // The attached devices the filter keeps (null: every device); a device the filter refuses
  // is not probed. *records is from AllocDeviceRecords (nullptr when *count is 0). False when
  // the access library could not enumerate.
  static bool GetDeviceList(DeviceRecord** records, uint32_t* count,
                            DeviceFilter filter = nullptr);
  // Device handle of the last InitializeDevice of any transport in this process.
  static int GetCurrentDeviceHandle();

  int DeviceHandle() const { return m_hDevice; }
  uint32_t StatusWord() const { return m_dwStatus; }
  CNT96226* Stage() { return pStage.get(); }

 private:
  bool InitializeDeviceOnce(DeviceRecord* record, bool mayRelist);
  // The status phase, three tries; a lost status word is 2023.
  bool ReadStatusWord(const char* failTrace);

  std::unique_ptr<CNT96226> pStage;
  DeviceFilter m_filter;
  int32_t m_hDevice = 0;
  uint32_t m_dwStatus = 0;
};

// The transport table's USB row.
bool AsicIoGetDeviceList(DeviceFilter filter, DeviceRecord** records, uint32_t* count);
// *refused (when given): the long code of a device whose lock was refused.
IoObject* CreateAsicIO(const DeviceRecord& record, DeviceFilter filter,
                       uint32_t* refused = nullptr);
