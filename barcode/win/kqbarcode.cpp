// KQBarcode.dll: the three exports over the detection sequence, with global memory, COM and the
// barcode component's two libraries.
#include <windows.h>
// These need the types of windows.h.
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "component_com.h"
#include "core/bitmap.h"
#include "core/boundary.h"
#include "core/detect.h"
#include "decode/symbologies.h"
#include "kqbarcode/kqbarcode.h"

// The public header describes what the detection sequence writes.
static_assert(KQBC_RESULT_BYTES == kqbc::kResultBytes && KQBC_MAX_RESULTS == kqbc::kMaxResults &&
              KQBC_TEXT_BYTES == kqbc::kTextBytes &&
              offsetof(KQBarcodeResult, texts) == kqbc::kTextOffset);
// DetectBarcode returns the core's status as it is, so the public codes must equal the core's.
static_assert(KQBC_OK == kqbc::kDetectOk && KQBC_NO_MEMORY == kqbc::kDetectNoMemory &&
              KQBC_NO_COMPONENT == kqbc::kDetectNoComponent);
static_assert(KQBC_FORMAT_GRAY8 == kqbc::kFormatGrey8 &&
              KQBC_FORMAT_RGB24 == kqbc::kFormatColour24);
static_assert(KQBC_TYPE_CODE128 == kqbc::kCode128 && KQBC_TYPE_EAN13 == kqbc::kEan13 &&
              KQBC_TYPE_INTERLEAVED_2_OF_5 == kqbc::kInterleaved2of5 &&
              KQBC_TYPE_CODE39 == kqbc::kCode39 && KQBC_TYPE_CODE39 == kqbc::kControlType);
static_assert(std::string_view(KQBC_CONTROL_TEXT) == kqbc::kControlText);

namespace {

// The one state shared by all three exports: DetectBarcode fills it, GetBarcodePosition reads it,
// and SetKnownType writes known_mask.
kqbc::DetectState g_state;

template <typename Fn>
Fn Export(HMODULE lib, const char* name) {
  // Casts through void(*)() to turn the looked-up address into Fn. A missing export gives null,
  // which each caller tests.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, name)));
}

// Lives on the stack of one DetectBarcode call; every event of the component is ignored.
class CBarcodeEventSink final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, kqbc::kEventsIid) || IsEqualIID(iid, IID_IUnknown)) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refs_));
  }
  ULONG STDMETHODCALLTYPE Release() override {
    return static_cast<ULONG>(InterlockedDecrement(&refs_));
  }
  // The dispatch entries return S_OK and write nothing, so every event is accepted and ignored.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return S_OK;
  }

  // The library is freed right after connecting; component_dll pins itself, so the object outlives
  // the FreeLibrary. If loading or lookup fails, component_ stays null, and WinHost::Connect
  // reports false.
  void Connect() {
    if (HMODULE lib = LoadLibraryA(kqbc::kComponentLibrary)) {
      if (auto connect = Export<kqbc::ConnectEventsFn>(lib, kqbc::kConnectExport)) {
        // refs_ goes in as the fourth argument, which BC_ConnectEvents does not read.
        connect(&component_, &cookie_, this, &refs_);
      }
      FreeLibrary(lib);
    }
  }
  // Runs the disconnect export even when component_ is null, in which case BC_DisConnectEvents
  // returns S_FALSE. Afterwards it drops the reference that connecting handed out.
  void Disconnect() {
    if (HMODULE lib = LoadLibraryA(kqbc::kDisconnectLibrary)) {
      if (auto disconnect = Export<kqbc::DisconnectEventsFn>(lib, kqbc::kDisconnectExport)) {
        disconnect(component_, cookie_);
      }
      FreeLibrary(lib);
    }
    if (component_) component_->Release();
    component_ = nullptr;
  }
  IUnknown* component() const { return component_; }

 private:
  LONG refs_ = 0;
  DWORD cookie_ = 0;
  IUnknown* component_ = nullptr;
};

// The component's dual interface entries as the detection sequence calls them.
class DualCalls final : public kqbc::ComponentCalls {
 public:
  // Set by QueryComponent and cleared by ReleaseComponent. Every method dereferences it, so the
  // calls are valid only between those two.
  kqbc::BarcodeComponent* c = nullptr;

