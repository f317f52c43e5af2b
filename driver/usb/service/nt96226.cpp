/*
 * Binds the vendor USB access library into the broker service and wraps each entry point in a
 * member. Before calling through, each member checks that the library is loaded and the handle is
 * positive; where a buffer is passed, it also checks that the buffer is non-null with a non-zero
 * count that fits 32 bits. The constructor runs Open then Initialize and calls Close if either
 * fails, so a half-bound object does not stay loaded. EnumAvailableDevice empties the handle table
 * and lets the library refill it through the static callback, with this object as context. Results
 * are reduced to 1 or 0, except where a member returns the library's own value.
 */
#include "usb/service/nt96226.h"

#include <type_traits>

#include "platform/files.h"

namespace {

// Process-wide hooks shared by every object. A null loader means the platform loader; a null sink
// drops VenderCmd_SetData's log texts.
CNT96226::LibraryLoader g_loader = nullptr;
CNT96226::LogSink g_logSink = nullptr;

void Log(const char* text) {
  if (g_logSink) g_logSink(text);
}

}  // namespace

void CNT96226::SetLibraryLoader(LibraryLoader loader) { g_loader = loader; }
void CNT96226::SetLogSink(LogSink sink) { g_logSink = sink; }

CNT96226::CNT96226() {
  // Close resets both the entry points and the library. A library that loads but lacks a required
  // export therefore ends unloaded, and Check returns 0.
  if (!Open() || !Initialize()) Close();
}

CNT96226::~CNT96226() {
  if (m_hLibNvUSB) Close();
}

int CNT96226::Open() {
  // A second Open keeps the library already loaded instead of loading it again.
  if (m_hLibNvUSB) return 1;
  m_hLibNvUSB = g_loader ? g_loader() : plat::DynamicLibrary::Load(KQ_NVUSB_LIBRARY_NAME);
  return m_hLibNvUSB ? 1 : 0;
}

int CNT96226::Close() {
  // The entry points are cleared before the library is released, so no slot keeps pointing into
  // unloaded code.
  m_api = nvusb::EntryPoints{};
  m_hLibNvUSB.reset();
  return 1;
}

int CNT96226::Initialize() {
  if (!m_hLibNvUSB) return 0;
  // Casts the found symbol to the slot's own function-pointer type, deduced from the slot, and
  // reports whether the export was found.
  auto bind = [this](auto* slot, const char* name) {
    *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(m_hLibNvUSB->Symbol(name));
    return *slot != nullptr;
  };
  // Every bind runs even after a miss, so the optional slots are filled either way; only the
  // results folded into required decide the return. For example, a library without NvUSB_Call
  // still gives 1, and one without NvUSB_MemoryRead gives 0.
  bool required = true;
  required &= bind(&m_api.EnumAvailableDevice, nvusb::kEnumAvailableDevice);
  required &= bind(&m_api.GetFirstAvailableDevice, nvusb::kGetFirstAvailableDevice);
  required &= bind(&m_api.ConnectToDevice, nvusb::kConnectToDevice);
  bind(&m_api.DisconnectDevice, nvusb::kDisconnectDevice);
  required &= bind(&m_api.ConnectIsAvailable, nvusb::kConnectIsAvailable);
  required &= bind(&m_api.VenderCmd_GetData, nvusb::kVenderCmdGetData);
  required &= bind(&m_api.VenderCmd_SetData, nvusb::kVenderCmdSetData);
  required &= bind(&m_api.MemoryWrite, nvusb::kMemoryWrite);
  required &= bind(&m_api.MemoryRead, nvusb::kMemoryRead);
  bind(&m_api.GetProcAddress, nvusb::kGetProcAddress);
  bind(&m_api.Call, nvusb::kCall);
  bind(&m_api.Cfg_DeviceTimeOutGet, nvusb::kCfgDeviceTimeOutGet);
  bind(&m_api.Cfg_DeviceTimeOutSet, nvusb::kCfgDeviceTimeOutSet);
  return required ? 1 : 0;
}

int CNT96226::Check() { return m_hLibNvUSB ? 1 : 0; }

void CNT96226::ClearDevices() {
  // Zeroes all 26 slots, not just the used ones, so handles from an earlier enumeration cannot
  // show through DeviceHandles.
  for (auto& h : DeviceHandleTable) h = 0;
  m_nDeviceCount = 0;
}

int CNT96226::EnumAvailableDevice() {
  // The table is emptied first, so an unloaded library or a failed enumeration leaves zero devices
  // rather than the previous list.
  ClearDevices();
  if (!m_hLibNvUSB || !m_api.EnumAvailableDevice) return 0;
  return m_api.EnumAvailableDevice(this, &CNT96226::CountAvailableDeviceCallbackFunc) ? 1 : 0;
}

int CNT96226::CountAvailableDeviceCallbackFunc(void* context, int handle) {
  auto* self = static_cast<CNT96226*>(context);
  // Returns 0 for a null context, a non-positive handle, or once 26 handles are stored. A 27th
  // device is dropped, and the count stays 26.
  if (!self || handle <= 0 || self->m_nDeviceCount >= kMaxDevices) return 0;
  self->DeviceHandleTable[self->m_nDeviceCount++] = handle;
  return 1;
}

