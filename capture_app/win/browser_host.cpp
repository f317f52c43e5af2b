/*
 * Hosts the system web browser control inside one of the program's windows. Open creates the
 * control as an OLE object, gives it a Site as its client site, activates it in place over the
 * window's client area, and keeps its IWebBrowser2 for Navigate. Resize moves the control through
 * IOleInPlaceObject, and Close releases the browser, the object and the site in that order. Site
 * answers the control's questions with the host window and its client rectangle, and turns down
 * menus, borders and undo.
 */
#include "browser_host.h"

#include <ole2.h>
#include <exdisp.h>

#include "preview_view.h"

namespace capture::win {

// The container's side: the control asks it for its window and its place, nothing more.
class BrowserHost::Site : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
 public:
  // Starts with one reference, which BrowserHost::site_ owns. The destructor is private, so only
  // Release deletes a Site.
  explicit Site(HWND window) : window_(window) {}

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // One object serves all three interfaces. Each IID maps to the base whose vtable implements
    // it: IOleWindow through IOleInPlaceSite, and IOleInPlaceUIWindow through IOleInPlaceFrame.
    // Every success adds a reference that the caller must release.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
      *out = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
      *out = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame))
      *out = static_cast<IOleInPlaceFrame*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    // n comes from the decrement itself, so only the call that takes the count to zero deletes the
    // object.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  // The control is hosted alone, so there is no container to hand out.
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override {
    *c = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override {
    *w = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  // The frame handed out is this same object, with one reference added for the caller. Position
  // and clip are both the whole client area, so the control fills the window, and no accelerators
  // are offered.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT pos, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *doc = nullptr;
    GetClientRect(window_, pos);
    GetClientRect(window_, clip);
    info->fMDIApp = FALSE;
    info->hwndFrame = window_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: no menus, borders or accelerators of ours.
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE means the frame did not consume the keystroke, so the control goes on handling it.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

 private:
  virtual ~Site() = default;
  HWND window_;
  LONG refs_ = 1;
};

bool BrowserHost::Open(HWND window) {
  // Any earlier control is closed first, so a second Open replaces the first one instead of
  // leaking it.
  Close();
  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              reinterpret_cast<void**>(&object_))))
    return false;
  // site_ is set before the calls that can fail, so the Close on failure releases both the object
  // and the site.
  site_ = new Site(window);
  RECT r;
  GetClientRect(window, &r);
  // Order matters here. The client site must be set before in-place activation, because the
  // control asks the site for its window and rectangle. The IWebBrowser2 is queried only once
  // activation has worked.
  if (FAILED(object_->SetClientSite(site_)) ||
      FAILED(object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, window, &r)) ||
      FAILED(object_->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&browser_)))) {
    Close();
    return false;
  }
  Resize(r);
  return true;
}

bool BrowserHost::Navigate(const std::string& url) {
  if (!browser_) return false;
  VARIANT target;
  VariantInit(&target);
  target.vt = VT_BSTR;
  // The BSTR belongs to the VARIANT. VariantClear frees it because vt is VT_BSTR.
  target.bstrVal = SysAllocString(ToWide(url).c_str());
  HRESULT hr = browser_->Navigate2(&target, nullptr, nullptr, nullptr, nullptr);
  VariantClear(&target);
  return SUCCEEDED(hr);
}

void BrowserHost::Resize(const RECT& r) {
  if (!object_) return;
  IOleInPlaceObject* inPlace = nullptr;
  // Position and clip get the same rectangle, matching GetWindowContext.
  if (SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
    inPlace->SetObjectRects(&r, &r);
    inPlace->Release();
  }
}

// The browser interface is released first. The object is then closed without saving and its client
// site detached, so it drops its references to Site before site_ gives up the last one.
void BrowserHost::Close() {
  if (browser_) {
    browser_->Release();
    browser_ = nullptr;
  }
  if (object_) {
    object_->Close(OLECLOSE_NOSAVE);
    object_->SetClientSite(nullptr);
    object_->Release();
    object_ = nullptr;
  }
  if (site_) {
    site_->Release();
    site_ = nullptr;
  }
}

}  // namespace capture::win
