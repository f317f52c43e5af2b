/*
 * CNT96226 is a traced front over one Access object, which the constructor picks once: broker
 * access when the service window exists, else direct access to the loaded library. Every member
 * logs its entry, forwards to the access, and logs the result through Traced. The device handle
 * table is owned here; EnumAvailableDevice empties it, and either access refills it through
 * CountAvailableDeviceCallbackFunc.
 */
#include "usb/nt96226.h"

#include <cstdint>

#include "core/log.h"
#include "usb/broker_client.h"
#include "usb/usb_access.h"

namespace {

// Null by default; when set, each direct-mode constructor passes it to its access.
CNT96226::LibraryLoader g_libraryLoader = nullptr;

// Logs the result under the member's name and returns it unchanged, so each wrapper can log and
// return in one statement.
int Traced(const char* name, int ret) {
  LogPrintf(1, "<= CNT96226::%s ret = %d", name, ret);
  return ret;
}

}  // namespace

const char* CNT96226::LibraryName() { return KQ_NVUSB_LIBRARY_NAME; }

void CNT96226::SetLibraryLoaderForTest(LibraryLoader loader) { g_libraryLoader = loader; }

CNT96226::CNT96226() {
  LogPrintf(1, "=> CNT96226::CNT96226");
  // The service window, looked up by every constructor, decides the mode for the process.
  m_access = broker::MakeBrokerAccessIfServiceRuns();
  m_bBrokered = m_access != nullptr;
  if (m_access) return;
  m_access = MakeDirectAccess(g_libraryLoader);
  // When loading or binding fails, the access is closed right away, so IsLibraryLoaded reports
  // false and later calls return 0.
  if (!Open() || !Initialize()) m_access->Close();
}

CNT96226::~CNT96226() {
  LogPrintf(1, "=> CNT96226::~CNT96226,m_hLibNvUSB=%d",
            static_cast<int>(static_cast<uint32_t>(m_access->LibraryToken())));
  // Broker access always reports not loaded, so in broker mode the destructor sends no Close
  // request.
  if (m_access->Loaded()) Close();
  LogPrintf(1, "<= CNT96226::~CNT96226");
}

bool CNT96226::IsLibraryLoaded() const { return m_access->Loaded(); }

int CNT96226::DeviceHandle(int index) const {
  // An index outside the filled part of the table yields 0; with two devices found, index 2
  // returns 0.
  return (index >= 0 && index < m_nDeviceCount) ? DeviceHandleTable[index] : 0;
}

int CNT96226::Open() {
  LogPrintf(1, "=> CNT96226::Open");
  return Traced("Open", m_access->Open());
}

int CNT96226::Close() {
  LogPrintf(1, "=> CNT96226::Close");
  return Traced("Close", m_access->Close());
}

int CNT96226::Initialize() {
  LogPrintf(1, "=> CNT96226::Initialize");
  return Traced("Initialize", m_access->Initialize());
}

int CNT96226::EnumAvailableDevice() {
  LogPrintf(1, "=> CNT96226::EnumAvailableDevice");
  // The table and count are emptied before enumerating, so a device found earlier but gone now
  // leaves no stale handle.
  for (auto& h : DeviceHandleTable) h = 0;
  m_nDeviceCount = 0;
  return Traced("EnumAvailableDevice", m_access->EnumAvailableDevice(this));
}

int CNT96226::CountAvailableDeviceCallbackFunc(void* context, int handle) {
  LogPrintf(1, "=> CNT96226::CountAvailableDeviceCallbackFunc");
  int ret = 0;
  auto* self = static_cast<CNT96226*>(context);
  // Null contexts, handles of 0 or below, and handles beyond kMaxDevices are refused with 0; each
  // stored handle returns 1.
  if (self && handle > 0 && self->m_nDeviceCount < kMaxDevices) {
    self->DeviceHandleTable[self->m_nDeviceCount] = handle;
    LogPrintf(1, "DeviceHandleTable[ %d ] = %d", self->m_nDeviceCount, handle);
    ++self->m_nDeviceCount;
    ret = 1;
  }
  return Traced("CountAvailableDeviceCallbackFunc", ret);
}

int CNT96226::ConnectToDevice(int hDevice) {
  LogPrintf(1, "=> CNT96226::ConnectToDevice");
  return Traced("ConnectToDevice", m_access->ConnectToDevice(hDevice));
}

int CNT96226::ConnectIsAvailable(int hDevice) {
  LogPrintf(1, "=> CNT96226::ConnectIsAvailable");
  return Traced("ConnectIsAvailable", m_access->ConnectIsAvailable(hDevice));
}

int CNT96226::VenderCmd_GetData(int hDevice, unsigned char cmd, void* pData,
                                unsigned int nBytes) {
  LogPrintf(1, "=> CNT96226::VenderCmd_GetData");
  return Traced("VenderCmd_GetData", m_access->VenderCmd_GetData(hDevice, cmd, pData, nBytes));
}

int CNT96226::VenderCmd_SetData(int hDevice, unsigned char cmd, void* pData,
                                unsigned int nBytes) {
  LogPrintf(1, "=> CNT96226::VenderCmd_SetData");
  return Traced("VenderCmd_SetData", m_access->VenderCmd_SetData(hDevice, cmd, pData, nBytes));
}

int CNT96226::MemoryRead(int hDevice, unsigned int dwAddr, unsigned int nBytes, void* pData) {
  LogPrintf(1, "=> CNT96226::MemoryRead");
  return Traced("MemoryRead", m_access->MemoryRead(hDevice, dwAddr, nBytes, pData));
}

int CNT96226::DeviceTimeOutSet(int hDevice, unsigned int value) {
  LogPrintf(1, "=> CNT96226::DeviceTimeOutSet");
  // The access is given the object's own time-out field to update.
  return Traced("DeviceTimeOutSet", m_access->DeviceTimeOutSet(hDevice, value, &m_dwDeviceTimeOut));
}
