// The validation of a host's scan parameter record against the cached INQUIRY data and the
// model's capabilities.
#pragma once
#include "model/scan_parameter.h"

class CScanner;

// The message of the first rule the record breaks, or nullptr when it passes every rule.
// Reads g_InquiryData; never touches the status pair.
const char* FindScanParameterError(const ScanParameter& params, const CScanner& model);