  int32_t Read() override { return c->vtbl->Read(c, 0, 0, 0, 0); }
  int32_t GetTypes(int32_t* mask) override {
    LONG v = 0;
    const HRESULT hr = c->vtbl->GetTypes(c, &v);
    *mask = v;
    return hr;
  }
  int32_t PutTypes(int32_t mask) override { return c->vtbl->PutTypes(c, mask); }
  int32_t PutResultIndex(int32_t index) override { return c->vtbl->PutResultIndex(c, index); }
  int32_t GetResultCount(int16_t* count) override {
    SHORT v = 0;
    const HRESULT hr = c->vtbl->GetResultCount(c, &v);
    *count = v;
    return hr;
  }
  int32_t GetResultText(std::string* text) override {
    BSTR b = nullptr;
    const HRESULT hr = c->vtbl->GetResultText(c, &b);
    if (SUCCEEDED(hr) && b) {
      *text = kqbc::NarrowText(reinterpret_cast<const uint16_t*>(b), SysStringLen(b));
    }
    // Runs in every case; SysFreeString of a null BSTR does nothing.
    SysFreeString(b);
    return hr;
  }
  int32_t GetResultType(int32_t* type) override {
    LONG v = 0;
    const HRESULT hr = c->vtbl->GetResultType(c, &v);
    *type = v;
    return hr;
  }
  int32_t GetResultPosition(int which, int32_t* value) override {
    LONG v = 0;
    // which indexes the four-slot array, so it must be 0 to 3.
    const HRESULT hr = c->vtbl->GetResultPosition[which](c, &v);
    *value = v;
    return hr;
  }
  int32_t PutProperty100(int32_t value) override { return c->vtbl->PutProperty100(c, value); }
  int32_t GetImage(uintptr_t* handle) override {
    HGLOBAL h = nullptr;
    const HRESULT hr = c->vtbl->GetImage(c, &h);
    *handle = reinterpret_cast<uintptr_t>(h);
    return hr;
  }
  int32_t PutImage(uintptr_t handle) override {
    return c->vtbl->PutImage(c, reinterpret_cast<HGLOBAL>(handle));
  }
  int32_t GetReadStatus(int16_t* status) override {
    SHORT v = 0;
    const HRESULT hr = c->vtbl->GetReadStatus(c, &v);
    *status = v;
    return hr;
  }
};

class WinHost final : public kqbc::DetectHost {
 public:
  // com_ records success, so EndCom uninitialises only after a successful CoInitialize.
  void BeginCom() override { com_ = SUCCEEDED(CoInitialize(nullptr)); }
  void EndCom() override {
    if (com_) CoUninitialize();  // balances this call's own initialisation
  }
  uintptr_t Allocate(uint64_t bytes) override {
    // A request larger than SIZE_T can hold returns 0, the same result as a failed GlobalAlloc.
    // The block is moveable and zeroed, so callers must Lock it to get an address.
    if (bytes > std::numeric_limits<SIZE_T>::max()) return 0;
    return reinterpret_cast<uintptr_t>(
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(bytes)));
  }
  uint8_t* Lock(uintptr_t h) override {
    return static_cast<uint8_t*>(GlobalLock(reinterpret_cast<HGLOBAL>(h)));
  }
  void Unlock(uintptr_t h) override { GlobalUnlock(reinterpret_cast<HGLOBAL>(h)); }
  void Free(uintptr_t h) override { GlobalFree(reinterpret_cast<HGLOBAL>(h)); }
  bool Connect() override {
    sink_.Connect();
    return sink_.component() != nullptr;
  }
  // Dereferences component(), so it needs a successful Connect. A scripted component with no_dual
  // refuses the dual IID, and the result is then nullptr.
  kqbc::ComponentCalls* QueryComponent() override {
    void* p = nullptr;
    if (FAILED(sink_.component()->QueryInterface(kqbc::kDualIid, &p)) || !p) return nullptr;
    dual_.c = static_cast<kqbc::BarcodeComponent*>(p);
    return &dual_;
  }
  // Drops the reference that QueryComponent's query added.
  void ReleaseComponent() override {
    dual_.c->vtbl->Release(dual_.c);
    dual_.c = nullptr;
  }
  void Disconnect() override { sink_.Disconnect(); }
  uint32_t Ticks() override { return GetTickCount(); }
  void DebugOutput(const char* text) override { OutputDebugStringA(text); }

 private:
  bool com_ = false;
  CBarcodeEventSink sink_;
  DualCalls dual_;
};

}  // namespace

extern "C" {

int KQBC_CALL DetectBarcode(unsigned char* pixels, int width, int height, int format, int dpi,
                            unsigned char* result) {
  return kqbc::AtBoundary(kqbc::kDetectNoMemory, [&] {
    // A fresh host per call, so COM initialisation and the component connection last for this call
    // only; anything raised yields kDetectNoMemory.
    WinHost host;
    return kqbc::DetectBarcode(host, g_state, pixels, width, height, format, dpi, result);
  });
}

int KQBC_CALL GetBarcodePosition(int index, short* p1, short* p2, short* p3, short* p4,
                                 void* /*unused*/) {
  // Reads the positions stored in g_state by the last DetectBarcode; anything raised yields -1,
  // and the sixth argument is ignored.
  return kqbc::AtBoundary(-1,
                          [&] { return kqbc::GetBarcodePosition(g_state, index, p1, p2, p3, p4); });
}

// Stores a value only: nothing here can raise.
uint32_t KQBC_CALL SetKnownType(uint32_t mask) {
  g_state.known_mask = mask;
  // Hands back the mask it was given.
  return mask;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
