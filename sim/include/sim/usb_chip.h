// The USB chip's side of the wire: USB ids, handles, the vendor command codes and the records
// the chip frames the command target's phases with. Kept apart from the command set so that
// another front end can carry the same commands without the chip's framing.
#pragma once
#include <cstdint>

namespace sim {

inline constexpr uint16_t kVendorId = 0x3A53;
inline constexpr uint16_t kProductId = 0x0305;

// The access library hands out handles 1..26.
inline constexpr int kMaxHandle = 26;

// Vendor command codes of the chip.
enum VendorCode : uint8_t {
  kCodeCommand = 0,    // SetData: command block + data-out; GetData: data-in
  kCodeStatus = 1,     // GetData: 4-byte status word, host order
  kCodeImageInfo = 2,  // GetData: 24-byte image-ready record, host order
  kCodeVendorId = 3,   // GetData: 2 bytes, big-endian
  kCodeProductId = 4,  // GetData: 2 bytes, big-endian
  // Firmware download. GetData 3 and 4 of 16 bytes are its status records, not the ids.
  kFwBusy = 3,     // GetData: busy while byte 8 is non-zero
  kFwAddress = 4,  // SetData: big-endian chip address of the next chunk; GetData: completion
  kFwChunk = 5,    // SetData: the chunk; GetData: a status record
  kFwEnd = 6,      // SetData: 00 00 00 01 ends the download; GetData: a status record
};
inline constexpr uint32_t kFwRecordSize = 16;
inline constexpr uint32_t kFwRecordByte = 8;

inline constexpr uint32_t kStatusSize = 4;
inline constexpr uint32_t kImageInfoSize = 24;
inline constexpr uint32_t kIdSize = 2;

// Offsets inside the image-ready record (u32 each).
inline constexpr uint32_t kInfoStatus = 0;
inline constexpr uint32_t kInfoA = 12;
inline constexpr uint32_t kInfoB = 16;
inline constexpr uint32_t kInfoAddr = 20;

// Status field of the image-ready record.
enum ImageStatus : uint32_t {
  kImageNotReady = 0,
  kImageReady = 1,
  kImageAborted = 2,
  kImageEndOfPage = 3,
};

// Chip memory address at which a ready image block is placed.
inline constexpr uint32_t kImageAddress = 0x00400000;

}  // namespace sim
