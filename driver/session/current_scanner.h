// The current scanner: the device list of this process and the transport and model the host
// selected from it. The exports and the job threads reach the device through these.
#pragma once

class CDeviceList;
class IoObject;
class CScanner;

// Device list (owning) and the current transport and model (pointing into one of its nodes).
extern CDeviceList* g_pDeviceList;
extern IoObject* g_pIoObject;
extern CScanner* g_pScanner;
// Device the host selected; empty means the first one.
extern char szTargetDeviceName[256];
// The current scanner's last set-up succeeded; a failed one is run again by SelectDevice.
extern bool g_ScannerSetUp;

// Makes the device named by szTargetDeviceName (or the first) current. False (129 / 2019
// stored) when none is.
bool FindScanner();
