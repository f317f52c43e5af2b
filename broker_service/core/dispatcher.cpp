/*
 * Routes each WM_COPYDATA the service window receives: window-control texts create or drop the USB
 * object, and command records are decoded, matched by name prefix and run on that object. Most
 * answers go back as an encoded copy of the shared reply_ record through SendCopyData under
 * kCodeCommand, while MemoryRead sends raw bytes under kCodeMemory. The object exists only after
 * an announcement or a device change has called the factory, and a terminate message drops it;
 * without it every command runs with results of 0. Settings are reloaded at the start of every
 * message, so a changed log switch applies at once.
 */
#include "broker_service/core/dispatcher.h"

#include <cstring>
#include <new>


namespace service {
namespace {

using broker::ServiceMessage;
using Window = WindowSide::Window;
// Local names for ServiceLog's blank-line flags, used by every log call below.
constexpr unsigned kNone = ServiceLog::kNone;
constexpr unsigned kBefore = ServiceLog::kBefore;
constexpr unsigned kAfter = ServiceLog::kAfter;

// kNone is what Match returns when no table entry prefixes the command text; that case is only
// logged.
enum class Command {
  kNone,
  kEnumAvailableDevice,
  kConnectToDevice,
  kConnectIsAvailable,
  kGetData,
  kSetData,
  kMemoryRead,
  kGetFirstAvailableDevice,
  kDisconnectDevice,
  kDeviceTimeOutGet,
  kDeviceTimeOutSet,
  kClose,
};

// In this order; each compares one character fewer than its name has.
constexpr struct {
  const char* name;
  Command command;
} kCommands[] = {
    {"EnumAvailableDevice", Command::kEnumAvailableDevice},
    {"ConnectToDevice", Command::kConnectToDevice},
    {"ConnectIsAvailable", Command::kConnectIsAvailable},
    {"VenderCmd_GetData", Command::kGetData},
    {"VenderCmd_SetData", Command::kSetData},
    {"MemoryRead", Command::kMemoryRead},
    {"GetFirstAvailableDevice", Command::kGetFirstAvailableDevice},
    {"DisconnectDevice", Command::kDisconnectDevice},
    {"DeviceTimeOutGet", Command::kDeviceTimeOutGet},
    {"DeviceTimeOutSet", Command::kDeviceTimeOutSet},
    {"Close", Command::kClose},
};

// Walks kCommands in order and returns the first entry whose name, less its last character, is a
// prefix of text, so trailing characters are ignored: "ConnectToDeviceXYZ" compares
// "ConnectToDevic" and gives kConnectToDevice, and "Clos" alone gives kClose. Empty or shorter
// text matches nothing and gives kNone.
Command Match(const std::string& text) {
  for (const auto& c : kCommands) {
    const size_t n = std::strlen(c.name) - 1;
    if (text.size() >= n && text.compare(0, n, c.name, n) == 0) return c.command;
  }
  return Command::kNone;
}

// False for null data or fewer than n bytes, so the compare never reads past the message.
bool StartsWith(const void* data, size_t size, const char* text, size_t n) {
  return data && size >= n && std::memcmp(data, text, n) == 0;
}

}  // namespace

// object_ starts empty: commands arriving before the first announcement or device change run with
// no object.
Dispatcher::Dispatcher(WindowSide& windows, ServiceLog& log, ObjectFactory factory,
                       std::function<void()> readSettings)
    : windows_(windows),
      log_(log),
      factory_(std::move(factory)),
      readSettings_(std::move(readSettings)) {}

// The old object is destroyed before the factory builds the next, so two never exist at once; a
// null result leaves the dispatcher without one.
void Dispatcher::OnDeviceChange() {
  object_.reset();
  object_ = factory_();
  if (object_) object_->ClearDevices();
}

// Settings are read first so this message's log lines use the current switch and path. Codes other
// than kCodeWindow and kCodeCommand are logged and otherwise ignored.
void Dispatcher::OnCopyData(uint32_t code, const void* data, size_t size) {
  if (readSettings_) readSettings_();
  log_.Line("WM_COPYDATA, ");
  log_.Linef(kNone, "pCopyData->dwData=%d ", static_cast<int>(code));
  if (code == broker::kCodeWindow) {
    WindowControl(data, size);
  } else if (code == broker::kCodeCommand) {
    ServiceMessage request;
    // A record that does not decode is logged with its size and gets no answer.
    if (!broker::DecodeServiceMessage(data, size, &request)) {
      log_.Linef(kAfter, "Bad cbData=%d", static_cast<int>(size));
      return;
    }
    Request(request);
  }
}

// An announcement keeps an existing object and only empties its table, creating one if there is
// none; a terminate closes and drops it, so the next announcement starts fresh. Data matching
// neither text does nothing.
void Dispatcher::WindowControl(const void* data, size_t size) {
  if (StartsWith(data, size, broker::kAnnounceText, broker::kAnnounceLength)) {
    log_.Raw("===========================================\r\n");
    log_.Line("In WindowCreate");
    if (!windows_.RefreshServiceWindow())
      log_.Linef(kNone, "!hSendWindow, %d", static_cast<int>(windows_.LastError()));
    if (!object_) object_ = factory_();
    if (object_) object_->ClearDevices();
    log_.Line("OUT WindowCreate", kAfter);
  } else if (StartsWith(data, size, broker::kTerminateText, 14)) {
    log_.Line("IN TerminateDriver");
    if (object_) {
      // A Close result of 0 is only logged; the object is dropped either way.
      if (!object_->Close()) log_.Line("Close() Failed");
      object_.reset();
    }
    log_.Line("OUT TerminateDriver", kAfter);
  }
}

// The whole reply_ is encoded, so fields this command did not set carry the values of earlier
// answers.
bool Dispatcher::Answer(Window receiver) {
  if (!receiver) return false;
  uint8_t wire[broker::kServiceMessageSize];
  broker::EncodeServiceMessage(reply_, wire);
  return windows_.SendCopyData(receiver, broker::kCodeCommand, wire, sizeof wire);
}

void Dispatcher::Request(const ServiceMessage& rq) {
  const std::string command = broker::FieldText(rq.cCommand);
  const std::string name = broker::FieldText(rq.cRecvWindowName);
  log_.Linef(kNone, "Command=>%s", command.c_str());
  // Only a client window of the protocol is ever answered or closed.
  const Window receiver = broker::IsClientWindowName(name) ? windows_.FindReceiver(name) : 0;
  // The request's nDeviceCount field carries the device handle for every per-device command.
  const int handle = rq.nDeviceCount;
  UsbObject* o = object_.get();

  switch (Match(command)) {
    case Command::kEnumAvailableDevice:
      EnumAvailableDevice(rq, receiver, name);
      break;
    case Command::kConnectToDevice: {
      log_.Linef(kNone, "IN ConnectToDevice,nDeviceCount=%d ,cRecvWindowName=%s", handle,
                 name.c_str());
      // This case sends no answer; the stored nResult goes out with a later answer whose command
      // leaves it unchanged, such as GetFirstAvailableDevice.
      const int result = o ? o->ConnectToDevice(handle) : 0;
      reply_.nResult = result;
      if (result) log_.Line("ConnectToDevice Done");
      log_.Line("OUT ConnectToDevice", kAfter);
      break;
    }
    case Command::kConnectIsAvailable:
      log_.Linef(kNone, "IN ConnectIsAvailable, cRecvWindowName=%s", name.c_str());
      // The result is only logged: reply_ is not written and nothing is sent.
      if (o && o->ConnectIsAvailable(handle)) log_.Line("ConnectIsAvailable Done");
      log_.Line("OUT ConnectIsAvailable", kAfter);
      break;
    case Command::kGetData:
      GetData(rq, receiver, name);
      break;
    case Command::kSetData:
      SetData(rq, receiver, name);
      break;
    case Command::kMemoryRead:
      MemoryRead(rq, receiver, name);
      break;
    case Command::kGetFirstAvailableDevice:
      // The handle found goes back in nDeviceCount; 0 when there is no object.
      reply_.nDeviceCount = o ? o->GetFirstAvailableDevice() : 0;
      Answer(receiver);
      break;
    // DisconnectDevice and DeviceTimeOutSet send no answer; their results are dropped.
    case Command::kDisconnectDevice:
      if (o) o->DisconnectDevice(handle);
      break;
    case Command::kDeviceTimeOutGet:
      reply_.dwTimeOutGet = o ? o->DeviceTimeOutGet(handle) : 0;
      Answer(receiver);
      break;
    case Command::kDeviceTimeOutSet:
      if (o) o->DeviceTimeOutSet(handle, rq.dwTimeOutSet);
      break;
    case Command::kClose:
      // Close is only sent to a window found under a client name, and the 1 ms sleep follows the
      // send.
      if (receiver) {
        windows_.SendClose(receiver);
        log_.Linef(kNone, "send WM_DESTROY,RecvWindowsName=%s", name.c_str());
        windows_.Sleep(1);
      }
      break;
    case Command::kNone:
      log_.Linef(kAfter, "No match,%s", command.c_str());
      break;
  }
}

// Answers with the enumeration result, the count and kHandleCount entries read from the object's
// handle table, all 0 when there is no object.
void Dispatcher::EnumAvailableDevice(const ServiceMessage&, Window receiver,
                                     const std::string& name) {
  log_.Linef(kNone, "IN EnumAvailableDevice, cRecvWindowName=%s", name.c_str());
  UsbObject* o = object_.get();
  const int result = o ? o->EnumAvailableDevice() : 0;
  log_.Line(result ? "EnumAvailableDevice Done" : "EnumAvailableDevice Failed");
  reply_.nResult = result;
  reply_.nDeviceCount = o ? o->DeviceCount() : 0;
  for (size_t i = 0; i < broker::kHandleCount; ++i)
    reply_.DeviceHandleTable[i] = o ? o->DeviceHandles()[i] : 0;
  if (!Answer(receiver))
    log_.Linef(kNone, "!hRecvWindow, %d", static_cast<int>(windows_.LastError()));
  // The service window check only adds a log line; the answer has already been sent.
  if (!windows_.HasServiceWindow())
    log_.Linef(kNone, "!hSendWindow, %d", static_cast<int>(windows_.LastError()));
  log_.Line("OUT EnumAvailableDevice", kAfter);
}

void Dispatcher::GetData(const ServiceMessage& rq, Window receiver, const std::string& name) {
  log_.Linef(kNone, "IN VenderCmd_GetData, cRecvWindowName=%s, ", name.c_str());
  // Handle, result and length are set before the checks, so every rejected request is still
  // answered, with nResult 0 and nBytes 0.
  const int handle = rq.nDeviceCount;
  reply_.nDeviceCount = handle;
  reply_.nResult = 0;
  reply_.nBytes = 0;
  // The length is checked against the reply's ReadData capacity before any allocation or copy.
  if (rq.nBytes > broker::kReadDataSize) {
    log_.Linef(kNone, "nBytes=%u exceeds %u", rq.nBytes,
               static_cast<unsigned>(broker::kReadDataSize));
  } else if (std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[broker::kReadDataSize]());
             !buffer) {
    log_.Line("new pTemp failed");
  } else {
    UsbObject* o = object_.get();
    reply_.nResult = o ? o->VenderCmd_GetData(handle, rq.iCmd, buffer.get(), rq.nBytes) : 0;
    log_.Linef(kNone, "nDeviceCount=%d, iCmd=%d, nBytes=%d", handle, rq.iCmd,
               static_cast<int>(rq.nBytes));
    // Length and bytes are copied whatever the call returned; the zero-initialised buffer supplies
    // zeros for any bytes the object left unwritten.
    reply_.nBytes = rq.nBytes;
    std::memcpy(reply_.ReadData, buffer.get(), rq.nBytes);
    log_.HexDump(buffer.get(), rq.nBytes, true);
  }
  if (!Answer(receiver))
    log_.Linef(kBefore, "!hRecvWindow,cRecvWindowName=%s", name.c_str());
  log_.Linef(kBefore | kAfter, "OUT VenderCmd_GetData,cRecvWindowName=%s", name.c_str());
}

