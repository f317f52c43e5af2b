// Direct mode of CNT96226: the access library loaded into this process and called in place.
#include <string>
#include <type_traits>

#include "core/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "usb/nvusb_api.h"
#include "usb/usb_access.h"

namespace {

// The system's error code, and where the loader says more (dlerror), its reason: a missing
// library is otherwise a bare "0".
void LogLoadFailure() {
  // On some platforms the loader gives a reason string; when it is empty only the system error
  // code is logged.
  const std::string reason = plat::DynamicLibrary::LastLoadError();
  if (reason.empty()) return LogSystemError();
  LogPrintf(1, "System return error code = %d, %s", static_cast<int>(plat::LastSystemError()),
            reason.c_str());
}

// Calls the loaded library's entry points directly. Open loads the library, Initialize binds its
// entry points, and Close clears both. Each forwarding member returns 0 when the library is not
// loaded, when an entry point is missing, or when its arguments fail the Usable checks. Any
// nonzero library result becomes 1.
class DirectAccess : public CNT96226::Access {
 public:
  explicit DirectAccess(CNT96226::LibraryLoader loader) : loader_(loader) {}

  int Open() override {
    // A second Open keeps the library already loaded.
    if (library_) return 1;
    // A loader set for tests replaces the platform load; it is given the same library name.
    library_ = loader_ ? loader_(CNT96226::LibraryName())
                       : plat::DynamicLibrary::Load(CNT96226::LibraryName());
    if (!library_) {
      LogLoadFailure();
      return 0;
    }
    return 1;
  }

  int Close() override {
    // The entry points are cleared before unloading, so any call after Close fails the pointer
    // check and returns 0 instead of jumping into an unloaded library.
    api_ = nvusb::EntryPoints{};
    if (!library_) return 1;
    // The library object is released even when unloading fails; the failure shows only in the
    // return value of 0 and the logged system error.
    const bool unloaded = library_->Unload();
    if (!unloaded) LogSystemError();
    library_.reset();
    return unloaded ? 1 : 0;
  }

  int Initialize() override {
    if (!library_) {
      LogPrintf(1, "HINSTANCE is null.");
      return 0;
    }
    // Looks the symbol up, casts it to the exact function pointer type of the slot it fills, and
    // reports whether it was found.
    auto bind = [this](auto* slot, const char* name) {
      *slot = reinterpret_cast<std::remove_reference_t<decltype(*slot)>>(library_->Symbol(name));
      return *slot != nullptr;
    };
    bool required = true;
    // Compound assignment evaluates each bind even after one has failed, so every entry point the
    // library has gets bound.
    required &= bind(&api_.EnumAvailableDevice, nvusb::kEnumAvailableDevice);
    required &= bind(&api_.GetFirstAvailableDevice, nvusb::kGetFirstAvailableDevice);
    required &= bind(&api_.ConnectToDevice, nvusb::kConnectToDevice);
    // The disconnect entry point is bound when present, but its absence affects neither result.
    bind(&api_.DisconnectDevice, nvusb::kDisconnectDevice);
    required &= bind(&api_.ConnectIsAvailable, nvusb::kConnectIsAvailable);
    required &= bind(&api_.VenderCmd_GetData, nvusb::kVenderCmdGetData);
    required &= bind(&api_.VenderCmd_SetData, nvusb::kVenderCmdSetData);
    required &= bind(&api_.MemoryWrite, nvusb::kMemoryWrite);
    required &= bind(&api_.MemoryRead, nvusb::kMemoryRead);
    // A missing optional entry point is only logged; Initialize still succeeds if all eight
    // required ones were found.
    bool optional = true;
    optional &= bind(&api_.GetProcAddress, nvusb::kGetProcAddress);
    optional &= bind(&api_.Call, nvusb::kCall);
    optional &= bind(&api_.Cfg_DeviceTimeOutGet, nvusb::kCfgDeviceTimeOutGet);
    optional &= bind(&api_.Cfg_DeviceTimeOutSet, nvusb::kCfgDeviceTimeOutSet);
    if (!required) LogPrintf(1, "Not all APIs which we needed are supported.");
    if (!optional) LogPrintf(1, "Not all APIs which we needed are supported.");
    return required ? 1 : 0;
  }

  bool Loaded() const override { return library_ != nullptr; }
  uintptr_t LibraryToken() const override { return reinterpret_cast<uintptr_t>(library_.get()); }

  int EnumAvailableDevice(CNT96226* owner) override {
    if (!library_ || !api_.EnumAvailableDevice) return 0;
    // The owner is passed as the callback context, so each handle the library reports lands in
    // that owner's handle table.
    return api_.EnumAvailableDevice(owner, &CNT96226::CountAvailableDeviceCallbackFunc) ? 1 : 0;
  }

  int ConnectToDevice(int hDevice) override {
    if (!Usable(hDevice) || !api_.ConnectToDevice) return 0;
    return api_.ConnectToDevice(hDevice) ? 1 : 0;
  }

  int ConnectIsAvailable(int hDevice) override {
    if (!Usable(hDevice) || !api_.ConnectIsAvailable) return 0;
    return api_.ConnectIsAvailable(hDevice) ? 1 : 0;
  }

  int VenderCmd_GetData(int hDevice, unsigned char cmd, void* pData,
                        unsigned int nBytes) override {
    if (!Usable(hDevice, pData, nBytes) || !api_.VenderCmd_GetData) return 0;
    return api_.VenderCmd_GetData(hDevice, cmd, pData, nBytes) ? 1 : 0;
  }

  int VenderCmd_SetData(int hDevice, unsigned char cmd, void* pData,
                        unsigned int nBytes) override {
    if (!Usable(hDevice, pData, nBytes) || !api_.VenderCmd_SetData) return 0;
    return api_.VenderCmd_SetData(hDevice, cmd, pData, nBytes) ? 1 : 0;
  }

  int MemoryRead(int hDevice, unsigned int dwAddr, unsigned int nBytes, void* pData) override {
    if (!Usable(hDevice, pData, nBytes) || !api_.MemoryRead) return 0;
    return api_.MemoryRead(hDevice, dwAddr, nBytes, pData) ? 1 : 0;
  }

  int DeviceTimeOutSet(int hDevice, unsigned int value, uint32_t* timeOut) override {
    *timeOut = value;
    if (!Usable(hDevice) || !api_.Cfg_DeviceTimeOutSet) return 0;
    return api_.Cfg_DeviceTimeOutSet(hDevice, value) ? 1 : 0;
  }

 private:
  // Handles of 0 or below are rejected, matching the enumeration callback, which stores only
  // positive handles.
  bool Usable(int hDevice) const { return library_ && hDevice > 0; }
  bool Usable(int hDevice, const void* data, unsigned int count) const {
    return Usable(hDevice) && data != nullptr && count != 0;
  }

  CNT96226::LibraryLoader loader_;
  std::unique_ptr<plat::DynamicLibrary> library_;
  nvusb::EntryPoints api_;
};

}  // namespace

// Creates the direct access; a null loader means the platform loader is used.
std::unique_ptr<CNT96226::Access> MakeDirectAccess(CNT96226::LibraryLoader loader) {
  return std::make_unique<DirectAccess>(loader);
}
