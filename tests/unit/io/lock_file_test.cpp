// The device lock's file is made when the device is initialised, so a lock that cannot be
// had fails there (2023) instead of as a wait that runs out at the first command.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "io_test_support.h"
#include "platform/process.h"

namespace {

class LockFileTest : public SimScannerTest {};

TEST_F(LockFileTest, InitializeDeviceFailsWith2023WhenTheLockFileCannotBeMade) {
  Start();
  DeviceRecord* records = nullptr;
  uint32_t count = 0;
  ASSERT_TRUE(CAsicIO::GetDeviceList(&records, &count));
  ASSERT_GE(count, 1u);
  DeviceRecord record = records[0];
  FreeDeviceRecords(records);

  // The file of "Global\KQDrv2006ACCESS<letter>" is "Global_KQDrv2006ACCESS<letter>".
  std::string file = record.szLockName;
  file[file.find('\\')] = '_';
  const std::string path = plat::GetEnv("KQDRV_LOCK_DIR") + "/" + file;
  ASSERT_TRUE(io_->TerminateDevice());
  ASSERT_EQ(std::remove(path.c_str()), 0);  // made by the set-up above
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  EXPECT_FALSE(io_->IoObject::InitializeDevice(&record));
  EXPECT_EQ(io_->GetLongStatus(), 2023u);
  rmdir(path.c_str());
  EXPECT_TRUE(io_->IoObject::InitializeDevice(&record));
}

}  // namespace
