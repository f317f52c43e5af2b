// PegasusImaging.ActiveX.BarcodeXpress.dll: removes the event connection that the component's
// other library made.
#include "component_com.h"
#include "core/boundary.h"

// A null component returns S_FALSE and does nothing. Otherwise DropSink gets the cookie, and the
// reference added by the query is released, so the component's count ends where it began.
extern "C" HRESULT __cdecl BC_DisConnectEvents(IUnknown* component, DWORD cookie) {
  if (!component) return S_FALSE;
  return kqbc::HresultAtBoundary(E_FAIL, [&]() -> HRESULT {
    void* p = nullptr;
    if (FAILED(component->QueryInterface(kqbc::kConnectionIid, &p)) || !p) return E_NOINTERFACE;
    auto* connection = static_cast<kqbc::ComponentConnection*>(p);
    const HRESULT hr = connection->vtbl->DropSink(connection, cookie);
    connection->vtbl->Release(connection);
    return hr;
  });
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
