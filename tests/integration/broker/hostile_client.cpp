// A raw client of the running broker service that sends it crafted WM_COPYDATA messages.
// It owns a protocol client window and windows the service must never write to; each counts
// what it receives. Every send is synchronous, and the service answers within that send, so
// the counts are final when the send returns. Exit code 0 when every check held.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "usb/service_message.h"

namespace {

using broker::ServiceMessage;

constexpr char kOwnName[] = "Pocketra_LLD97";
// Names the service must refuse as receivers: a number out of range, a malformed number, a
// client name with a tail, and a foreign title.
const char* const kForeignNames[] = {"Pocketra_LLD99", "Pocketra_LLD007", "Pocketra_LLD97x",
                                     "KqForeignWatcher"};

struct Counts {
  int copyData = 0;
  int close = 0;
  std::vector<uint32_t> codes;
  std::vector<uint8_t> last;  // bytes of the last WM_COPYDATA
};

struct Watched {
  std::string name;
  HWND hwnd = nullptr;
  Counts counts;
};

std::vector<Watched> g_windows;
int g_failures = 0;

Counts* CountsOf(HWND hwnd) {
  for (Watched& w : g_windows)
    if (w.hwnd == hwnd) return &w.counts;
  return nullptr;
}

LRESULT CALLBACK WatcherProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Counts* c = CountsOf(hwnd);
  if (msg == WM_COPYDATA && c) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    ++c->copyData;
    c->codes.push_back(static_cast<uint32_t>(cds->dwData));
    const auto* p = static_cast<const uint8_t*>(cds->lpData);
    c->last.assign(p, p + (p ? cds->cbData : 0));
    return TRUE;
  }
  if (msg == WM_CLOSE) {  // counted, and the window stays
    if (c) ++c->close;
    return 0;
  }
  return ::DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const char* name) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = &WatcherProc;
  wc.hInstance = ::GetModuleHandleA(nullptr);
  wc.lpszClassName = name;
  ::RegisterClassA(&wc);
  return ::CreateWindowExA(0, name, name, WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

bool Check(bool ok, const std::string& what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what.c_str());
    ++g_failures;
  }
  return ok;
}


ServiceMessage Request(const char* command, const char* receiver) {
  ServiceMessage m = {};
  broker::SetFieldText(m.cCommand, command);
  broker::SetFieldText(m.cRecvWindowName, receiver);
  m.nDeviceCount = 1;
  return m;
}

std::vector<uint8_t> Wire(const ServiceMessage& m) {
  std::vector<uint8_t> wire(broker::kServiceMessageSize);
  broker::EncodeServiceMessage(m, wire.data());
  return wire;
}

HWND g_service = nullptr;

void Send(uint32_t code, const void* data, size_t size) {
  COPYDATASTRUCT cds;
  cds.dwData = code;
  cds.cbData = static_cast<DWORD>(size);
  cds.lpData = const_cast<void*>(data);
  ::SendMessageA(g_service, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
}

void Send(uint32_t code, const ServiceMessage& m) {
  const std::vector<uint8_t> wire = Wire(m);
  Send(code, wire.data(), wire.size());
}

Counts& Own() { return g_windows.front().counts; }

void ResetCounts() {
  for (Watched& w : g_windows) w.counts = Counts();
}

// The foreign windows got nothing at all, whatever was sent.
void CheckForeignUntouched(const std::string& what) {
  for (size_t i = 1; i < g_windows.size(); ++i) {
    const Watched& w = g_windows[i];
    Check(w.counts.copyData == 0 && w.counts.close == 0,
          what + ": " + w.name + " received " + std::to_string(w.counts.copyData) +
              " WM_COPYDATA, " + std::to_string(w.counts.close) + " WM_CLOSE");
  }
}

ServiceMessage LastReply() {
  ServiceMessage reply = {};
  if (!broker::DecodeServiceMessage(Own().last.data(), Own().last.size(), &reply))
    reply.nResult = -12345;  // no reply record
  return reply;
}

}  // namespace

