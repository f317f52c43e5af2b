// The texts of the two information windows, apart from the windows that show them.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "device/model_entry.h"

// "Attached process:%d\nCompileDate:%s %s".
std::string InfoText(int attachedProcesses, const char* buildDate, const char* buildTime);
// One item "n: <display name>(<model name>)" per row up to the first row of kind 0 (at most
// rows rows), then " Total Item = <listed rows>".
std::vector<std::string> SupportedDeviceItems(const ModelEntry* table, size_t rows);
// The items of this driver's model table.
std::vector<std::string> SupportedDeviceItems();
