// Values the driver keeps for the host and for the job under the general-operation tags
// 0x4001-0x400C. Process-wide, zero at load.
#pragma once
#include <cstdint>

#include "core/driver_state.h"

constexpr uint16_t kFirstHeldTag = 0x4001;
constexpr uint16_t kLastStoredTag = 0x400B;  // the last one with a fixed store
constexpr uint16_t kEndorserPageSettingsTag = 0x400C;

// One fixed store: its bytes and how many of them are set.
struct HeldValue {
  uint8_t bytes[256];
  uint32_t size;
  uint32_t capacity;
};

// Tags 0x4001..0x400B: the two JPEG quantisation tables of the last compressed page (64 bytes
// each), four pairs of a 16-byte length table and 256 bytes of data, the MICR enable byte.
HeldValue& HeldValueFor(uint16_t tag);
// The page reader keeps the tables of a page's compression information here.
void StoreJpegTables(const uint8_t* luminance, const uint8_t* chrominance);
// Tag 0x400B: the I/O thread asks for MICR data on imprinter pages only when this is set.
bool MicrRequested();
// Tag 0x400C: the endorser page setting parameters as the host sent them; freed by
// TerminateDriver.
extern OwnedBuffer<uint32_t> g_EndorserPageSettings;
void FreeHeldValues();
