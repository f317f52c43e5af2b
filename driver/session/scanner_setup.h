// Set-up that runs whenever a scanner becomes the current one.
#pragma once
#include "core/nvm_data.h"

class IoObject;

// Inquiry, option status, non-volatile memory, endorser and concern areas of the current
// scanner, under its device lock. On false the last status pair is stored.
bool ConfigureSelectedScanner();

// Frees the background raster a job read (nothing when none was read).
void ReleaseBackgroundRaster();

// READ of the non-volatile memory record (host order afterwards), each field traced. Takes no
// device lock itself.
bool ReadNVMDataInternal(IoObject& io, NVMData* nvm);