int CNT96226::GetFirstAvailableDevice() {
  if (!m_hLibNvUSB || !m_api.GetFirstAvailableDevice) return 0;
  // Returns the library's value as it is, not reduced to 1 or 0.
  return m_api.GetFirstAvailableDevice();
}

int CNT96226::ConnectToDevice(int hDevice) {
  if (!Usable(hDevice) || !m_api.ConnectToDevice) return 0;
  return m_api.ConnectToDevice(hDevice) ? 1 : 0;
}

int CNT96226::DisconnectDevice(int hDevice) {
  if (!Usable(hDevice) || !m_api.DisconnectDevice) return 0;
  return m_api.DisconnectDevice(hDevice) ? 1 : 0;
}

int CNT96226::ConnectIsAvailable(int hDevice) {
  if (!Usable(hDevice) || !m_api.ConnectIsAvailable) return 0;
  return m_api.ConnectIsAvailable(hDevice) ? 1 : 0;
}

int CNT96226::VenderCmd_GetData(int hDevice, unsigned char cmd, void* pData,
                                unsigned long nBytes) {
  if (!Usable(hDevice, pData, nBytes) || !m_api.VenderCmd_GetData) return 0;
  return m_api.VenderCmd_GetData(hDevice, cmd, pData, static_cast<unsigned int>(nBytes)) ? 1 : 0;
}

int CNT96226::VenderCmd_SetData(int hDevice, unsigned char cmd, void* pData,
                                unsigned long nBytes) {
  // Checks run in the order library, handle, buffer, call, each logging its own text through the
  // sink. Usable repeats the first two checks, so only a null buffer, a zero count or a count over
  // 32 bits reaches the third text.
  if (!m_hLibNvUSB) {
    Log("!m_hLibNvUSB\r\n\r\n");
    return 0;
  }
  if (hDevice <= 0) {
    Log(" 0 >= hDevice \r\n\r\n");
    return 0;
  }
  if (!Usable(hDevice, pData, nBytes)) {
    Log("( !pData ) || ( 0 >= nBytes )\r\n\r\n");
    return 0;
  }
  if (!m_api.VenderCmd_SetData ||
      !m_api.VenderCmd_SetData(hDevice, cmd, pData, static_cast<unsigned int>(nBytes))) {
    Log("!NvUSB_VenderCmd_SetData\r\n\r\n");
    return 0;
  }
  Log("NvUSB_VenderCmd_SetData,1\r\n\r\n");
  return 1;
}

int CNT96226::MemoryWrite(int hDevice, unsigned long dwAddr, unsigned long nBytes, void* pData) {
  if (!Usable(hDevice, pData, nBytes) || !m_api.MemoryWrite) return 0;
  return m_api.MemoryWrite(hDevice, static_cast<unsigned int>(dwAddr),
                           static_cast<unsigned int>(nBytes), pData)
             ? 1
             : 0;
}

int CNT96226::MemoryRead(int hDevice, unsigned long dwAddr, unsigned long nBytes, void* pData) {
  if (!Usable(hDevice, pData, nBytes) || !m_api.MemoryRead) return 0;
  return m_api.MemoryRead(hDevice, static_cast<unsigned int>(dwAddr),
                          static_cast<unsigned int>(nBytes), pData)
             ? 1
             : 0;
}

unsigned long CNT96226::GetProcessAddress(int hDevice, const char* name) {
  if (!Usable(hDevice) || !name || !m_api.GetProcAddress) return 0;
  return m_api.GetProcAddress(hDevice, name);
}

int CNT96226::Call(int hDevice, unsigned long value, void* pData, unsigned long length) {
  // pData may be null and length zero; only length is checked for width, and value is passed as
  // its low 32 bits.
  if (!Usable(hDevice) || !m_api.Call || !FitsU32(length)) return 0;
  return m_api.Call(hDevice, static_cast<unsigned int>(value), pData,
                    static_cast<unsigned int>(length))
             ? 1
             : 0;
}

unsigned long CNT96226::DeviceTimeOutGet(int hDevice) {
  if (!Usable(hDevice) || !m_api.Cfg_DeviceTimeOutGet) return 0;
  // The library's value replaces the cached time-out, which DeviceTimeOut then reports. A failed
  // precondition leaves the cache alone and returns 0.
  m_dwDeviceTimeOut = m_api.Cfg_DeviceTimeOutGet(hDevice);
  return m_dwDeviceTimeOut;
}

int CNT96226::DeviceTimeOutSet(int hDevice, unsigned long value) {
  // The cache is written before any check, so it holds the requested value even when the call is
  // refused or fails.
  m_dwDeviceTimeOut = value;
  if (!Usable(hDevice) || !m_api.Cfg_DeviceTimeOutSet) return 0;
  return m_api.Cfg_DeviceTimeOutSet(hDevice, static_cast<unsigned int>(value)) ? 1 : 0;
}
