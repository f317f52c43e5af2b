/* The USB access library's thirteen functions as the simulated library exports them
 * (NvUSBScan.dll / libNvUSBScan.so). Plain C calling convention, undecorated names.
 * Every int result is non-zero on success.
 *
 * Types: device handles int (1..26), vendor command code unsigned char, buffers void*,
 * byte counts, addresses, values and time-outs unsigned int (32 bits on every target),
 * the entry-point name const char*.
 *
 * The eight functions a host needs are EnumAvailableDevice, GetFirstAvailableDevice,
 * ConnectToDevice, ConnectIsAvailable, VenderCmd_GetData, VenderCmd_SetData, MemoryWrite and
 * MemoryRead; GetProcAddress, Call and the two time-out functions are optional (the "partial"
 * build leaves them out, the "broken" build leaves out MemoryRead).
 *
 * NvUSBSim_LoadScenario, NvUSBSim_SetDelayServer and NvUSBSim_TestSheetLine are the simulator's
 * own entries, no part of the access library: every build exports them. */
#ifndef NVUSB_API_H
#define NVUSB_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Called once per attached device during NvUSB_EnumAvailableDevice. */
typedef int (*NvUSB_EnumCallback)(void* context, int handle);

int NvUSB_EnumAvailableDevice(void* context, NvUSB_EnumCallback callback);
int NvUSB_GetFirstAvailableDevice(void);
int NvUSB_ConnectToDevice(int handle);
int NvUSB_DisconnectDevice(int handle);
int NvUSB_ConnectIsAvailable(int handle);
int NvUSB_VenderCmd_GetData(int handle, unsigned char command, void* buffer, unsigned int count);
int NvUSB_VenderCmd_SetData(int handle, unsigned char command, void* buffer, unsigned int count);
int NvUSB_MemoryWrite(int handle, unsigned int address, unsigned int count, void* buffer);
int NvUSB_MemoryRead(int handle, unsigned int address, unsigned int count, void* buffer);
unsigned int NvUSB_GetProcAddress(int handle, const char* name);
int NvUSB_Call(int handle, unsigned int value, void* buffer, unsigned int length);
unsigned int NvUSB_Cfg_DeviceTimeOutGet(int handle);
int NvUSB_Cfg_DeviceTimeOutSet(int handle, unsigned int timeout);

/* Replaces every simulated device by those of the scenario file at path (NULL or "": the
 * default scenario), as if the library had just been loaded with it: hosts must enumerate and
 * connect again. 1 on success; 0 when the file cannot be read or parsed, which leaves no
 * devices and prints the reason to stderr. */
int NvUSBSim_LoadScenario(const char* path);

/* Serves the delays of delay faults from now on: serve(ms) runs on the calling thread after
 * the delayed call, outside the bus lock, in place of the sleep (NULL: sleeping again). A
 * test holds a device answer this way until its other threads got where it wants them. 1. */
typedef void (*NvUSBSim_DelayServer)(unsigned int ms);
int NvUSBSim_SetDelayServer(NvUSBSim_DelayServer serve);

/* Line y of one side (0 front, 1 rear) of a sheet (counted from 0) of the test sheet, as the
 * device sends it for a window of this resolution (dots per inch, both ways) and origin 0: lines
 * of width pixels of bytes_per_pixel bytes (1, 2, 3 or 6), the first background_lines of them
 * the background strip. count must be width * bytes_per_pixel. 1 on success; 0 for a format
 * the device does not draw or a line past lines. */
int NvUSBSim_TestSheetLine(unsigned int width, unsigned int bytes_per_pixel, unsigned int lines,
                           unsigned int background_lines, unsigned int dpi, unsigned int sheet,
                           unsigned int side, unsigned int y, void* buffer, unsigned int count);

#ifdef __cplusplus
}
#endif

#endif /* NVUSB_API_H */
