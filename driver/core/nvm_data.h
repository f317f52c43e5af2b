// The non-volatile memory records (declared in the public header): their wire form, where
// multi-byte fields are big-endian, and their trace.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rm305xt/rm305xt.h"

// Wire bytes (big-endian multi-byte fields) to the host record and back.
void NVMDataFromWire(const uint8_t wire[128], NVMData* out);
void NVMDataToWire(const NVMData& in, uint8_t wire[128]);
void OVNVMBlockFromWire(const uint8_t wire[160], OVNVMBlock* out);
void OVNVMBlockToWire(const OVNVMBlock& in, uint8_t wire[160]);
void EndorserNVMDataFromWire(const uint8_t wire[128], EndorserNVMData* out);

// The byte sum of bytes 0-158 modulo 256 (the same in either byte order).
uint8_t OVNVMChecksum(const OVNVMBlock& block);

// One trace line per field, "<prefix><field> = <value>", in the order the NVM reads log them.
void LogNVMData(const char* prefix, const NVMData& nvm, bool withScanSpeed);
