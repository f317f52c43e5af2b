// The scanner set-up against a transport that answers from memory: what one scanner left in
// the process-wide records must not feed the next set-up.
#include "session/scanner_setup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/driver_state.h"
#include "io/io_object.h"
#include "model/scanner.h"
#include "session/current_scanner.h"

namespace {

// INQUIRY answers inquiryLength bytes of 0x11 (its additional length byte says so); every READ
// answers zeros. The device lock is taken as granted.
class MemoryTransport : public IoObject {
 public:
  uint32_t inquiryLength = 36;
  int nvmReads = 0;

  bool IoLockStart(IoLockHold* hold) override {
    hold->value = 0;
    return true;
  }
  bool DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t) override {
    auto* bytes = static_cast<uint8_t*>(data);
    if (block[0] == scsi::kInquiry) {
      std::memset(bytes, 0x11, inLen);
      if (inLen >= 5) bytes[4] = static_cast<uint8_t>(inquiryLength - 5);
    } else if (inLen > 0) {
      std::memset(bytes, 0, inLen);
      if (block[0] == scsi::kRead10 && block[2] == scsi::kTypeNvm) ++nvmReads;
    }
    return true;
  }
  bool DoImage(const uint8_t*, void*, uint32_t, uint32_t, uint32_t* received) override {
    *received = 0;
    return false;
  }
  bool GetButtonStatus(ButtonStatus*) override { return false; }
};

class ScannerSetUpRecords : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeConcernAreas();
    g_pIoObject = nullptr;
    g_pScanner = nullptr;
  }
  bool Configure(MemoryTransport& io, CScanner& model) {
    g_pIoObject = &io;
    g_pScanner = &model;
    return ConfigureSelectedScanner();
  }
};

TEST_F(ScannerSetUpRecords, AShortInquiryLeavesNoByteOfTheScannerBefore) {
  // What a previous scanner left: concern areas with a table, every other byte set.
  std::memset(g_InquiryData, 0xFF, sizeof g_InquiryData);
  MemoryTransport io;
  CScanner model(nullptr);
  ASSERT_TRUE(Configure(io, model));
  for (size_t i = 0; i < io.inquiryLength; ++i)
    ASSERT_EQ(g_InquiryData[i], i == 4 ? io.inquiryLength - 5 : 0x11) << i;
  for (size_t i = io.inquiryLength; i < sizeof g_InquiryData; ++i)
    ASSERT_EQ(g_InquiryData[i], 0) << i;
  EXPECT_EQ(g_ConcernAreaCount, 0);
  EXPECT_EQ(g_ConcernAreaTable, nullptr);
}

TEST_F(ScannerSetUpRecords, TheNvmRecordIsClearedWhenTheModelReadsNone) {
  const struct {
    const char* what;
    uint32_t capability;
    int nvmReads;
  } cases[] = {
      {"capability 64: no NVM read", 64, 0},
      {"capability 40: no NVM read", 40, 0},
      {"neither: the NVM is read", 0, 1},
  };
  for (const auto& c : cases) {
    std::memset(&g_NVMData, 0xA5, sizeof g_NVMData);
    MemoryTransport io;
    const uint32_t capabilities[] = {c.capability, 0};
    CScanner model(capabilities);
    ASSERT_TRUE(Configure(io, model)) << c.what;
    EXPECT_EQ(io.nvmReads, c.nvmReads) << c.what;
    const auto* nvm = reinterpret_cast<const uint8_t*>(&g_NVMData);
    for (size_t i = 0; i < sizeof g_NVMData; ++i) ASSERT_EQ(nvm[i], 0) << c.what << " byte " << i;
  }
}

}  // namespace
