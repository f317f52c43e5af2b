/*
 * Pairs each transport's device lister with its creator; the null row ends the table.
 */
#include "device/transport_table.h"

const TransportEntry g_TransportTable[] = {
    {&AsicIoGetDeviceList, &CreateAsicIO},
    {nullptr, nullptr},
};