// Only handle and result are written here; reply_.nBytes keeps whatever the last answer set.
void Dispatcher::SetData(const ServiceMessage& rq, Window receiver, const std::string& name) {
  const int handle = rq.nDeviceCount;
  log_.Linef(kNone, "IN VenderCmd_SetData, cRecvWindowName=%s", name.c_str());
  log_.Linef(kNone, "nDeviceCount=%d, iCmd=%d, nBytes=%d", handle, rq.iCmd,
             static_cast<int>(rq.nBytes));
  reply_.nDeviceCount = handle;
  reply_.nResult = 0;
  if (rq.nBytes > broker::kWriteDataSize) {
    log_.Linef(kNone, "nBytes=%u exceeds %u", rq.nBytes,
               static_cast<unsigned>(broker::kWriteDataSize));
  } else {
    log_.HexDump(rq.WriteData, rq.nBytes, false);
    // The bytes are copied to a local array because the object takes a non-const pointer while the
    // request is const.
    uint8_t buffer[broker::kWriteDataSize];
    std::memcpy(buffer, rq.WriteData, rq.nBytes);
    UsbObject* o = object_.get();
    reply_.nResult = o ? o->VenderCmd_SetData(handle, rq.iCmd, buffer, rq.nBytes) : 0;
  }
  if (!Answer(receiver)) log_.Linef(kNone, "!hRecvWindow,cRecvWindowName=%s", name.c_str());
  log_.Linef(kBefore | kAfter, "OUT VenderCmd_SetData, return=%d, cRecvWindowName=%s",
             reply_.nResult, name.c_str());
}

