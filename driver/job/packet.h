// What travels through a job's pipes: a 36-byte header followed by the payload its type
// announces. Only the front pipe of a pair carries headers; the rear pipe carries the rear
// image bytes alone, in the order of the front pipe's image packets.
#pragma once
#include <cstddef>
#include <cstdint>

enum PacketType : uint32_t {
  PACKET_IMAGE = 0,
  PACKET_END_OF_PAGE = 1,
  PACKET_RELEASE_UNIT = 2,
  PACKET_INFO = 4,
  PACKET_MICR = 5,
};

#pragma pack(push, 1)
struct PacketHeader {
  uint32_t type;
  uint8_t bADFStatus;
  uint8_t reserved1[3];
  uint32_t dwSize;
  uint32_t dwEffectiveSize;
  uint32_t dwStatus;
  uint32_t dwStatusLong;
  uint32_t dwMessageStatus;
  uint32_t dwMessageStatusLong;
  uint8_t bLastPacket;
  uint8_t bLastImagePacket;
  uint8_t reserved2[2];
};
#pragma pack(pop)

static_assert(sizeof(PacketHeader) == 36);
static_assert(offsetof(PacketHeader, type) == 0);
static_assert(offsetof(PacketHeader, bADFStatus) == 4);
static_assert(offsetof(PacketHeader, dwSize) == 8);
static_assert(offsetof(PacketHeader, dwEffectiveSize) == 12);
static_assert(offsetof(PacketHeader, dwStatus) == 16);
static_assert(offsetof(PacketHeader, dwStatusLong) == 20);
static_assert(offsetof(PacketHeader, dwMessageStatus) == 24);
static_assert(offsetof(PacketHeader, dwMessageStatusLong) == 28);
static_assert(offsetof(PacketHeader, bLastPacket) == 32);
static_assert(offsetof(PacketHeader, bLastImagePacket) == 33);

// Payload sizes: the page's compression information (three sense values, the luminance and
// chrominance tables) and the MICR result (16-byte header, 80 bytes of data).
constexpr uint32_t kPacketInfoSize = 140;
constexpr uint32_t kPacketMicrSize = 96;
constexpr uint32_t kMicrHeaderSize = 16;

class Pipe;

// A header of the given type with every other field 0.
PacketHeader MakePacketHeader(PacketType type);

// Writes one image block of the job's block buffers: a header carrying the ADF status byte
// and the pending message pair (cleared, so a notice goes out once) to the front I/O pipe with
// size bytes of the front buffer from offset; for two sides the same bytes of the rear buffer
// to the rear I/O pipe. At trace level 3 and above the bytes go to the raw dump files too.
void WritePacket(bool twoSided, bool lastImage, uint32_t size, uint32_t effectiveSize,
                 uint32_t offset);

// Takes a MICR packet's dwSize payload bytes from the pipe: the first 96 into dest (what is
// missing stays zero), the rest dropped.
void ReadMicrPayload(Pipe* pipe, uint32_t size, uint8_t dest[kPacketMicrSize]);