int main() {
  g_windows.push_back({kOwnName, nullptr, {}});
  for (const char* n : kForeignNames) g_windows.push_back({n, nullptr, {}});
  for (Watched& w : g_windows) {
    w.hwnd = MakeWindow(w.name.c_str());
    if (!w.hwnd) {
      std::printf("FAIL: cannot create window %s\n", w.name.c_str());
      return 2;
    }
  }
  g_service = ::FindWindowA(broker::kServiceWindowName, broker::kServiceWindowName);
  if (!g_service) {
    std::printf("FAIL: no service window\n");
    return 2;
  }
  // A driver's announcement first, so the service holds a USB object the crafted requests
  // could reach.
  Send(broker::kCodeWindow, broker::kAnnounceText, broker::kAnnounceLength);

  // 1. Records of the wrong size, absent data, wrong codes, malformed window controls: no
  // answer to anyone.
  {
    const std::vector<uint8_t> enumWire = Wire(Request("EnumAvailableDevice", kOwnName));
    std::vector<uint8_t> longer = enumWire;
    longer.push_back(0);
    const struct {
      const char* what;
      uint32_t code;
      const void* data;
      size_t size;
    } cases[] = {
        {"1055 cbData 0", broker::kCodeCommand, nullptr, 0},
        {"1055 cbData 1668, no data", broker::kCodeCommand, nullptr, 1668},
        {"1055 cbData 10", broker::kCodeCommand, enumWire.data(), 10},
        {"1055 cbData 1667", broker::kCodeCommand, enumWire.data(), 1667},
        {"1055 cbData 1669", broker::kCodeCommand, longer.data(), longer.size()},
        {"code 1056", broker::kCodeMemory, enumWire.data(), enumWire.size()},
        {"code 1053", 1053, enumWire.data(), enumWire.size()},
        {"code 0", 0, enumWire.data(), enumWire.size()},
        {"code 0xFFFFFFFF", 0xFFFFFFFFu, enumWire.data(), enumWire.size()},
        {"1054 cbData 0", broker::kCodeWindow, nullptr, 0},
        {"1054 short announcement", broker::kCodeWindow, "WindowCrea", 10},
        {"1054 request record", broker::kCodeWindow, enumWire.data(), enumWire.size()},
    };
    for (const auto& c : cases) {
      ResetCounts();
      Send(c.code, c.data, c.size);
      Check(Own().copyData == 0, std::string(c.what) + ": the client window was answered");
      CheckForeignUntouched(c.what);
    }
  }

  // 2. Unterminated fields: the command and the receiver fill their 128 bytes.
  {
    ServiceMessage m = Request("", kOwnName);
    std::memset(m.cCommand, 'E', sizeof m.cCommand);
    ResetCounts();
    Send(broker::kCodeCommand, m);
    Check(Own().copyData == 0, "unterminated command: answered");
    CheckForeignUntouched("unterminated command");

    for (const char* command : {"EnumAvailableDevice", "Close"}) {
      ServiceMessage r = Request(command, "");
      std::memset(r.cRecvWindowName, 'x', sizeof r.cRecvWindowName);
      std::memcpy(r.cRecvWindowName, kOwnName, std::strlen(kOwnName));
      ResetCounts();
      Send(broker::kCodeCommand, r);
      Check(Own().copyData == 0 && Own().close == 0,
            std::string("unterminated receiver, ") + command + ": the client window got it");
      CheckForeignUntouched(std::string("unterminated receiver, ") + command);
    }
  }

  // 3. Foreign and malformed receivers, for every kind of answer and for Close.
  for (size_t i = 1; i < g_windows.size(); ++i) {
    for (const char* command : {"EnumAvailableDevice", "VenderCmd_GetData", "VenderCmd_SetData",
                                "MemoryRead", "GetFirstAvailableDevice", "DeviceTimeOutGet",
                                "Close"}) {
      ServiceMessage m = Request(command, g_windows[i].name.c_str());
      m.nBytes = 2;
      m.iCmd = 1;
      ResetCounts();
      Send(broker::kCodeCommand, m);
      CheckForeignUntouched(std::string(command) + " to " + g_windows[i].name);
      Check(Own().copyData == 0, std::string(command) + " to " + g_windows[i].name +
                                     ": the client window was answered");
    }
  }

  // 4. Oversize counts to the own client window: refused unsent, answered as failures.
  {
    const struct {
      const char* command;
      uint32_t nBytes;
    } cases[] = {
        {"VenderCmd_GetData", 1025},        {"VenderCmd_GetData", 0xFFFFFFFFu},
        {"VenderCmd_SetData", 257},         {"VenderCmd_SetData", 0xFFFFFFFFu},
        {"MemoryRead", (16u << 20) + 1},    {"MemoryRead", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
      ServiceMessage m = Request(c.command, kOwnName);
      m.nBytes = c.nBytes;
      m.nResult = 77;
      const std::string what = std::string(c.command) + " nBytes " + std::to_string(c.nBytes);
      ResetCounts();
      Send(broker::kCodeCommand, m);
      CheckForeignUntouched(what);
      if (!Check(Own().copyData == 1, what + ": not answered once")) continue;
      if (std::strcmp(c.command, "MemoryRead") == 0) {
        Check(Own().codes[0] == broker::kCodeMemory && Own().last.empty(),
              what + ": not an empty 1056");
      } else {
        const ServiceMessage reply = LastReply();
        Check(Own().codes[0] == broker::kCodeCommand && reply.nResult == 0 &&
                  reply.nDeviceCount == m.nDeviceCount,
              what + ": reply result " + std::to_string(reply.nResult) + ", handle " +
                  std::to_string(reply.nDeviceCount));
        if (std::strcmp(c.command, "VenderCmd_GetData") == 0)
          Check(reply.nBytes == 0, what + ": reply nBytes " + std::to_string(reply.nBytes));
      }
    }
  }

  // 5. Handles no device has: answered, as failures, with no bytes.
  for (const int32_t handle : {0, -1, 27, 0x7FFFFFFF}) {
    const std::string what = "handle " + std::to_string(handle);
    ServiceMessage get = Request("VenderCmd_GetData", kOwnName);
    get.nDeviceCount = handle;
    get.iCmd = 3;
    get.nBytes = 2;
    ResetCounts();
    Send(broker::kCodeCommand, get);
    const ServiceMessage reply = LastReply();
    Check(Own().copyData == 1 && reply.nResult == 0 && reply.nDeviceCount == handle,
          what + ", GetData: result " + std::to_string(reply.nResult));
    ServiceMessage read = Request("MemoryRead", kOwnName);
    read.nDeviceCount = handle;
    read.nBytes = 64;
    ResetCounts();
    Send(broker::kCodeCommand, read);
    Check(Own().copyData == 1 && Own().codes[0] == broker::kCodeMemory && Own().last.empty(),
          what + ", MemoryRead: not an empty 1056");
    CheckForeignUntouched(what);
  }

  // 6. Still serving, also after a device change rebuilt the service's USB object: an
  // ordinary request to the own window is answered.
  {
    ::SendMessageA(g_service, WM_DEVICECHANGE, 0x0007, 0);  // DBT_DEVNODES_CHANGED
    ResetCounts();
    Send(broker::kCodeCommand, Request("EnumAvailableDevice", kOwnName));
    const ServiceMessage reply = LastReply();
    Check(Own().copyData == 1 && reply.nResult == 1 && reply.nDeviceCount == 1,
          "EnumAvailableDevice afterwards: result " + std::to_string(reply.nResult) +
              ", count " + std::to_string(reply.nDeviceCount));
    CheckForeignUntouched("EnumAvailableDevice afterwards");
  }
  Send(broker::kCodeWindow, broker::kTerminateText, sizeof broker::kTerminateText);

  for (const Watched& w : g_windows) ::DestroyWindow(w.hwnd);
  std::printf("hostile client: %s\n", g_failures ? "FAILED" : "ok");
  return g_failures ? 1 : 0;
}
