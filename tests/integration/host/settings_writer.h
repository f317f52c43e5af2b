// Writes the shared settings key the way an installer would, for tests of what the driver
// reads from it.
#pragma once
#include <cstdint>
#include <string>

void WriteTestSetting(const std::string& name, const std::string& text);
void WriteTestSetting(const std::string& name, uint32_t value);
void ClearTestSettings();
// A folder for the test's files, ending in the platform's separator.
std::string TestFolder();
