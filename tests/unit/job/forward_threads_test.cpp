// The de-multiplexing loop over scripted pipes: units to both sides, the last block of kinds 2
// and 3, exchanged sides, forwarded packets and the page counts.
#include "job/forward_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "core/driver_state.h"
#include "image/image_process.h"
#include "job/job.h"
#include "job/job_state.h"
#include "job/packet.h"
#include "job/pipe.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DeMuxTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!g_DriverLock.IsInitialized()) InitCriticalSection(&g_DriverLock);
    for (auto& p : pipes_) p = std::make_unique<Pipe>(1 << 16, 1 << 20);
  }
  void TearDown() override {
    for (auto& p : pipes_) p->Destroy();
  }
  Pipe* in() { return pipes_[0].get(); }
  Pipe* front() { return pipes_[1].get(); }
  Pipe* rear() { return pipes_[2].get(); }

  // effective: the image bytes of the block (a page's last block may be longer).
  void Image(const Bytes& data, bool last, uint32_t effective = 0) {
    PacketHeader h = MakePacketHeader(PACKET_IMAGE);
    h.dwSize = static_cast<uint32_t>(data.size());
    h.dwEffectiveSize = effective ? effective : h.dwSize;
    h.bLastImagePacket = last ? 1 : 0;
    in()->Write(sizeof h, &h);
    in()->Write(h.dwSize, data.data());
  }
  void Plain(PacketType type, bool lastPacket = false) {
    PacketHeader h = MakePacketHeader(type);
    h.bLastPacket = lastPacket ? 1 : 0;
    in()->Write(sizeof h, &h);
  }
  void Run(uint32_t unit, uint32_t kind, bool exchanged) {
    DeMuxLayout layout;
    layout.unit = unit;
    layout.kind = kind;
    layout.exchanged = exchanged;
    Plain(PACKET_RELEASE_UNIT, true);
    uint8_t scratch[256];
    RunDeMultiplexer({in(), front(), rear()}, layout, scratch, sizeof scratch);
  }
  // The image bytes that reached a side, headers skipped on the front.
  Bytes FrontImage() {
    Bytes out;
    while (front()->DataSize() > 0) {
      PacketHeader h;
      front()->Read(sizeof h, &h);
      Bytes b(h.dwSize);
      if (h.dwSize) front()->Read(h.dwSize, b.data());
      if (h.type == PACKET_IMAGE) out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  Bytes RearImage() {
    Bytes b(static_cast<size_t>(rear()->DataSize()));
    if (!b.empty()) rear()->Read(static_cast<uint32_t>(b.size()), b.data());
    return b;
  }

  std::unique_ptr<Pipe> pipes_[3];
};

TEST_F(DeMuxTest, UnitsAlternateBetweenTheSides) {
  Image({1, 1, 2, 2, 3, 3, 4, 4}, false);
  Run(2, 1, false);
  EXPECT_EQ(FrontImage(), (Bytes{1, 1, 3, 3}));
  EXPECT_EQ(RearImage(), (Bytes{2, 2, 4, 4}));
}

TEST_F(DeMuxTest, AShortBlockDoesNotShrinkTheUnitsOfTheBlocksAfterIt) {
  // A carry block of half a unit per side opens the page; the next blocks hold whole units.
  struct Case {
    uint32_t kind;
    bool exchanged;
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " exchanged " << c.exchanged);
    Image({1, 1, 2, 2}, false);
    Image({3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6}, false);
    Image({7, 7, 7, 7, 8, 8, 8, 8}, true);
    Plain(PACKET_END_OF_PAGE);
    Image({9, 9, 9, 9, 10, 10, 10, 10}, true);
    Run(4, c.kind, c.exchanged);
    const Bytes a{1, 1, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7, 9, 9, 9, 9};
    const Bytes b{2, 2, 4, 4, 4, 4, 6, 6, 6, 6, 8, 8, 8, 8, 10, 10, 10, 10};
    EXPECT_EQ(FrontImage(), c.exchanged ? b : a);
    EXPECT_EQ(RearImage(), c.exchanged ? a : b);
  }
}

TEST_F(DeMuxTest, ExchangedStreamsSendTheFirstUnitToTheRear) {
  Image({1, 1, 2, 2}, false);
  Run(2, 1, true);
  EXPECT_EQ(FrontImage(), (Bytes{2, 2}));
  EXPECT_EQ(RearImage(), (Bytes{1, 1}));
}

