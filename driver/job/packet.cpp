/*
 * Builds and parses the packets of a job's pipes: WritePacket sends one image block from the
 * shared block buffers along with the pending notice, and ReadMicrPayload takes a MICR payload of
 * any size.
 */
#include "job/packet.h"

#include <cstring>

#include "core/log.h"
#include "job/job_state.h"
#include "job/pipe.h"

PacketHeader MakePacketHeader(PacketType type) {
  PacketHeader h;
  // Zeroing the whole header also clears the reserved bytes and every status field left unset.
  std::memset(&h, 0, sizeof h);
  h.type = type;
  return h;
}

void WritePacket(bool twoSided, bool lastImage, uint32_t size, uint32_t effectiveSize,
                 uint32_t offset) {
  PacketHeader h = MakePacketHeader(PACKET_IMAGE);
  h.bADFStatus = g_ADFStatus;
  h.dwSize = size;
  h.dwEffectiveSize = effectiveSize;
  h.dwMessageStatus = g_PendingMessageStatus;
  h.dwMessageStatusLong = g_PendingMessageStatusLong;
  h.bLastImagePacket = lastImage ? 1 : 0;
  // Cleared at once so the notice rides on this packet only.
  g_PendingMessageStatus = g_PendingMessageStatusLong = 0;

  const uint8_t* front = g_pFrontIoBuffer + offset;
  g_pFrontIoPipe->Write(sizeof h, &h);
  g_pFrontIoPipe->Write(size, front);
  // The rear pipe gets the same byte range with no header.
  const uint8_t* rear = twoSided ? g_pRearIoBuffer + offset : nullptr;
  if (rear) g_pRearIoPipe->Write(size, rear);
  if (LogLevel() >= 3) {
    AppendSaveFile(g_FrontRawDumpName, front, size);
    if (rear) AppendSaveFile(g_RearRawDumpName, rear, size);
  }
}

void ReadMicrPayload(Pipe* pipe, uint32_t size, uint8_t dest[kPacketMicrSize]) {
  const uint32_t kept = size < kPacketMicrSize ? size : kPacketMicrSize;
  // dest changes only once the whole payload is in: GetMicrData of another thread may answer
  // while the read waits for the rest.
  uint8_t record[kPacketMicrSize] = {};
  pipe->Read(kept, record);
  // Bytes beyond 96 are read and dropped so the next read starts at the next header.
  if (size > kept) pipe->Read(size - kept, nullptr);
  std::memcpy(dest, record, kPacketMicrSize);
}
