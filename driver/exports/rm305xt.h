/* The exported interface of the RM-305XT scanner driver library. Every function returns 1 for
 * success and 0 for failure unless its description says otherwise; a failure leaves a status
 * pair that GetScannerStatus, GetScannerStatusEx and GetLastStatusCode report. Records that
 * cross this interface are packed and in host byte order. */
#ifndef RM305XT_H
#define RM305XT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Driver and scanner lifecycle */
int32_t InitializeDriver(void);
int32_t InitializeScanner(void);
int32_t TerminateDriver(void);
int32_t ResetScanner(void);

/* Device list and selection. A device record as GetDeviceList hands it out: 1024 bytes, the
 * device name text at offset 0 (see the device record layout). */
typedef struct DeviceInfo DeviceInfo;
int32_t SelectDevice(const char* pName);
/* mode 0: the devices found, 1: the supported models. Free the array with DestroyDeviceList. */
int32_t GetDeviceList(DeviceInfo** ppInfos, uint32_t* pCount, int32_t mode);
int32_t DestroyDeviceList(DeviceInfo* pInfos);

/* Status. Only the last parameter of each is used. */
int32_t GetScannerStatus(int32_t reserved1, int32_t reserved2, int32_t reserved3, uint8_t* pStatus);
int32_t GetScannerStatusEx(int32_t reserved1, int32_t reserved2, int32_t reserved3, int32_t* pStatus);
int32_t GetLastStatusCode(int32_t reserved, int32_t* pStatus);

/* Scan parameters of the next job: a packed 69-byte record in host byte order. */
typedef struct ScanParameter ScanParameter;
int32_t SetScanParameter(const ScanParameter* pParam);

/* Non-volatile memory. Records in host byte order. */
typedef struct NVMData NVMData;
typedef struct EdgeData EdgeData;
typedef struct NVMInitData NVMInitData;
typedef struct OVNVMBlock OVNVMBlock;
typedef struct EndorserNVMData EndorserNVMData;
int32_t ReadNVMData(NVMData* pData);
int32_t WriteNVMData(const NVMData* pData);
int32_t TestNVM(void);
int32_t InitializeNVM(const NVMInitData* pData);
int32_t CheckNVMData(const NVMInitData* pData);
int32_t SendEdgeData(const EdgeData* pData, uint8_t scanMethod);
int32_t SetNVRAMValue(const uint8_t* pBuffer, uint32_t bufferSize, uint16_t tag);
int32_t ReadOVNVMData(OVNVMBlock* pBlock);
int32_t WriteOVNVMData(const OVNVMBlock* pBlock);
int32_t ReadEndorserNVMData(EndorserNVMData* pData);

#ifdef __cplusplus
}
#endif

#endif
