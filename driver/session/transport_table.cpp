#include "session/transport_table.h"

#include "io/asic_io.h"

const TransportEntry g_TransportTable[] = {
    {&AsicIoGetDeviceList, &CreateAsicIO},
    {nullptr, nullptr},
};
