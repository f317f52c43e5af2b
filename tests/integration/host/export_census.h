// The driver's interface by family, written out here apart from the build's export list so
// that a name lost from that list is found. Each family is a list macro: X(name) per export.
#pragma once

// Each family macro expands to X(name) once per function with no separator between the calls. The
// X a caller passes must add its own comma or semicolon. Every name here is also expanded through
// KQ_EVERY_EXPORT into decltype(&::name) in the lifetime test. So a name that the driver's header
// does not declare stops that test from compiling. This family has 16 names.
#define KQ_DRIVER_AND_DEVICES(X)                                                   \
  X(InitializeDriver)                                                              \
  X(InitializeScanner)                                                             \
  X(TerminateDriver) X(ResetScanner) X(GetScannerStatus) X(GetScannerStatusEx)     \
      X(GetLastStatusCode) X(SelectDevice) X(GetDeviceList) X(DestroyDeviceList)   \
          X(SetScanParameter) X(SetBatchScanParameter) X(GetLogicalScannerAbility) \
              X(GetScannerAbility) X(GetLogicalScannerAbilityEx) X(GetScannerAbilityEx)

// Ten names that read, write, test or set the scanner's stored data.
#define KQ_NVM(X)                                                                               \
  X(ReadNVMData)                                                                                \
  X(WriteNVMData)                                                                               \
  X(TestNVM) X(InitializeNVM) X(CheckNVMData) X(SendEdgeData) X(SetNVRAMValue) X(ReadOVNVMData) \
      X(WriteOVNVMData) X(ReadEndorserNVMData)

// Twenty-seven names.
#define KQ_DEVICE(X)                                                                               \
  X(GetRawDataInfo)                                                                                \
  X(ReadCaliFormat)                                                                                \
  X(ReadPRNURaw) X(DetectFirmwareStatus) X(ReadAsicRegister) X(WriteAsicRegister) X(DoPaperFeed)   \
      X(LeadingSideEdge) X(SetConvolution) X(SetLCD_String) X(SaveFirmDebug)                       \
          X(SendOpticalUnitControl) X(SendAsicRegister) X(DetectOtherAccessories) X(GetLCD_String) \
              X(EraseIRBaseValue) X(ReadUltraSonicRawData) X(SetLEDNumber) X(ReadLEDNumber)        \
                  X(InitializeScanProfileList) X(ReadScanProfileListInfo) X(ReadScanProfileList)   \
                      X(WriteScanProfileList) X(WriteNetworkValue) X(ReadNetworkValue)             \
                          X(DownLoadFirmware) X(WriteFlashRAMData)

// Twenty-six names, covering power, lamps, buttons, calibration and raw data.
#define KQ_MAINTENANCE(X)                                                                     \
  X(SetPowerSaveTime)                                                                         \
  X(SetPowerSavingTime)                                                                       \
  X(SendPowerOffTime) X(LampOn) X(LampOff) X(LampDim) X(GetLightStatus) X(SendDateTime)       \
      X(ScanToTestCommand) X(ReadScanToTestData) X(ReadLearningStatus) X(SendLearningStatus)  \
          X(IsCalibrationDataFileExist) X(InitialButton) X(ReadPushButton) X(CheckPushButton) \
              X(ResetPushButton) X(FlatbedTransLightSwitch) X(SendRawDataControl)             \
                  X(SendControlRawData) X(ShadingCalibration) X(ReadFlashRAMInfo)             \
                      X(ReadFlashRAMData) X(ReadRawData) X(ResetCalibrationData)              \
                          X(DoCalibrationData)

// A family of one name. The lifetime test calls this export once for each tag read and written,
// not only with zeros.
#define KQ_GENERAL_OPERATION(X) X(GeneralOperation)

// Two names. On Windows the lifetime test skips them because they open windows.
#define KQ_INFORMATION_WINDOWS(X) X(ShowInfo) X(ShowSupportDevices)

// Job and page control, reading, and the scan-time settings: one family, built together.
#define KQ_JOB_AND_READING(X)                                                                     \
  X(StartScanJob)                                                                                 \
  X(StartScan)                                                                                    \
  X(StopScan) X(DoCancel) X(EndScanJob) X(GetADFStatus) X(GetImprinterStatus) X(ReadScanEx2)      \
      X(ReadScanEx) X(ReadScan) X(GetMicrData) X(GetEOPStatus) X(GetBackgroundRaster)             \
          X(SetGammaTable) X(SetGamma16BitTable) X(SetSpeedMode) X(SwitchStrip) X(TuneScanLength) \
              X(Send2DConvolutionFilter) X(SendUltraSonicConcernArea) X(SetImprinterParameter)    \
                  X(ResetIntelligentMultiFeedData) X(ManageIntelligentMultiFeedData)              \
                      X(SaveIntelligentMultiFeedState)

// All seven families in one fixed order, 16+10+27+26+1+2+24 = 106 names. The lifetime test builds
// its zero-argument rows in this order. Its stable partition keeps this order among the calls that
// do not change the phase.
#define KQ_EVERY_EXPORT(X)                                                         \
  KQ_DRIVER_AND_DEVICES(X)                                                         \
  KQ_NVM(X)                                                                        \
  KQ_DEVICE(X) KQ_MAINTENANCE(X) KQ_GENERAL_OPERATION(X) KQ_INFORMATION_WINDOWS(X) \
      KQ_JOB_AND_READING(X)
