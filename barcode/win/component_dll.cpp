// PegasusImaging.ActiveX.BarcodeXpress5.dll: our barcode component. BC_ConnectEvents makes one
// component object per call. With KQBC_SCRIPT naming a script file the object answers from the
// script, else it decodes the image; KQBC_LOG names a file that receives a line per call.
#include <windows.h>
// These need the types of windows.h.
#include <oleauto.h>
#include <olectl.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "component/component_core.h"
#include "component_com.h"
#include "core/boundary.h"

namespace {

using kqbc::BarcodeComponent;
using kqbc::ComponentConnection;
using kqbc::Self;

// Returns an empty string when the variable is unset (n is 0) and also when it doesn't fit. In
// that case GetEnvironmentVariableA returns the size it needs, which is at least sizeof value, so
// a value that is too long is treated as unset.
std::string Environment(const char* name) {
  char value[MAX_PATH * 2];
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// Opens and closes the file for each line, so every line is in the file before the call returns.
// An empty path turns logging off, and a file that cannot be opened drops the line without any
// report.
void AppendLog(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Copies a whole global memory block, sized by GlobalSize, into bytes. A null handle or a failed
// lock returns false and leaves bytes as they were. The block is unlocked again after the copy.
class GlobalImageMemory final : public kqbc::ImageMemory {
 public:
  bool Read(uintptr_t handle, std::vector<uint8_t>* bytes) override {
    const HGLOBAL h = reinterpret_cast<HGLOBAL>(handle);
    if (!h) return false;
    const SIZE_T size = GlobalSize(h);
    const void* p = GlobalLock(h);
    if (!p) return false;
    bytes->assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
    GlobalUnlock(h);
    return true;
  }
};

struct Component;
// Each face begins with the interface struct, so a pointer to the interface is also a pointer to
// its face, and owner leads back to the one Component behind both faces.
struct DualFace {
  BarcodeComponent face;
  Component* owner;
};
struct ConnectionFace {
  ComponentConnection face;
  Component* owner;
};

// Both faces share one reference count. refs starts at 1 for the pointer that Connect hands to the
// caller.
struct Component {
  DualFace dual;
  ConnectionFace connection;
  LONG refs = 1;
  bool no_dual = false;  // scripted: the dual interface is refused
  // Holds the events reference from the sink's QueryInterface in Connect, until DropSink or the
  // destructor releases it.
  IUnknown* sink = nullptr;
  // The value Connect handed out, which the connection's DropSink compares against.
  DWORD cookie = 0;
  std::string log_path;
  GlobalImageMemory memory;
  // Declared after memory and log_path, so both exist before core is built; core gets memory by
  // reference and a lambda that reads log_path.
  kqbc::ComponentCore core;

  Component(std::optional<kqbc::Script> script, std::string log);
  // Releases a sink that was never disconnected before the final log line.
  ~Component() {
    DropSink();
    core.Log("destroy");
  }
  // A second call finds sink null and does nothing, so "sink dropped" is logged at most once per
  // object.
  void DropSink() {
    if (!sink) return;
    sink->Release();
    sink = nullptr;
    core.Log("sink dropped");
  }
  ULONG AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  // Returns the local n, never a member, because the object may already be deleted at that point.
  ULONG Release() {
    const LONG n = InterlockedDecrement(&refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  // IUnknown always maps to the dual face, even with no_dual set, so the object has one identity
  // pointer. IDispatch and the dual IID are refused only when scripted. Every success adds one
  // reference to the shared count.
  HRESULT QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) ||
        (!no_dual && (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kqbc::kDualIid)))) {
      *out = &dual.face;
    } else if (IsEqualIID(iid, kqbc::kConnectionIid)) {
      *out = &connection.face;
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
};

Component* Of(Self self) { return reinterpret_cast<DualFace*>(self)->owner; }
Component* Of(ComponentConnection* c) { return reinterpret_cast<ConnectionFace*>(c)->owner; }

// The interfaces' entries: plain functions, so each has the interface's calling convention.
// Every entry that reaches the core runs through Guard: nothing raised crosses the interface.
template <typename Body>
HRESULT Guard(Body&& body) noexcept {
  // Passes E_FAIL as the fallback result to HresultAtBoundary.
  return kqbc::HresultAtBoundary(E_FAIL, std::forward<Body>(body));
}

// Every slot of the dual table starts with this entry (see MakeDualVtbl), so any slot left unnamed
// answers E_NOTIMPL.
HRESULT STDMETHODCALLTYPE NotImplemented(Self) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE DualQueryInterface(Self s, REFIID iid, void** out) {
  return Of(s)->QueryInterface(iid, out);
}
ULONG STDMETHODCALLTYPE DualAddRef(Self s) { return Of(s)->AddRef(); }
ULONG STDMETHODCALLTYPE DualRelease(Self s) { return Of(s)->Release(); }
HRESULT STDMETHODCALLTYPE GetTypeInfoCount(Self, UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // no type information
  return S_OK;
}
// All dispatch entries refuse, so the component can be driven only through its table entries.
HRESULT STDMETHODCALLTYPE GetTypeInfo(Self, UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE GetIDsOfNames(Self, REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE Invoke(Self, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                 EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// The four LONG arguments are ignored; the core's Read takes none.
HRESULT STDMETHODCALLTYPE Read(Self s, LONG, LONG, LONG, LONG) {
  return Guard([&] { return Of(s)->core.Read(); });
}
HRESULT STDMETHODCALLTYPE PutTypes(Self s, LONG mask) {
  return Guard([&] { return Of(s)->core.PutTypes(mask); });
}
HRESULT STDMETHODCALLTYPE PutResultIndex(Self s, LONG index) {
  return Guard([&] { return Of(s)->core.PutResultIndex(index); });
}
HRESULT STDMETHODCALLTYPE PutProperty100(Self s, LONG value) {
  return Guard([&] { return Of(s)->core.PutProperty100(value); });
}
// The handle reaches the core as an integer; the core was built with memory, a GlobalImageMemory,
// which can read a handle of this form.
HRESULT STDMETHODCALLTYPE PutImage(Self s, HGLOBAL image) {
  return Guard([&] { return Of(s)->core.PutImage(reinterpret_cast<uintptr_t>(image)); });
}

// A get of the core's value type T into the interface's type Out.
template <typename T, typename Out>
HRESULT Get(Self s, Out* out, int32_t (kqbc::ComponentCore::*get)(T*)) {
  // A null out gives E_POINTER before the core is reached. value starts zeroed, and out is written
  // only on success, so a failing get leaves the caller's value unchanged; static_cast narrows T
  // to Out, e.g. into a SHORT.
  if (!out) return E_POINTER;
  return Guard([&] {
    T value{};
    const HRESULT hr = (Of(s)->core.*get)(&value);
    if (SUCCEEDED(hr)) *out = static_cast<Out>(value);
    return hr;
  });
}
HRESULT STDMETHODCALLTYPE GetTypes(Self s, LONG* mask) {
  return Get(s, mask, &kqbc::ComponentCore::GetTypes);
}
HRESULT STDMETHODCALLTYPE GetResultCount(Self s, SHORT* count) {
  return Get(s, count, &kqbc::ComponentCore::GetResultCount);
}
HRESULT STDMETHODCALLTYPE GetResultType(Self s, LONG* type) {
  return Get(s, type, &kqbc::ComponentCore::GetResultType);
}
HRESULT STDMETHODCALLTYPE GetReadStatus(Self s, SHORT* status) {
  return Get(s, status, &kqbc::ComponentCore::GetReadStatus);
}
// The image stays the caller's: the component never frees it.
HRESULT STDMETHODCALLTYPE GetImage(Self s, HGLOBAL* image) {
  if (!image) return E_POINTER;
  return Guard([&] {
    uintptr_t h = 0;
    const HRESULT hr = Of(s)->core.GetImage(&h);
    if (SUCCEEDED(hr)) *image = reinterpret_cast<HGLOBAL>(h);
    return hr;
  });
}
HRESULT STDMETHODCALLTYPE GetResultText(Self s, BSTR* text) {
  if (!text) return E_POINTER;
  return Guard([&] {
    std::string t;
    const HRESULT hr = Of(s)->core.GetResultText(&t);
    if (FAILED(hr)) return hr;
    // Keeps the length within range of the UINT cast used below.
    if (t.size() > 0x7FFFFFFFu) return E_OUTOFMEMORY;
    // Each byte of the text becomes a unit of the same value.
    std::wstring w(t.size(), L'\0');
    // Goes through unsigned char, so a byte 0xE9 becomes unit 0x00E9 and not a sign-extended
    // 0xFFE9.
    for (size_t i = 0; i < t.size(); ++i) w[i] = static_cast<unsigned char>(t[i]);
    *text = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    // A failed allocation leaves *text null and is reported as E_OUTOFMEMORY.
    return *text ? S_OK : E_OUTOFMEMORY;
  });
}
// One instance per position index 0 to 3, so each of the four table slots gets its own function
// with N fixed.
template <int N>
HRESULT STDMETHODCALLTYPE GetPosition(Self s, LONG* value) {
  if (!value) return E_POINTER;
  return Guard([&] {
    int32_t v = 0;
    const HRESULT hr = Of(s)->core.GetResultPosition(N, &v);
    if (SUCCEEDED(hr)) *value = v;
    return hr;
  });
}

kqbc::BarcodeComponentVtbl MakeDualVtbl() {
  kqbc::BarcodeComponentVtbl v{};
  auto* slots = reinterpret_cast<kqbc::ReservedSlot*>(&v);
  // Treats the table as an array of kComponentSlots ReservedSlot pointers; the named assignments
  // below then overwrite the slots that are implemented.
  for (int i = 0; i < kqbc::kComponentSlots; ++i) slots[i] = NotImplemented;
  v.QueryInterface = DualQueryInterface;
  v.AddRef = DualAddRef;
  v.Release = DualRelease;
  v.GetTypeInfoCount = GetTypeInfoCount;
  v.GetTypeInfo = GetTypeInfo;
  v.GetIDsOfNames = GetIDsOfNames;
  v.Invoke = Invoke;
  v.Read = Read;
  v.GetTypes = GetTypes;
  v.PutTypes = PutTypes;
  v.PutResultIndex = PutResultIndex;
  v.GetResultCount = GetResultCount;
  v.GetResultText = GetResultText;
  v.GetResultType = GetResultType;
  v.GetResultPosition[0] = GetPosition<0>;
  v.GetResultPosition[1] = GetPosition<1>;
  v.GetResultPosition[2] = GetPosition<2>;
  v.GetResultPosition[3] = GetPosition<3>;
  v.PutProperty100 = PutProperty100;
  v.GetImage = GetImage;
  v.PutImage = PutImage;
  v.GetReadStatus = GetReadStatus;
  return v;
}

// Built once at static initialisation and shared by every Component, whose constructor stores its
// address.
const kqbc::BarcodeComponentVtbl kDualVtbl = MakeDualVtbl();

HRESULT STDMETHODCALLTYPE ConnectionQueryInterface(ComponentConnection* c, REFIID iid,
                                                   void** out) {
  return Of(c)->QueryInterface(iid, out);
}
ULONG STDMETHODCALLTYPE ConnectionAddRef(ComponentConnection* c) { return Of(c)->AddRef(); }
ULONG STDMETHODCALLTYPE ConnectionRelease(ComponentConnection* c) { return Of(c)->Release(); }
// Logs before checking the cookie. A wrong cookie leaves the sink in place and returns
// E_INVALIDARG. Repeating a correct disconnect returns S_OK again, because the member DropSink
// then does nothing.
HRESULT STDMETHODCALLTYPE DropSink(ComponentConnection* c, DWORD cookie) {
  Component* self = Of(c);
  self->core.Log(cookie == self->cookie ? "disconnect" : "disconnect wrong cookie");
  if (cookie != self->cookie) return E_INVALIDARG;
  self->DropSink();
  return S_OK;
}
// Positional initialisation, so the entries must follow the field order of
// ComponentConnectionVtbl.
const kqbc::ComponentConnectionVtbl kConnectionVtbl = {
    ConnectionQueryInterface, ConnectionAddRef, ConnectionRelease, DropSink};

// The lambda captures this and reads log_path on each log call, so it must not outlive the object.
Component::Component(std::optional<kqbc::Script> script, std::string log)
    : dual{{&kDualVtbl}, this},
      connection{{&kConnectionVtbl}, this},
      log_path(std::move(log)),
      core(memory, std::move(script), [this](const std::string& line) { AppendLog(log_path, line); }) {}

LONG g_next_cookie = 0;

}  // namespace

namespace {

// With KQBC_SCRIPT unset, script stays empty and the component decodes real images.
HRESULT Connect(IUnknown** component, DWORD* cookie, IUnknown* sink) {
  const std::string log = Environment("KQBC_LOG");
  std::optional<kqbc::Script> script;
  const std::string script_path = Environment("KQBC_SCRIPT");
  if (!script_path.empty()) {
    std::ifstream in(script_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    kqbc::Script s;
    std::string error = "script not readable: " + script_path;
    // error starts as the unreadable-file message, which is what gets reported when the stream
    // failed.
    if (!in || !kqbc::ParseScript(text.str(), &s, &error)) {
      AppendLog(log, error);
      OutputDebugStringA(error.c_str());
      return E_FAIL;
    }
    // Returns S_OK with *component still null (set by BC_ConnectEvents) and *cookie unwritten, so
    // the caller sees success but gets no object.
    if (s.no_component) {
      AppendLog(log, "connect no component");
      return S_OK;
    }
    script = std::move(s);
  }
  // The library frees this module right after connecting while the object lives on.
  HMODULE self = nullptr;
  // Pins the module so it stays loaded after the caller's FreeLibrary. The address of
  // g_next_cookie lies in this module, so FROM_ADDRESS finds it; the return value is not checked.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&g_next_cookie), &self);
  void* events = nullptr;
  if (FAILED(sink->QueryInterface(kqbc::kEventsIid, &events)) || !events) {
    AppendLog(log, "connect sink refused");
    return CONNECT_E_CANNOTCONNECT;
  }
  // Read before script is moved into the Component.
  const bool no_dual = script && script->no_dual;
  Component* object = nullptr;
  // If construction raises, the events reference is released and the exception rethrown, to be
  // caught by HresultAtBoundary in BC_ConnectEvents.
  try {
    object = new Component(std::move(script), log);
  } catch (...) {
    static_cast<IUnknown*>(events)->Release();
    throw;
  }
  object->sink = static_cast<IUnknown*>(events);
  object->cookie = static_cast<DWORD>(InterlockedIncrement(&g_next_cookie));
  object->no_dual = no_dual;
  object->core.Log("connect");
  *cookie = object->cookie;
  *component = reinterpret_cast<IUnknown*>(&object->dual.face);
  return S_OK;
}

}  // namespace

// The fourth argument is never read.
extern "C" HRESULT __cdecl BC_ConnectEvents(IUnknown** component, DWORD* cookie, IUnknown* sink,
                                            LONG* /*sink_refs*/) {
  // *component is nulled before Connect runs, so every failure and the no-component case leave it
  // null.
  if (!component || !cookie || !sink) return E_POINTER;
  *component = nullptr;
  return kqbc::HresultAtBoundary(E_FAIL, [&] { return Connect(component, cookie, sink); });
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
