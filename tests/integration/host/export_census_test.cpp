// The census of the driver's interface: the built library, loaded by its name, exports every
// function of the interface by its plain name.
#include "export_census.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace {

// Turns each name into its string literal plus a comma. The trailing comma after the last name is
// legal in a braced initializer.
#define KQ_NAME(n) #n,
// One array per family, so a failing expectation shows which family lost a name.
const char* const kDriverAndDevices[] = {KQ_DRIVER_AND_DEVICES(KQ_NAME)};
const char* const kNvm[] = {KQ_NVM(KQ_NAME)};
const char* const kDevice[] = {KQ_DEVICE(KQ_NAME)};
const char* const kMaintenance[] = {KQ_MAINTENANCE(KQ_NAME)};
const char* const kGeneralOperation[] = {KQ_GENERAL_OPERATION(KQ_NAME)};
const char* const kInformationWindows[] = {KQ_INFORMATION_WINDOWS(KQ_NAME)};
const char* const kJobAndReading[] = {KQ_JOB_AND_READING(KQ_NAME)};
#undef KQ_NAME

// The census is fixed at compile time. Adding or removing a name in any family means changing 106
// here too, so a name dropped from a list by accident fails the build.
static_assert(std::size(kDriverAndDevices) + std::size(kNvm) + std::size(kDevice) +
                      std::size(kMaintenance) + std::size(kGeneralOperation) +
                      std::size(kInformationWindows) +
                      std::size(kJobAndReading) ==
                  106,
              "the interface has 106 functions");

class ExportCensus : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes gtest skip the test body, so Missing never runs with a null
  // library.
  void SetUp() override {
    lib_ = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
    ASSERT_NE(lib_, nullptr) << "cannot load " << KQ_DRIVER_FILE_NAME;
  }
  // Taking the array by reference keeps its length N. The result lists, in array order, each name
  // whose symbol lookup comes back null, and it is empty when all names resolve.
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
  // Comparing with an empty vector makes a failure print the missing names themselves.
  EXPECT_EQ(Missing(kDriverAndDevices), std::vector<std::string>{});
  EXPECT_EQ(Missing(kJobAndReading), std::vector<std::string>{});
  EXPECT_EQ(Missing(kNvm), std::vector<std::string>{});
  EXPECT_EQ(Missing(kDevice), std::vector<std::string>{});
  EXPECT_EQ(Missing(kMaintenance), std::vector<std::string>{});
  EXPECT_EQ(Missing(kGeneralOperation), std::vector<std::string>{});
  EXPECT_EQ(Missing(kInformationWindows), std::vector<std::string>{});
}

}  // namespace
