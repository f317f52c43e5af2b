// The network transport: each command block, its data and a one-byte status over one TCP
// connection.
#pragma once
#include <cstdint>
#include <memory>

#include "device/device_record.h"
#include "io/io_object.h"
#include "io/tcp_stream.h"

class CSocketIO : public IoObject {
 public:
  CSocketIO();
  ~CSocketIO() override;

  // Connects to the record's address text, then opens the device lock.
  bool InitializeDevice(DeviceRecord* record) override;
  bool TerminateDevice() override;
  // True while connected: a stream closed after a broken transfer is connected again by the
  // next IoLockStart.
  bool CheckDevice() override;
  bool DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen) override;
  // Image data does not travel over this transport: the read fails (2023).
  bool DoImage(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen,
               uint32_t* received) override;
  bool GetButtonStatus(ButtonStatus* status) override;

  // The four phases on a stream, without hooks and sense. For probing.
  static bool DoSimpleIo(CTcpStream* stream, const uint8_t* block, void* data, uint32_t inLen,
                         uint32_t outLen);
  // Probes the device named by targetName ("tcpip:a.b.c.d:port:..."); another name lists one
  // record of kind DEVICE_TCPIP and nothing else. *records from AllocDeviceRecords or null.
  static bool GetDeviceList(const char* targetName, DeviceRecord** records, uint32_t* count);

  CTcpStream* Stream() { return m_pStream.get(); }

  // The whole probe of one address ends within this time (connect, INQUIRY and its retry, the
  // memory read); tests shorten it (0 restores).
  static constexpr uint32_t kProbeBudgetMs = 5000;
  static void SetProbeBudgetForTest(uint32_t ms);

 private:
  std::unique_ptr<CTcpStream> m_pStream;
};

// *refused (when given): the long code of a device whose lock was refused.
IoObject* CreateSocketIO(const DeviceRecord& record, DeviceFilter filter,
                         uint32_t* refused = nullptr);
