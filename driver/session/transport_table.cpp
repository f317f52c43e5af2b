#include "session/transport_table.h"

#include "io/asic_io.h"
#include "io/socket_io.h"
#include "session/current_scanner.h"

namespace {

// The network transport lists only the device the host selected by name.
bool SocketIoGetDeviceList(DeviceFilter, DeviceRecord** records, uint32_t* count) {
  return CSocketIO::GetDeviceList(szTargetDeviceName, records, count);
}

}  // namespace

const TransportEntry g_TransportTable[] = {
    {&AsicIoGetDeviceList, &CreateAsicIO},
    {&SocketIoGetDeviceList, &CreateSocketIO},
    {nullptr, nullptr},
};
