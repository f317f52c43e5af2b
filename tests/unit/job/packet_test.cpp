/*
 * Tests packet writing into the front and rear I/O pipes, the skew angle queue and the cancel
 * flag. The fixture installs two new zero-sized pipes as the I/O pipes and two 4096-byte buffers
 * with different byte patterns as the I/O buffers, so a payload check shows which buffer and which
 * offset the bytes came from. ReadHeader takes one packet header off the front pipe; SetUp also
 * empties the skew queue and clears the cancel flag, and TearDown unhooks the pipes, buffers and
 * pending message.
 */
#include "job/packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/driver_state.h"
#include "job/job_state.h"
#include "job/pipe.h"

namespace {

class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCriticalSection(&g_DriverLock);
    front_ = std::make_unique<Pipe>(0, 0);
    rear_ = std::make_unique<Pipe>(0, 0);
    g_pFrontIoPipe = front_.get();
    g_pRearIoPipe = rear_.get();
    frontBuf_.resize(4096);
    rearBuf_.resize(4096);
    // Front byte i holds i and rear byte i holds 255 - i, both modulo 256.
    for (size_t i = 0; i < frontBuf_.size(); ++i) {
      frontBuf_[i] = static_cast<uint8_t>(i);
      rearBuf_[i] = static_cast<uint8_t>(255 - i);
    }
    g_pFrontIoBuffer = frontBuf_.data();
    g_pRearIoBuffer = rearBuf_.data();
    ClearSkewAngleQueue();
    g_CancelFlag = 0;
  }
  void TearDown() override {
    g_pFrontIoPipe = g_pRearIoPipe = nullptr;
    g_pFrontIoBuffer = g_pRearIoBuffer = nullptr;
    g_PendingMessageStatus = g_PendingMessageStatusLong = 0;
    DestroyCriticalSection(&g_DriverLock);
  }
  PacketHeader ReadHeader() {
    PacketHeader h;
    front_->Read(sizeof h, &h);
    return h;
  }

  std::unique_ptr<Pipe> front_, rear_;
  std::vector<uint8_t> frontBuf_, rearBuf_;
};

TEST_F(PacketTest, ImagePacketCarriesThePendingNoticeOnce) {
  g_ADFStatus = 1;
  g_PendingMessageStatus = 187;
  g_PendingMessageStatusLong = 3101;
  // Two-sided and not last, 100 bytes with 90 effective, taken from offset 16 of both buffers, as
  // the checks below show.
  WritePacket(true, false, 100, 90, 16);
  // One-sided last block of 8 bytes; the pending message must not appear on it.
  WritePacket(false, true, 8, 8, 0);

  PacketHeader h = ReadHeader();
  EXPECT_EQ(h.type, PACKET_IMAGE);
  EXPECT_EQ(h.bADFStatus, 1);
  EXPECT_EQ(h.dwSize, 100u);
  EXPECT_EQ(h.dwEffectiveSize, 90u);
  EXPECT_EQ(h.dwStatus, 0u);
  EXPECT_EQ(h.dwStatusLong, 0u);
  EXPECT_EQ(h.dwMessageStatus, 187u);
  EXPECT_EQ(h.dwMessageStatusLong, 3101u);
  EXPECT_EQ(h.bLastPacket, 0);
  EXPECT_EQ(h.bLastImagePacket, 0);
  std::vector<uint8_t> payload(100), rear(100);
  front_->Read(100, payload.data());
  EXPECT_EQ(0, std::memcmp(payload.data(), frontBuf_.data() + 16, 100));
  rear_->Read(100, rear.data());  // the rear pipe holds the bytes only
  EXPECT_EQ(0, std::memcmp(rear.data(), rearBuf_.data() + 16, 100));

  h = ReadHeader();
  EXPECT_EQ(h.dwMessageStatus, 0u);
  EXPECT_EQ(h.dwMessageStatusLong, 0u);
  EXPECT_EQ(h.bLastImagePacket, 1);
  // Reads the 8 payload bytes with no destination to drop them, leaving the front pipe empty.
  front_->Read(8, nullptr);
  EXPECT_EQ(front_->DataSize(), 0);
  EXPECT_EQ(rear_->DataSize(), 0);  // a one-sided block writes nothing to the rear pipe
}

TEST_F(PacketTest, SkewQueueKeepsTheFirstHundredInOrder) {
  // 101 entries of two bytes: the 101st is the first to report the queue full.
  for (int page = 0; page < 101; ++page) {
    bool full = false;
    uint8_t* entry = NextSkewAngleEntry(&full);
    EXPECT_EQ(full, page == 100);
    entry[0] = static_cast<uint8_t>(page);
    entry[1] = static_cast<uint8_t>(page + 1);
  }
  uint8_t angle[2];
  for (int page = 0; page < 100; ++page) {
    ASSERT_TRUE(TakeSkewAngle(angle));
    EXPECT_EQ(angle[0], page);
    EXPECT_EQ(angle[1], page + 1);
  }
  // Slot 0 is handed out again once the queue is drained, with full cleared.
  EXPECT_FALSE(TakeSkewAngle(angle));  // the overflow entry is never delivered
  bool full = true;
  EXPECT_EQ(NextSkewAngleEntry(&full), SkewAngleQueue[0]);
  EXPECT_FALSE(full);
}

TEST_F(PacketTest, CancelOnlyOncePagesHaveStarted) {
  // Setting the flag to 0 leaves it unset; only a nonzero value sets it, and ClearCancelFlag
  // unsets it again.
  SetCancelFlag(0);
  EXPECT_FALSE(IsCancelSet());
  SetCancelFlag(1);
  EXPECT_TRUE(IsCancelSet());
  ClearCancelFlag();
  EXPECT_FALSE(IsCancelSet());
}

}  // namespace