// The answer is raw bytes under kCodeMemory, not reply_. Example: nBytes 4096 with a nonzero
// MemoryRead result sends 4096 bytes; a zero result, an oversized length or a failed allocation
// sends a null, zero-length message.
void Dispatcher::MemoryRead(const ServiceMessage& rq, Window receiver, const std::string& name) {
  log_.Linef(kNone, "IN MemoryRead, cRecvWindowName=%s", name.c_str());
  const int handle = rq.nDeviceCount;
  // On any failure the client gets no bytes (cbData 0), never a stale or unread buffer.
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t sent = 0;
  // kMaxMemoryRead is 16 << 20, that is 16777216 bytes.
  if (rq.nBytes > kMaxMemoryRead) {
    log_.Linef(kNone, "nBytes=%u exceeds %u", rq.nBytes, kMaxMemoryRead);
  } else if (buffer.reset(new (std::nothrow) uint8_t[rq.nBytes ? rq.nBytes : 1]()); !buffer) {
    log_.Line("new pTemp2 failed");
  } else {
    log_.Linef(kNone, "nDeviceCount=%d, dwAddr=%d, nBytes=%d", handle,
               static_cast<int>(rq.dwAddr), static_cast<int>(rq.nBytes));
    UsbObject* o = object_.get();
    if (o && o->MemoryRead(handle, rq.dwAddr, rq.nBytes, buffer.get())) sent = rq.nBytes;
  }
  // A missing receiver is logged the same way as a send that was not delivered.
  if (!receiver || !windows_.SendCopyData(receiver, broker::kCodeMemory,
                                          sent ? buffer.get() : nullptr, sent))
    log_.Linef(kAfter, "!hRecvWindow,cRecvWindowName=%s", name.c_str());
  log_.Linef(kAfter, "OUT MemoryRead,cRecvWindowName=%s", name.c_str());
}

}  // namespace service
