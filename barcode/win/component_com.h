// The barcode component as the library meets it: its two libraries and their exports, its dual
// interface (slot order fixed by the library's calls) and the private interface that drops the
// event connection. Shared by KQBarcode.dll and the component's own libraries.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstddef>

namespace kqbc {

inline constexpr char kComponentLibrary[] = "PegasusImaging.ActiveX.BarcodeXpress5.dll";
inline constexpr char kDisconnectLibrary[] = "PegasusImaging.ActiveX.BarcodeXpress.dll";
inline constexpr char kConnectExport[] = "BC_ConnectEvents";
inline constexpr char kDisconnectExport[] = "BC_DisConnectEvents";

// The component's event interface, which the library's sink answers.
inline constexpr GUID kEventsIid = {
    0xE7720426, 0x3CB0, 0x4841, {0xAD, 0xDF, 0x07, 0x82, 0x6C, 0x66, 0xDA, 0x94}};
// The component's dual interface.
inline constexpr GUID kDualIid = {
    0x6F0C2B91, 0x4E1D, 0x4A77, {0x9B, 0x30, 0x5C, 0x1E, 0x8A, 0x42, 0xD7, 0x03}};
// Between the component's two libraries only: drops the event sink.
inline constexpr GUID kConnectionIid = {
    0x2D95A4E8, 0x7C6B, 0x4F12, {0xA0, 0x59, 0xE3, 0x41, 0x0B, 0x9F, 0x66, 0x2C}};

inline constexpr int kComponentSlots = 110;

struct BarcodeComponent;
using Self = BarcodeComponent*;
// Every slot the library does not use takes nothing and answers E_NOTIMPL.
using ReservedSlot = HRESULT(STDMETHODCALLTYPE*)(Self);

struct BarcodeComponentVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self);
  ULONG(STDMETHODCALLTYPE* Release)(Self);
  HRESULT(STDMETHODCALLTYPE* GetTypeInfoCount)(Self, UINT*);
  HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(Self, UINT, LCID, ITypeInfo**);
  HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(Self, REFIID, LPOLESTR*, UINT, LCID, DISPID*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(Self, DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                     EXCEPINFO*, UINT*);
  ReservedSlot reserved7[8];
  HRESULT(STDMETHODCALLTYPE* Read)(Self, LONG, LONG, LONG, LONG);  // 15
  HRESULT(STDMETHODCALLTYPE* GetTypes)(Self, LONG*);               // 16
  HRESULT(STDMETHODCALLTYPE* PutTypes)(Self, LONG);                // 17
  ReservedSlot reserved18[58];
  HRESULT(STDMETHODCALLTYPE* PutResultIndex)(Self, LONG);  // 76
  ReservedSlot reserved77[2];
  HRESULT(STDMETHODCALLTYPE* GetResultCount)(Self, SHORT*);  // 79
  HRESULT(STDMETHODCALLTYPE* GetResultText)(Self, BSTR*);    // 80
  HRESULT(STDMETHODCALLTYPE* GetResultType)(Self, LONG*);    // 81
  ReservedSlot reserved82[2];
  HRESULT(STDMETHODCALLTYPE* GetResultPosition[4])(Self, LONG*);  // 84 to 87
  ReservedSlot reserved88[12];
  HRESULT(STDMETHODCALLTYPE* PutProperty100)(Self, LONG);  // 100
  HRESULT(STDMETHODCALLTYPE* GetImage)(Self, HGLOBAL*);    // 101
  HRESULT(STDMETHODCALLTYPE* PutImage)(Self, HGLOBAL);     // 102
  ReservedSlot reserved103[6];
  HRESULT(STDMETHODCALLTYPE* GetReadStatus)(Self, SHORT*);  // 109
};

#define KQBC_SLOT(field, n) \
  static_assert(offsetof(BarcodeComponentVtbl, field) == (n) * sizeof(void*), #field)
KQBC_SLOT(Invoke, 6);
KQBC_SLOT(reserved7, 7);
KQBC_SLOT(Read, 15);
KQBC_SLOT(GetTypes, 16);
KQBC_SLOT(PutTypes, 17);
KQBC_SLOT(reserved18, 18);
KQBC_SLOT(PutResultIndex, 76);
KQBC_SLOT(reserved77, 77);
KQBC_SLOT(GetResultCount, 79);
KQBC_SLOT(GetResultText, 80);
KQBC_SLOT(GetResultType, 81);
KQBC_SLOT(reserved82, 82);
KQBC_SLOT(GetResultPosition, 84);
KQBC_SLOT(reserved88, 88);
KQBC_SLOT(PutProperty100, 100);
KQBC_SLOT(GetImage, 101);
KQBC_SLOT(PutImage, 102);
KQBC_SLOT(reserved103, 103);
KQBC_SLOT(GetReadStatus, 109);
#undef KQBC_SLOT
static_assert(sizeof(BarcodeComponentVtbl) == kComponentSlots * sizeof(void*));

struct BarcodeComponent {
  const BarcodeComponentVtbl* vtbl;
};

struct ComponentConnection;
struct ComponentConnectionVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(ComponentConnection*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(ComponentConnection*);
  ULONG(STDMETHODCALLTYPE* Release)(ComponentConnection*);
  HRESULT(STDMETHODCALLTYPE* DropSink)(ComponentConnection*, DWORD cookie);
};
struct ComponentConnection {
  const ComponentConnectionVtbl* vtbl;
};

// Fills the component pointer (own reference) and the cookie; the component holds the sink's
// event interface until the connection is dropped. The last argument is the sink's reference
// count, which the component does not touch.
using ConnectEventsFn = HRESULT(__cdecl*)(IUnknown** component, DWORD* cookie, IUnknown* sink,
                                          LONG* sink_refs);
using DisconnectEventsFn = HRESULT(__cdecl*)(IUnknown* component, DWORD cookie);

}  // namespace kqbc
