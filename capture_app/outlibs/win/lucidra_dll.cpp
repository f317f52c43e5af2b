// Lucidra.dll: the JPEG encoder the capture application loads from its folder.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lucidra_encode.h"

extern "C" {

// 0 with the encoded file in *out (freed by FreeMemory) and its length; otherwise non-zero,
// *out null and the length 0.
int __cdecl JpegEncoder(const unsigned char* pixels, unsigned char** out, const unsigned char* params,
                        uint32_t* length, uint32_t* /*reserved*/) {
  if (out) *out = nullptr;
  if (length) *length = 0;
  if (!out || !length) return 1;
  std::vector<unsigned char> file;
  int rc = outlibs::LucidraEncode(pixels, params, file);
  if (rc != 0) return rc;
  auto* copy = static_cast<unsigned char*>(std::malloc(file.size()));
  if (!copy) return 4;
  std::memcpy(copy, file.data(), file.size());
  *out = copy;
  *length = static_cast<uint32_t>(file.size());
  return 0;
}

void __cdecl FreeMemory(void* data) { std::free(data); }

void __cdecl TerminateLib() {}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

}  // extern "C"
