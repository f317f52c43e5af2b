/* The exported interface of the RM-305XT scanner driver library. Every function returns 1 for
 * success and 0 for failure unless its description says otherwise; a failure leaves a status
 * pair that GetScannerStatus, GetScannerStatusEx and GetLastStatusCode report. Records that
 * cross this interface are packed, in host byte order, and plain C. */
#ifndef RM305XT_H
#define RM305XT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Host records ---- */

#pragma pack(push, 1)

/* Bytes 512..639 of a device record, by kind. USB: vendor and product id. Dual USB: also the
 * second pair. TCP/IP: the IPv4 octets in order (first octet at the lowest byte) and the port.
 * Text kinds: the first text (8 bytes, not terminated when all 8 are used) and the second. */
typedef union DeviceIds {
  struct {
    uint16_t wVendorId;
    uint16_t wProductId;
    uint16_t wVendorId2;
    uint16_t wProductId2;
  } usb;
  struct {
    uint8_t abyAddress[4];
    uint16_t wPort;
  } tcp;
  struct {
    char szFirst[8];
    char szSecond[120];
  } text;
  uint8_t raw[128];
} DeviceIds;

/* A device as GetDeviceList hands it out (1024 bytes). kind: 1 USB, 2 SCSI, 3 FireWire,
 * 0x101 dual USB, 0x201 TCP/IP, 0xF01 virtual. Every text is zero-terminated. */
typedef struct DeviceInfo {
  char szName[256];    /* the device name, for SelectDevice */
  char szVendor[64];
  char szProduct[64];
  char szSerial[128];
  DeviceIds id;
  int32_t kind;
  uint8_t byScanMethods;
  uint8_t reserved[379];
} DeviceInfo;

#pragma pack(pop)

/* ---- Driver and scanner lifecycle ---- */
int32_t InitializeDriver(void);
int32_t InitializeScanner(void);
int32_t TerminateDriver(void);
int32_t ResetScanner(void);

/* ---- Device list and selection ---- */
int32_t SelectDevice(const char* pName);
/* mode 0: the devices found, 1: the supported models. Free the array with DestroyDeviceList. */
int32_t GetDeviceList(DeviceInfo** ppInfos, uint32_t* pCount, int32_t mode);
int32_t DestroyDeviceList(DeviceInfo* pInfos);

/* ---- Status. Only the last parameter of each is used. ---- */
int32_t GetScannerStatus(intptr_t reserved1, intptr_t reserved2, intptr_t reserved3,
                         uint8_t* pStatus);
int32_t GetScannerStatusEx(intptr_t reserved1, intptr_t reserved2, intptr_t reserved3,
                           int32_t* pStatus);
int32_t GetLastStatusCode(intptr_t reserved, int32_t* pStatus);

#ifdef __cplusplus
}
#endif

#endif