TEST_F(DeMuxTest, TheLastBlockOfKindThreeLeavesAGapOfHalfAUnit) {
  // 1.5 units per side: front unit, rear unit, front half, gap, rear half.
  Image({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 0, 0, 4, 4, 0, 0}, true, 12);
  Run(4, 3, false);
  EXPECT_EQ(FrontImage(), (Bytes{1, 1, 1, 1, 3, 3}));
  EXPECT_EQ(RearImage(), (Bytes{2, 2, 2, 2, 4, 4}));
}

TEST_F(DeMuxTest, TheLastBlockOfKindTwoHasNoGap) {
  Image({1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 4, 4}, true);
  Run(4, 2, false);
  EXPECT_EQ(FrontImage(), (Bytes{1, 1, 1, 1, 3, 3}));
  EXPECT_EQ(RearImage(), (Bytes{2, 2, 2, 2, 4, 4}));
}

TEST_F(DeMuxTest, OtherPacketsPassAndEveryPageEndMovesTheCounts) {
  Image({1, 2}, true);
  Plain(PACKET_END_OF_PAGE);
  in()->IncreasePageCount();
  Plain(PACKET_INFO);
  Plain(PACKET_END_OF_PAGE);  // after an information packet, as a compressed page ends
  in()->IncreasePageCount();
  Run(1, 1, false);
  EXPECT_EQ(in()->PageCount(), 0u);
  EXPECT_EQ(front()->PageCount(), 2u);
  std::vector<uint32_t> types;
  while (front()->DataSize() > 0) {
    PacketHeader h;
    front()->Read(sizeof h, &h);
    types.push_back(h.type);
    if (h.dwSize) front()->Read(h.dwSize, nullptr);
    if (h.type == PACKET_IMAGE) EXPECT_EQ(h.dwSize, 1u);  // per side
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{PACKET_IMAGE, PACKET_END_OF_PAGE, PACKET_INFO,
                                          PACKET_END_OF_PAGE, PACKET_RELEASE_UNIT}));
}

}  // namespace

