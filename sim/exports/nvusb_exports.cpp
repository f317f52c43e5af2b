// Every entry point the library can export. Which ones a build exports is decided by its
// export list (exports.list, less what the variant leaves out), not here.
#include <cstring>
#include <memory>
#include <mutex>

#include "global_bus.h"
#include "nvusb_api.h"
#include "sim/test_sheet.h"

using sim::GlobalBus;

extern "C" {

// Each NvUSB_ entry point passes its arguments unchanged to the process-wide bus and returns the
// bus's result as it is. The first call of any of them builds the bus.
int NvUSB_EnumAvailableDevice(void* context, NvUSB_EnumCallback callback) {
  return GlobalBus().EnumAvailableDevice(context, callback);
}

int NvUSB_GetFirstAvailableDevice(void) { return GlobalBus().GetFirstAvailableDevice(); }

int NvUSB_ConnectToDevice(int handle) { return GlobalBus().ConnectToDevice(handle); }

int NvUSB_DisconnectDevice(int handle) { return GlobalBus().DisconnectDevice(handle); }

int NvUSB_ConnectIsAvailable(int handle) { return GlobalBus().ConnectIsAvailable(handle); }

int NvUSB_VenderCmd_GetData(int handle, unsigned char command, void* buffer, unsigned int count) {
  return GlobalBus().VenderCmdGetData(handle, command, buffer, count);
}

int NvUSB_VenderCmd_SetData(int handle, unsigned char command, void* buffer, unsigned int count) {
  return GlobalBus().VenderCmdSetData(handle, command, buffer, count);
}

int NvUSB_MemoryWrite(int handle, unsigned int address, unsigned int count, void* buffer) {
  return GlobalBus().MemoryWrite(handle, address, count, buffer);
}

int NvUSB_MemoryRead(int handle, unsigned int address, unsigned int count, void* buffer) {
  return GlobalBus().MemoryRead(handle, address, count, buffer);
}

unsigned int NvUSB_GetProcAddress(int handle, const char* name) {
  return GlobalBus().GetProcAddress(handle, name);
}

int NvUSB_Call(int handle, unsigned int value, void* buffer, unsigned int length) {
  return GlobalBus().Call(handle, value, buffer, length);
}

unsigned int NvUSB_Cfg_DeviceTimeOutGet(int handle) { return GlobalBus().DeviceTimeOutGet(handle); }

int NvUSB_Cfg_DeviceTimeOutSet(int handle, unsigned int timeout) {
  return GlobalBus().DeviceTimeOutSet(handle, timeout);
}

// A null path is passed as an empty string. The result is 1 when the bus loads the file and 0
// otherwise.
int NvUSBSim_LoadScenario(const char* path) {
  return GlobalBus().LoadFile(path == nullptr ? "" : path) ? 1 : 0;
}

// The C callback is wrapped so the bus can call it with each delay in milliseconds. A null
// callback clears the sleeper. The call always returns 1.
int NvUSBSim_SetDelayServer(NvUSBSim_DelayServer serve) {
  if (serve)
    GlobalBus().SetSleeper([serve](uint32_t ms) { serve(ms); });
  else
    GlobalBus().SetSleeper({});
  return 1;
}

int NvUSBSim_TestSheetLine(unsigned int width, unsigned int bytes_per_pixel, unsigned int lines,
                           unsigned int background_lines, unsigned int dpi, unsigned int sheet,
                           unsigned int side, unsigned int y, void* buffer, unsigned int count) {
  const unsigned int bpp = bytes_per_pixel;
  // Returns 0 unless the format is in range and count is exactly one line: a width of 2550 at 3
  // bytes per pixel needs a count of 7650. The largest line, 0x10000 pixels of 6 bytes, is 393216
  // bytes, so the product cannot overflow.
  if (buffer == nullptr || width == 0 || width > 0x10000 || lines > 0x100000 || dpi == 0 ||
      dpi > 1200 || side > 1 || y >= lines || (bpp != 1 && bpp != 2 && bpp != 3 && bpp != 6) ||
      count != width * bpp)
    return 0;
  sim::PageFormat f;
  f.width = width;
  f.bytesPerPixel = bpp;
  f.lines = lines;
  f.backgroundLines = background_lines;
  f.xRes = f.yRes = dpi;
  // The last format asked for stays drawn: a host reads its lines one after another.
  static std::mutex mutex;
  static std::unique_ptr<sim::TestSheet> drawn;
  std::lock_guard<std::mutex> lock(mutex);
  // A new sheet is drawn only when the cached one does not fit the requested format; otherwise
  // only the sheet number changes.
  if (!drawn || !drawn->Fits(f)) drawn = std::make_unique<sim::TestSheet>(f);
  drawn->SetSheet(sheet);
  // Copies count bytes, the width times bytes per pixel checked above, from the requested side and
  // line.
  std::memcpy(buffer, drawn->Line(side, y), count);
  return 1;
}

}  // extern "C"
