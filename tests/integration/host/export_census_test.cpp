// The census of the driver's interface: the built library, loaded by its name, exports every
// function of the interface by its plain name. The list is written out here, apart from the
// build's export list, so that a name lost from that list is found.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

const char* const kDriverAndDevices[] = {
    "InitializeDriver", "InitializeScanner", "TerminateDriver", "ResetScanner",
    "GetScannerStatus", "GetScannerStatusEx", "GetLastStatusCode", "SelectDevice",
    "GetDeviceList", "DestroyDeviceList", "SetScanParameter", "SetBatchScanParameter",
    "GetLogicalScannerAbility", "GetScannerAbility", "GetLogicalScannerAbilityEx",
    "GetScannerAbilityEx",
};
const char* const kNvm[] = {
    "ReadNVMData", "WriteNVMData", "TestNVM", "InitializeNVM", "CheckNVMData", "SendEdgeData",
    "SetNVRAMValue", "ReadOVNVMData", "WriteOVNVMData", "ReadEndorserNVMData",
};
const char* const kDevice[] = {
    "GetRawDataInfo", "ReadCaliFormat", "ReadPRNURaw", "DetectFirmwareStatus",
    "ReadAsicRegister", "WriteAsicRegister", "DoPaperFeed", "LeadingSideEdge",
    "SetConvolution", "SetLCD_String", "SaveFirmDebug", "SendOpticalUnitControl",
    "SendAsicRegister", "DetectOtherAccessories", "GetLCD_String", "EraseIRBaseValue",
    "ReadUltraSonicRawData", "SetLEDNumber", "ReadLEDNumber", "InitializeScanProfileList",
    "ReadScanProfileListInfo", "ReadScanProfileList", "WriteScanProfileList",
    "WriteNetworkValue", "ReadNetworkValue", "DownLoadFirmware", "WriteFlashRAMData",
};
const char* const kMaintenance[] = {
    "SetPowerSaveTime", "SetPowerSavingTime", "SendPowerOffTime", "LampOn", "LampOff",
    "LampDim", "GetLightStatus", "SendDateTime", "ScanToTestCommand", "ReadScanToTestData",
    "ReadLearningStatus", "SendLearningStatus", "IsCalibrationDataFileExist", "InitialButton",
    "ReadPushButton", "CheckPushButton", "ResetPushButton", "FlatbedTransLightSwitch",
    "SendRawDataControl", "SendControlRawData", "ShadingCalibration", "ReadFlashRAMInfo",
    "ReadFlashRAMData", "ReadRawData", "ResetCalibrationData", "DoCalibrationData",
};
const char* const kGeneralOperation[] = {"GeneralOperation"};
const char* const kInformationWindows[] = {"ShowInfo", "ShowSupportDevices"};
// Job and page control, reading, and the scan-time settings: one family, built together.
const char* const kJobAndReading[] = {
    "StartScanJob", "StartScan", "StopScan", "DoCancel", "EndScanJob", "GetADFStatus",
    "GetImprinterStatus", "ReadScanEx2", "ReadScanEx", "ReadScan", "GetMicrData",
    "GetEOPStatus", "GetBackgroundRaster", "SetGammaTable", "SetGamma16BitTable",
    "SetSpeedMode", "SwitchStrip", "TuneScanLength", "Send2DConvolutionFilter",
    "SendUltraSonicConcernArea", "SetImprinterParameter", "ResetIntelligentMultiFeedData",
    "ManageIntelligentMultiFeedData", "SaveIntelligentMultiFeedState",
};

static_assert(std::size(kDriverAndDevices) + std::size(kNvm) + std::size(kDevice) +
                      std::size(kMaintenance) + std::size(kGeneralOperation) +
                      std::size(kInformationWindows) +
                      std::size(kJobAndReading) ==
                  106,
              "the interface has 106 functions");

class ExportCensus : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
    ASSERT_NE(lib_, nullptr) << "cannot load " << KQ_DRIVER_FILE_NAME;
  }
  template <size_t N>
  std::vector<std::string> Missing(const char* const (&names)[N]) const {
    std::vector<std::string> missing;
    for (const char* n : names)
      if (!lib_->Symbol(n)) missing.push_back(n);
    return missing;
  }
  std::unique_ptr<plat::DynamicLibrary> lib_;
};

TEST_F(ExportCensus, EveryFamilyIsExported) {
  EXPECT_EQ(Missing(kDriverAndDevices), std::vector<std::string>{});
  EXPECT_EQ(Missing(kJobAndReading), std::vector<std::string>{});
  EXPECT_EQ(Missing(kNvm), std::vector<std::string>{});
  EXPECT_EQ(Missing(kDevice), std::vector<std::string>{});
  EXPECT_EQ(Missing(kMaintenance), std::vector<std::string>{});
  EXPECT_EQ(Missing(kGeneralOperation), std::vector<std::string>{});
  EXPECT_EQ(Missing(kInformationWindows), std::vector<std::string>{});
}

}  // namespace
