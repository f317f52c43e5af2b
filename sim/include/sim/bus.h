// The simulated USB bus behind the access library: devices with their handles, connection
// state, unplug and re-plug, and a log of every call. The thirteen operations have the meaning
// of the library's exports (non-zero = success). One mutex covers the whole model, so host
// threads and the driver's I/O thread may call at once.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/named_lock.h"
#include "sim/device.h"
#include "sim/scenario.h"

namespace sim {

// One call as the library saw it.
struct CallRecord {
  uint64_t seq = 0;
  Fn fn = Fn::EnumAvailableDevice;
  int handle = 0;
  int device = -1;       // index in the scenario; -1 when the handle named no device
  int code = -1;         // vendor command code, -1 for the other functions
  uint32_t count = 0;    // byte count or length
  uint32_t address = 0;  // MemoryRead / MemoryWrite
  uint32_t value = 0;    // time-out of DeviceTimeOutSet, value of Call
  std::string name;      // GetProcAddress
  std::vector<uint8_t> out;  // host to device: SetData, MemoryWrite and Call bytes
  std::vector<uint8_t> in;   // device to host: GetData bytes (MemoryRead data is not kept)
  bool dataOut = false;      // a SetData 0 that carried the data-out of the pending command
  int64_t result = 0;
  uint32_t delayMs = 0;      // answered this late by a delay fault

  bool IsCommand() const {
    return fn == Fn::VenderCmdSetData && code == kCodeCommand && !dataOut && result != 0 &&
           out.size() >= kCdbSize;
  }
  uint8_t Opcode() const { return out.empty() ? 0 : out[0]; }
};

using EnumCallback = int (*)(void* context, int handle);

class Bus {
 public:
  explicit Bus(Scenario scenario = Scenario::Default());
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // ---- The access library ----
  // Calls callback(context, handle) once per attached device, in scenario order; devices that
  // were unplugged with a re-plug come back first. Returns 1, or 0 without a callback.
  // Both device-list calls read the scenario file again first (see LoadFile).
  int EnumAvailableDevice(void* context, EnumCallback callback);
  int GetFirstAvailableDevice();
  int ConnectToDevice(int handle);
  int DisconnectDevice(int handle);
  int ConnectIsAvailable(int handle);
  int VenderCmdGetData(int handle, uint8_t code, void* buffer, uint32_t count);
  int VenderCmdSetData(int handle, uint8_t code, const void* buffer, uint32_t count);
  int MemoryWrite(int handle, uint32_t address, uint32_t count, const void* buffer);
  int MemoryRead(int handle, uint32_t address, uint32_t count, void* buffer);
  uint32_t GetProcAddress(int handle, const char* name);
  int Call(int handle, uint32_t value, void* buffer, uint32_t length);
  uint32_t DeviceTimeOutGet(int handle);
  int DeviceTimeOutSet(int handle, uint32_t value);

  // ---- Control and inspection, for tests ----
  // Replaces every device by the scenario's, as if the bus had just been built from it: new
  // devices, handles, connections and counters, an empty call log. The text log stays.
  void Load(Scenario scenario);
  // Load from this file (empty: the default scenario). The file is then read again at every
  // device-list call, and a text that differs from the last one read replaces the devices
  // (handles assigned anew, no connections, fresh counters; the call log goes on), so another
  // process may change the scenario between steps. A file that cannot be read or parsed
  // leaves no devices and says why on stderr (false).
  bool LoadFile(const std::string& path);
  size_t DeviceCount() const;
  // The device's handle; 0 while it is unplugged.
  int HandleOf(size_t device) const;
  bool IsConnected(size_t device) const;
  // Gone at once; comes back at the next enumeration as replug says.
  void Unplug(size_t device, Replug replug);
  // Runs fn on the device under the bus lock (state, faults, button, sheets ...).
  template <typename F>
  auto WithDevice(size_t device, F&& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    return fn(*slots_.at(device).device);
  }

  std::vector<CallRecord> Log() const;
  // The command blocks accepted so far, in order (for one device, or all with -1).
  std::vector<std::vector<uint8_t>> Commands(int device = -1) const;
  void ClearLog();
  // Also writes one text line per call to this file (appending).
  bool SetTextLog(const std::string& path);
  // Serves the delays of delay faults (after the call, outside the bus lock); the default
  // sleeps.
  void SetSleeper(std::function<void(uint32_t ms)> sleeper);

 private:
  struct Slot {
    std::unique_ptr<Device> device;
    int handle = 0;  // current handle; 0 while unplugged
    int lastHandle = 0;
    bool connected = false;
    Replug pendingReplug = Replug::Never;
  };

  // Finds the attached device of a handle and applies the call faults to this call. Returns
  // the slot index, or -1 when the call must fail (no such device, fault, unplug).
  int Enter(Fn fn, int handle, int code, CallRecord* rec, bool needConnection = true);
  void LoadLocked(Scenario scenario);
  void ClearLogLocked();
  // Reads the scenario file, when there is one, and loads it when forced or changed.
  bool ReadSourceLocked(bool force);
  // Holds the bus lock for one call; a delay owed by that call is served after unlocking, so
  // other callers go on meanwhile.
  class CallLock;
  int NextHandle(int after) const;
  bool HandleInUse(int handle) const;
  void DetachLocked(size_t index, Replug replug);
  int64_t Finish(CallRecord&& rec, int64_t result);

  mutable std::mutex mu_;
  uint32_t owedDelayMs_ = 0;  // of the call holding the lock
  std::function<void(uint32_t)> sleeper_;
  std::string sourcePath_;    // the scenario file; empty when given in memory
  std::string sourceText_;
  bool sourceReadable_ = false;
  std::vector<Slot> slots_;
  std::vector<CallRecord> log_;
  uint64_t seq_ = 0;
  uint64_t dropped_ = 0;
  std::string textPath_;  // the text call log, when set
  std::unique_ptr<plat::NamedLock> textLock_;  // shared by the processes writing that log
};

}  // namespace sim
