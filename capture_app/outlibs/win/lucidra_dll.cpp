// Lucidra.dll: the JPEG encoder the capture application loads from its folder.
#include <windows.h>

#include <cstdint>
#include <cstdlib>

#include "lucidra_encode.h"

extern "C" {

// 0 with the encoded file in *out (freed by FreeMemory) and its length; otherwise non-zero,
// *out null and the length 0.
int __cdecl JpegEncoder(const unsigned char* pixels, unsigned char** out, const unsigned char* params,
                        uint32_t* length, uint32_t* /*reserved*/) {
  return outlibs::LucidraJpegEncoder(pixels, out, params, length);
}

// Neither raises anything.
void __cdecl FreeMemory(void* data) { std::free(data); }

void __cdecl TerminateLib() {}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