namespace {

// The duplex image thread balances a page whose sides came out of different lengths, also
// when the page's last image packet is an empty one (a page end that brought no data).
TEST(ImageDuplexTest, AnEmptyLastPacketStillBalancesThePage) {
  if (!g_DriverLock.IsInitialized()) InitCriticalSection(&g_DriverLock);
  std::unique_ptr<Pipe> pipes[4];
  for (auto& p : pipes) p = std::make_unique<Pipe>(1 << 16, 1 << 20);
  // The front passes 4-pixel gray lines as they are; the rear drops its first line.
  ParamPixelWidth copy{4};
  ParamCutImage cut{};
  cut.dwSrcWidth = 4;
  cut.dwCutTop = 1;
  cut.dwCutTail = 100;
  const StageSpec frontList[] = {{kStageNoProcessing, &copy}};
  const StageSpec rearList[] = {{kStageCutImage, &cut}};
  ImageProcess front, rear;
  ASSERT_TRUE(front.Create(1, frontList));
  ASSERT_TRUE(rear.Create(1, rearList));
  auto image = [&](const Bytes& data, bool last) {
    PacketHeader h = MakePacketHeader(PACKET_IMAGE);
    h.dwSize = h.dwEffectiveSize = static_cast<uint32_t>(data.size());
    h.bLastImagePacket = last ? 1 : 0;
    pipes[0]->Write(sizeof h, &h);
    if (!data.empty()) {
      pipes[0]->Write(h.dwSize, data.data());
      pipes[1]->Write(h.dwSize, data.data());
    }
  };
  image({1, 2, 3, 4, 5, 6, 7, 8}, false);
  image({}, true);
  for (PacketType t : {PACKET_END_OF_PAGE, PACKET_RELEASE_UNIT}) {
    PacketHeader h = MakePacketHeader(t);
    h.bLastPacket = t == PACKET_RELEASE_UNIT;
    pipes[0]->Write(sizeof h, &h);
  }
  uint8_t work[64];
  RunImageProcessDuplex({pipes[0].get(), pipes[1].get(), pipes[2].get(), pipes[3].get()}, front,
                        rear, work, sizeof work);
  Bytes rearOut(static_cast<size_t>(pipes[3]->DataSize()));
  if (!rearOut.empty()) pipes[3]->Read(static_cast<uint32_t>(rearOut.size()), rearOut.data());
  EXPECT_EQ(rearOut, (Bytes{5, 6, 7, 8, 0, 0, 0, 0}));
  for (auto& p : pipes) p->Destroy();
}

// A page of 2-pixel gray lines through the image threads: the front with a delayed cut as a
// duplex front has it (2 lines skipped, a delay line of 5, its window page lines 2-7), the
// rear with the undelayed cut of the same window 3 lines lower (page lines 5-10). The page
// ends after 7 lines, sent in blocks of 3: the front's window has 5 of them, the rear's 2.
class ImageThreadPageEnd : public testing::Test {
 protected:
  static constexpr uint32_t kLine = 2, kPageLines = 7;
  void SetUp() override {
    if (!g_DriverLock.IsInitialized()) InitCriticalSection(&g_DriverLock);
    for (auto& p : pipes_) p = std::make_unique<Pipe>(1 << 16, 1 << 20);
    const StageSpec frontList[] = {{kStageCutImage, &frontCut_}};
    const StageSpec rearList[] = {{kStageCutImage, &rearCut_}};
    ASSERT_TRUE(front_.Create(1, frontList));
    ASSERT_TRUE(rear_.Create(1, rearList));
  }
  void TearDown() override {
    for (auto& p : pipes_) p->Destroy();
  }
  // Line y of a side: both bytes y, the rear's 100 higher.
  static Bytes Lines(uint32_t first, uint32_t end, uint8_t base) {
    Bytes b;
    for (uint32_t y = first; y < end; ++y) b.insert(b.end(), kLine, static_cast<uint8_t>(base + y));
    return b;
  }
  // The page's packets; emptyEnd: the page's last image packet comes after its data, empty.
  void WritePage(bool twoSided, bool emptyEnd) {
    for (uint32_t y = 0; y < kPageLines; y += 3) {
      const uint32_t end = std::min(y + 3, kPageLines);
      Image(Lines(y, end, 0), Lines(y, end, 100), twoSided, !emptyEnd && end == kPageLines);
    }
    if (emptyEnd) Image({}, {}, twoSided, true);
    for (PacketType t : {PACKET_END_OF_PAGE, PACKET_RELEASE_UNIT}) {
      PacketHeader h = MakePacketHeader(t);
      h.bLastPacket = t == PACKET_RELEASE_UNIT;
      pipes_[0]->Write(sizeof h, &h);
    }
  }
  // The image bytes of the output front pipe, headers skipped.
  Bytes FrontOut() {
    Bytes out;
    while (pipes_[2]->DataSize() > 0) {
      PacketHeader h;
      pipes_[2]->Read(sizeof h, &h);
      Bytes b(h.dwSize);
      if (h.dwSize) pipes_[2]->Read(h.dwSize, b.data());
      if (h.type == PACKET_IMAGE) out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  Bytes RearOut() {
    Bytes b(static_cast<size_t>(pipes_[3]->DataSize()));
    if (!b.empty()) pipes_[3]->Read(static_cast<uint32_t>(b.size()), b.data());
    return b;
  }
  ImagePipes Pipes() {
    return {pipes_[0].get(), pipes_[1].get(), pipes_[2].get(), pipes_[3].get()};
  }

  ParamCutImage frontCut_{0, 1, kLine, 0, 0, 5, 11, 2};
  ParamCutImage rearCut_{0, 0, kLine, 0, 0, 5, 11, 0};
  ImageProcess front_, rear_;
  std::unique_ptr<Pipe> pipes_[4];

 private:
  void Image(const Bytes& frontData, const Bytes& rearData, bool twoSided, bool last) {
    PacketHeader h = MakePacketHeader(PACKET_IMAGE);
    h.dwSize = h.dwEffectiveSize = static_cast<uint32_t>(frontData.size());
    h.bLastImagePacket = last ? 1 : 0;
    pipes_[0]->Write(sizeof h, &h);
    if (frontData.empty()) return;
    pipes_[0]->Write(h.dwSize, frontData.data());
    if (twoSided) pipes_[1]->Write(h.dwSize, rearData.data());
  }
};

// The front gets the lines its delay line still held at the page's end, whether the page's
// last packet brings data or comes empty after it; the rear, shorter, is made up with zeros.
TEST_F(ImageThreadPageEnd, DuplexFrontGetsItsHeldLinesAndTheRearIsMadeUp) {
  for (const bool emptyEnd : {false, true}) {
    SCOPED_TRACE(emptyEnd ? "an empty last packet" : "the last packet with data");
    WritePage(true, emptyEnd);
    uint8_t work[64];
    RunImageProcessDuplex(Pipes(), front_, rear_, work, sizeof work);
    EXPECT_EQ(FrontOut(), Lines(2, 7, 0));
    Bytes rear = Lines(5, 7, 100);
    rear.resize(5 * kLine, 0);
    EXPECT_EQ(RearOut(), rear);
  }
}

// The simplex thread hands the page's end to its engine the same way.
TEST_F(ImageThreadPageEnd, SimplexFrontGetsItsHeldLines) {
  for (const bool emptyEnd : {false, true}) {
    SCOPED_TRACE(emptyEnd ? "an empty last packet" : "the last packet with data");
    WritePage(false, emptyEnd);
    uint8_t work[64];
    RunImageProcessSimplex(Pipes(), front_, work, sizeof work);
    EXPECT_EQ(FrontOut(), Lines(2, 7, 0));
  }
}

// The de-multiplexing thread of a job of unknown length: with one-sided delivery the host
// reads a side after the other, so the rear pipe grows; with two-sided delivery the host reads
// both at once and the rear pipe's writer waits instead of growing it.
TEST(DeMuxThreadTest, TheRearPipeGrowsOnlyForOneSidedDelivery) {
  if (!g_DriverLock.IsInitialized()) InitCriticalSection(&g_DriverLock);
  constexpr uint32_t kMiB = 1 << 20, kUnit = 1 << 16;
  for (const bool twoSided : {false, true}) {
    SCOPED_TRACE(twoSided ? "two-sided delivery" : "one-sided delivery");
    Pipe in(16 * kMiB, 16 * kMiB), front(16 * kMiB, 16 * kMiB), rear(0, 0);
    const int64_t rearTotal = rear.TotalBufferSize();
    Bytes scratch(4 * kMiB);
    g_pFrontIoPipe = &in;
    g_pFrontDeDuplexPipe = g_pRearDeDuplexPipe = nullptr;
    g_pFrontReadPipe = &front;
    g_pRearReadPipe = &rear;
    g_pRearIoBuffer = scratch.data();
    dwIoBlockSize = kMiB;
    dwInterleaveBytes = kUnit;
    dwDuplexTransferKind = 1;
    bEndlessLength = 1;
    bSeparateRearTransfer = twoSided ? 1 : 0;
    g_InquiryData[158] = 0;
    // Three blocks: the first two fill the rear pipe.
    const uint32_t perSide[] = {2 * kMiB, 2 * kMiB, kUnit};
    uint8_t value = 0;
    for (const uint32_t n : perSide) {
      Bytes block(2 * n);
      for (uint32_t u = 0; u < 2 * n; u += kUnit)
        std::fill_n(block.begin() + u, std::min(kUnit, 2 * n - u), value++);
      PacketHeader h = MakePacketHeader(PACKET_IMAGE);
      h.dwSize = h.dwEffectiveSize = 2 * n;
      in.Write(sizeof h, &h);
      in.Write(h.dwSize, block.data());
    }
    PacketHeader last = MakePacketHeader(PACKET_RELEASE_UNIT);
    last.bLastPacket = 1;
    in.Write(sizeof last, &last);
    std::thread deMux([] { DeMuxThread(nullptr); });
    // The third header follows the rear pipe's check for room.
    Bytes frontBytes, rearBytes;
    for (int i = 0; i < 3; ++i) {
      PacketHeader h;
      front.Read(sizeof h, &h);
      ASSERT_EQ(h.dwSize, perSide[i]);
      if (i == 2) {
        if (twoSided)
          EXPECT_EQ(rear.TotalBufferSize(), rearTotal);
        else
          EXPECT_GT(rear.TotalBufferSize(), rearTotal);
        Bytes r(perSide[0] + perSide[1]);
        rear.Read(static_cast<uint32_t>(r.size()), r.data());
        rearBytes.insert(rearBytes.end(), r.begin(), r.end());
      }
      Bytes f(h.dwSize);
      front.Read(h.dwSize, f.data());
      frontBytes.insert(frontBytes.end(), f.begin(), f.end());
    }
    Bytes r(perSide[2]);
    rear.Read(perSide[2], r.data());
    rearBytes.insert(rearBytes.end(), r.begin(), r.end());
    PacketHeader h;
    front.Read(sizeof h, &h);
    EXPECT_EQ(h.type, PACKET_RELEASE_UNIT);
    deMux.join();
    // Even units went to the front, odd ones to the rear.
    ASSERT_EQ(frontBytes.size(), rearBytes.size());
    for (size_t i = 0; i < frontBytes.size(); i += kUnit) {
      ASSERT_EQ(frontBytes[i], static_cast<uint8_t>(2 * (i / kUnit))) << i;
      ASSERT_EQ(rearBytes[i], static_cast<uint8_t>(2 * (i / kUnit) + 1)) << i;
    }
    g_pFrontIoPipe = g_pFrontReadPipe = g_pRearReadPipe = nullptr;
    g_pRearIoBuffer = nullptr;
    bEndlessLength = bSeparateRearTransfer = 0;
  }
}

}  // namespace
