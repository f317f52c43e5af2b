// The conversion of queued pages on Windows: GDI+ encoding, the files, the output libraries
// beside the program, and the one conversion thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace capture::win {

// Runs the conversion of the queue, on its own thread (on this thread on Windows 9x); the
// busy flag is already set.
void StartConversion();
// End of a transfer, after the conversion has finished.
void EndConversionTransfer(uint8_t fileType);
// Class identifier of the GDI+ encoder of this MIME type.
bool GetEncoderClsid(const wchar_t* mimeType, CLSID& clsid);

}  // namespace capture::win
