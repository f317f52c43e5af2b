// The page reader over scripted read pipes: page start and end, padding, statuses and notices,
// the delivery of two sides, the forward of a page-sequential duplex sheet, continuous mode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/driver_state.h"
#include "core/held_values.h"
#include "core/status.h"
#include "job/background.h"
#include "job/job.h"
#include "job/job_state.h"
#include "job/packet.h"
#include "job/page.h"
#include "job/pipe.h"
#include "job/reader.h"
#include "model/scanner.h"
#include "session/current_scanner.h"

namespace {

using Bytes = std::vector<uint8_t>;

class PolicyScanner : public CScanner {
 public:
  explicit PolicyScanner(uint32_t policy) : CScanner(nullptr) { m_multifeedPolicy = policy; }
};

class ReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!g_DriverLock.IsInitialized()) InitCriticalSection(&g_DriverLock);
    front_ = std::make_unique<Pipe>(1 << 16, 1 << 20);
    rear_ = std::make_unique<Pipe>(1 << 16, 1 << 20);
    g_pFrontReadPipe = front_.get();
    g_pRearReadPipe = rear_.get();
    SetHost(2, 8, 1);
    IO.ScanParameter = HostScanParameter();
    bContinuousScan = bSeparateRearTransfer = bRearOnly = bRearPagePending = 0;
    bLastADFStatus = 1;
    g_pRearImageProcess = nullptr;
    ClearLastStatus();
    ClearLastMessage();
    std::memcpy(g_FrontPaddingColor, "\x10\x20\x30", 3);
    std::memcpy(g_RearPaddingColor, "\x40\x50\x60", 3);
    StartPage();
  }
  void TearDown() override {
    g_ReadState = PageReadState{};
    g_pFrontReadPipe = g_pRearReadPipe = nullptr;
    g_pScanner = nullptr;
    front_->Destroy();
    rear_->Destroy();
  }

  static void SetHost(uint8_t mode, uint8_t bits, uint8_t method) {
    ScanParameter p{};
    p.ScanMode = mode;
    p.BitPerPixel = bits;
    p.ScanMethod = method;
    p.PixelNum = 10;
    std::memcpy(AP.ScanParameter, &p, sizeof p);
  }

  void Packet(Pipe* pipe, PacketType type, const Bytes& data = {}, uint32_t status = 0,
              uint32_t statusLong = 0, uint32_t message = 0, uint32_t messageLong = 0) {
    PacketHeader h = MakePacketHeader(type);
    h.bADFStatus = 1;
    h.dwSize = static_cast<uint32_t>(data.size());
    h.dwStatus = status;
    h.dwStatusLong = statusLong;
    h.dwMessageStatus = message;
    h.dwMessageStatusLong = messageLong;
    pipe->Write(sizeof h, &h);
    if (!data.empty()) pipe->Write(static_cast<uint32_t>(data.size()), data.data());
  }
  void Image(const Bytes& data) { Packet(front_.get(), PACKET_IMAGE, data); }
  void EndOfPage() {
    Packet(front_.get(), PACKET_END_OF_PAGE);
    front_->IncreasePageCount();
  }

  struct Read {
    int32_t ret;
    IOStatus2 status;
    Bytes front;
    Bytes rear;
  };
  Read Call(uint32_t size, uint32_t flags = 0, bool rearBuffer = false) {
    Read r{};
    r.front.assign(size, 0xEE);
    r.rear.assign(size, 0xEE);
    r.status.dwFlags = flags;
    r.status.pBuffer = r.front.data();
    r.status.pBufferRear = rearBuffer ? r.rear.data() : nullptr;
    r.status.dwBufferSize = size;
    r.ret = ReadScanEx2Body(r.status);
    return r;
  }

  std::unique_ptr<Pipe> front_, rear_;
};

TEST_F(ReaderTest, APageEndingInsideACallIsPaddedWithItsColourAndTheNextCallIsAllPadding) {
  Image({1, 2, 3, 4});
  Image({5, 6});
  EndOfPage();
  Read a = Call(10, 0x10000000u);
  EXPECT_EQ(a.ret, 1);
  EXPECT_EQ(a.front, (Bytes{1, 2, 3, 4, 5, 6, 0x10, 0x10, 0x10, 0x10}));
  EXPECT_EQ(a.status.bStatus[0], 0x84 | 0x82 | 0x01);
  EXPECT_EQ(a.status.dwReturnsize, 10u);
  EXPECT_EQ(a.status.dwEffectiveSize, 6u);
  EXPECT_EQ(a.status.dwEffectiveOffset, 0u);
  EXPECT_EQ(g_ReadState.endOfPage, 1);
  EXPECT_EQ(front_->PageCount(), 0u);

  Read b = Call(4);
  EXPECT_EQ(b.ret, 1);
  EXPECT_EQ(b.front, Bytes(4, 0x10));
  EXPECT_EQ(b.status.bStatus[0], 0);
  EXPECT_EQ(b.status.dwReturnsize, 4u);
}

TEST_F(ReaderTest, PaddingFollowsTheHostFormatAndKeepsItsPhaseAcrossCalls) {
  const uint8_t c[3] = {7, 8, 9};
  struct Case {
    uint8_t mode, bits;
    Bytes first5, next4;
  } cases[] = {
      {2, 16, {7, 0, 7, 0, 7}, {0, 7, 0, 7}},
      {3, 24, {7, 8, 9, 7, 8}, {9, 7, 8, 9}},
      {4, 48, {7, 0, 8, 0, 9}, {0, 7, 0, 8}},
      {6, 8, {7, 7, 7, 7, 8}, {9, 7, 7, 7}},
      {0, 1, {7, 7, 7, 7, 7}, {7, 7, 7, 7}},
      {3, 8, {7, 7, 7, 7, 7}, {7, 7, 7, 7}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(k.mode) << " bits " << int(k.bits));
    SetHost(k.mode, k.bits, 1);
    Bytes a(5), b(4);
    uint64_t phase = 0;
    FillPadding(a.data(), 5, c, &phase);
    FillPadding(b.data(), 4, c, &phase);
    EXPECT_EQ(a, k.first5);
    EXPECT_EQ(b, k.next4);
  }
}

TEST_F(ReaderTest, AStatusEndsTheCallWithZerosThatAreNotCountedAndNothingMoreIsRead) {
  Image({1, 2, 3});
  Packet(front_.get(), PACKET_IMAGE, {}, 159, 2010);
  Image({9, 9});
  Read a = Call(8);
  EXPECT_EQ(a.ret, 0);
  EXPECT_EQ(a.front, (Bytes{1, 2, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a.status.dwReturnsize, 3u);
  EXPECT_EQ(LastStatusPairs().dwStatus, 159u);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 2010u);

  // With the status stored a later call reads nothing and only zero-fills.
  const int64_t left = front_->DataSize();
  Read b = Call(4);
  EXPECT_EQ(b.ret, 0);
  EXPECT_EQ(b.front, Bytes(4, 0));
  EXPECT_EQ(b.status.dwReturnsize, 0u);
  EXPECT_EQ(front_->DataSize(), left);
}

TEST_F(ReaderTest, ANoticeIsHandedOverAfterTheDataOfTheCall) {
  Packet(front_.get(), PACKET_IMAGE, {1, 2}, 0, 0, 253, 2033);
  Image({3, 4});
  Read a = Call(4);
  EXPECT_EQ(a.ret, 0);
  EXPECT_EQ(a.front, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(a.status.dwReturnsize, 4u);
  EXPECT_EQ(LastStatusPairs().dwMessageStatus, 253u);
  EXPECT_EQ(LastStatusPairs().dwMessageStatusLong, 2033u);
  EXPECT_EQ(LastStatusPairs().dwStatus, 0u);
}

TEST_F(ReaderTest, WithoutPaperOnASheetFeederTheCallOnlyPadsWithZeros) {
  bLastADFStatus = 0;
  StartPage();
  Image({1, 2});
  Read a = Call(4);
  EXPECT_EQ(a.ret, 1);
  EXPECT_EQ(a.front, Bytes(4, 0));
  EXPECT_EQ(a.status.dwReturnsize, 0u);
  EXPECT_EQ(front_->DataSize(), static_cast<int64_t>(sizeof(PacketHeader) + 2));
}

TEST_F(ReaderTest, TwoSidedDeliveryFillsBothBuffersOrTheOneBufferWithTheFrontLast) {
  bSeparateRearTransfer = 1;
  for (bool rearBuffer : {true, false}) {
    SCOPED_TRACE(rearBuffer);
    StartPage();
    Image({1, 2, 3});
    rear_->Write(3, Bytes{7, 8, 9}.data());
    EndOfPage();
    Read a = Call(4, 0, rearBuffer);
    EXPECT_EQ(a.ret, 1);
    EXPECT_EQ(a.front, (Bytes{1, 2, 3, 0x10}));
    if (rearBuffer) EXPECT_EQ(a.rear, (Bytes{7, 8, 9, 0x40}));
    EXPECT_EQ(rear_->DataSize(), 0);
  }
  // Rear only: the front data are read and dropped, the rear data land in the one buffer.
  bRearOnly = 1;
  StartPage();
  Image({1, 2});
  rear_->Write(2, Bytes{7, 8}.data());
  Read b = Call(2);
  EXPECT_EQ(b.front, (Bytes{7, 8}));
  EXPECT_EQ(front_->DataSize(), 0);
}

TEST_F(ReaderTest, ARearPageReportsItsEndButNoStartAndWithdrawDiscardsWhatWasNotRead) {
  SetHost(2, 8, 4);
  IO.ScanParameter.ScanMethod = 4;
  StartPage();
  Image({1, 2, 3});
  rear_->Write(3, Bytes{7, 8, 9}.data());
  EndOfPage();
  Read a = Call(4);
  EXPECT_EQ(a.front, (Bytes{1, 2, 3, 0x10}));
  // The front page's end: the job hands the sheet to its rear page.
  bRearPagePending = 1;
  StartPage();
  Read b = Call(5);
  EXPECT_EQ(b.ret, 1);
  EXPECT_EQ(b.front, (Bytes{7, 8, 9, 0x40, 0x40}));  // the rear colour on the rear page
  EXPECT_EQ(b.status.bStatus[0] & 0x84, 0x80);
  EXPECT_EQ(b.status.bStatus[0] & 0x02, 0x02);

  // A page the host stops early: its pending bytes are discarded.
  bRearPagePending = 0;
  StartPage();
  Image({1, 2, 3, 4});
  Call(1);
  WithdrawReadBuffer();
  EXPECT_EQ(g_ReadState.pendingBytes, 0u);
  EXPECT_EQ(front_->DataSize(), 0);
}

TEST_F(ReaderTest, AForwardedMultifeedIsRaisedOnTheRearPageAfterTheBytesUpToItsBlock) {
  // Policy 1: the front page drops its notice; the rear page delivers up to and including the
  // multifeed block, then the rest, and that call reports the notice.
  PolicyScanner model(1);
  g_pScanner = &model;
  SetHost(2, 8, 4);
  IO.ScanParameter.ScanMethod = 4;
  StartPage();
  Image({1, 1});
  Packet(front_.get(), PACKET_IMAGE, {2, 2}, 0, 0, 187, 3101);
  Image({3, 3});
  rear_->Write(6, Bytes{4, 4, 5, 5, 6, 6}.data());
  EndOfPage();
  Read a = Call(7);
  EXPECT_EQ(a.ret, 1);
  EXPECT_EQ(a.front, (Bytes{1, 1, 2, 2, 3, 3, 0x10}));
  EXPECT_EQ(LastStatusPairs().dwMessageStatus, 0u);

  bRearPagePending = 1;
  StartPage();
  Read first = Call(4);
  EXPECT_EQ(first.ret, 1);
  EXPECT_EQ(first.front, (Bytes{4, 4, 5, 5}));
  Read rest = Call(3);
  EXPECT_EQ(rest.ret, 0);
  EXPECT_EQ(rest.front, (Bytes{6, 6, 0x40}));
  EXPECT_EQ(LastStatusPairs().dwMessageStatus, 187u);
  EXPECT_EQ(LastStatusPairs().dwMessageStatusLong, 3101u);
}

// Ending a rear page withdraws all that is left of it in the rear pipe: also the bytes no read
// has taken up yet, before its first read or after a forwarded notice's first raise.
TEST_F(ReaderTest, EndingARearPageWithdrawsAllOfItFromTheRearPipe) {
  PolicyScanner model(1);
  g_pScanner = &model;
  g_pfnReadScanWithdrawBuffer = WithdrawReadBuffer;
  SetHost(2, 8, 4);
  IO.ScanParameter.ScanMethod = 4;
  struct Case {
    const char* what;
    uint32_t message;  // the front's middle block carries it
    uint32_t read;     // rear bytes the host reads before it stops
  } cases[] = {
      {"stopped before its first read", 0, 0},
      {"stopped after part of it", 0, 3},
      {"stopped after the forward's first raise", 187, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bLastADFStatus = bRearADFStatus = 1;  // paper after the sheet
    StartPage();
    Image({1, 1});
    Packet(front_.get(), PACKET_IMAGE, {2, 2}, 0, 0, c.message, c.message ? 3101 : 0);
    Image({3, 3});
    rear_->Write(6, Bytes{4, 4, 5, 5, 6, 6}.data());
    EndOfPage();
    EXPECT_EQ(Call(7).front, (Bytes{1, 1, 2, 2, 3, 3, 0x10}));
    bRearPagePending = 1;
    StartPage();
    if (c.read) EXPECT_EQ(Call(c.read).status.dwReturnsize, c.read);
    EndPage();
    EXPECT_EQ(rear_->DataSize(), 0);
    EXPECT_EQ(bRearPagePending, 0);
    ClearLastStatus();
    ClearLastMessage();
  }
  g_pfnReadScanWithdrawBuffer = nullptr;
}

// A cancel drain tells the host of every scanned side it throws away: a later sheet by its image
// data or by its page end alone (the forwarding threads drop image packets after the cancel),
// and the rear of a two-sided sheet, whose page the job no longer delivers; a failure of the
// sheet's own stays the host's pair. A drain that throws nothing scanned away says nothing. A
// later page the device failed before any data (its scan fed no sheet) is no scanned side: the
// job ended on that failure, whose pair the host gets; one the cancel stopped was fed.
TEST_F(ReaderTest, ACancelDrainReportsEveryScannedSideItThrowsAway) {
  enum Step { kSheet, kSheetUnread, kRelease, kLastRelease, kFailedLastRelease, kLater, kLaterEnd,
              kLaterNotFed, kLaterStopped };
  struct Case {
    const char* what;
    bool twoSided;
    bool rearPage;  // the host is at the rear page: the sheet's release was taken already
    std::vector<Step> steps;
    int32_t ret;
    uint32_t status, statusLong;
  };
  const Case cases[] = {
      {"simplex, nothing after the sheet", false, false, {kSheet, kLastRelease}, 1, 0, 0},
      {"simplex, a later sheet with its data", false, false,
       {kSheet, kRelease, kLater, kLastRelease}, 0, 159, 2010},
      {"simplex, a later sheet's page end alone", false, false,
       {kSheet, kRelease, kLaterEnd, kLastRelease}, 0, 159, 2010},
      {"duplex front of the job's last sheet", true, false, {kSheet, kLastRelease}, 0, 159, 2010},
      {"duplex front stopped before its first read", true, false, {kSheetUnread, kLastRelease}, 0,
       159, 2010},
      {"duplex front, a later sheet's page end alone", true, false,
       {kSheet, kRelease, kLaterEnd, kLastRelease}, 0, 159, 2010},
      {"duplex front with a failure of its own", true, false, {kSheet, kFailedLastRelease}, 0, 146,
       2019},
      {"duplex rear, a later sheet's page end alone", true, true, {kLaterEnd, kLastRelease}, 0, 159,
       2010},
      {"duplex rear, a later sheet with its data", true, true, {kLater, kLastRelease}, 0, 159,
       2010},
      {"simplex, a later sheet not fed", false, false,
       {kSheet, kRelease, kLaterNotFed, kLastRelease}, 0, 103, 2013},
      {"duplex rear, a later sheet not fed", true, true, {kLaterNotFed, kLastRelease}, 0, 103,
       2013},
      {"duplex rear, a later sheet the cancel stopped", true, true, {kLaterStopped, kLastRelease},
       0, 159, 2010},
      {"duplex rear, a later sheet, then one not fed", true, true,
       {kLaterEnd, kRelease, kLaterNotFed, kLastRelease}, 0, 159, 2010},
  };
  const uint8_t threadScanning = ThreadScanning, rearSide = bRearSide;
  g_pfnReadScanWithdrawBuffer = WithdrawReadBuffer;
  if (!g_PageCounter) g_PageCounter = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetHost(2, 8, c.twoSided ? 4 : 1);
    IO.ScanParameter.ScanMethod = c.twoSided ? 4 : 1;
    bRearSide = c.twoSided ? 1 : 0;
    bLastADFStatus = bRearADFStatus = 1;
    bRearPagePending = 0;
    StartPage();
    auto image = [&](const Bytes& data) {
      Image(data);
      if (c.twoSided) rear_->Write(static_cast<uint32_t>(data.size()), data.data());
    };
    auto release = [&](bool last, uint32_t status = 0, uint32_t statusLong = 0) {
      PacketHeader h = MakePacketHeader(PACKET_RELEASE_UNIT);
      h.bADFStatus = 1;
      h.dwStatus = status;
      h.dwStatusLong = statusLong;
      h.bLastPacket = last ? 1 : 0;
      front_->Write(sizeof h, &h);
    };
    for (Step step : c.steps) {
      switch (step) {
        case kSheet:
        case kSheetUnread:
          image({1, 2});
          EndOfPage();
          if (step == kSheet) EXPECT_EQ(Call(3).front, (Bytes{1, 2, 0x10}));
          break;
        case kRelease: release(false); break;
        case kLastRelease: release(true); break;
        case kFailedLastRelease: release(true, 146, 2019); break;
        case kLater:
          image({7, 7});
          EndOfPage();
          break;
        case kLaterEnd: EndOfPage(); break;
        // What the I/O thread writes for a page whose start failed, and for one it cancelled.
        case kLaterNotFed:
        case kLaterStopped:
          Packet(front_.get(), PACKET_IMAGE, {}, step == kLaterNotFed ? 103 : 159,
                 step == kLaterNotFed ? 2013 : 2010);
          EndOfPage();
          break;
      }
    }
    if (c.rearPage) {
      bRearPagePending = 1;
      StartPage();
    }
    ThreadScanning = 1;
    APjobWorking = 1;
    SetCancelFlag(1);
    EXPECT_EQ(EndPage(), c.ret);
    EXPECT_EQ(LastStatusPairs().dwStatus, c.status);
    EXPECT_EQ(LastStatusPairs().dwStatusLong, c.statusLong);
    EXPECT_EQ(APjobWorking, 0);
    EXPECT_EQ(ThreadScanning, 0);
    EXPECT_EQ(front_->DataSize(), 0);
    ClearCancelFlag();
    ClearLastStatus();
    ClearLastMessage();
    bRearPagePending = 0;
    rear_->Read(static_cast<uint32_t>(rear_->DataSize()), nullptr);
  }
  g_pfnReadScanWithdrawBuffer = nullptr;
  ThreadScanning = threadScanning;
  bRearSide = rearSide;
}

TEST_F(ReaderTest, ACompressionInformationPacketKeepsItsTablesForTheHost) {
  Bytes info(kPacketInfoSize, 0);
  for (uint32_t i = 0; i < 64; ++i) {
    info[12 + i] = static_cast<uint8_t>(i + 1);
    info[76 + i] = static_cast<uint8_t>(0x80 + i);
  }
  for (uint16_t tag : {uint16_t{0x4001}, uint16_t{0x4002}}) {
    HeldValue& v = HeldValueFor(tag);
    std::memset(v.bytes, 0, sizeof v.bytes);
    v.size = 0;
  }
  Image({1, 2});
  Packet(front_.get(), PACKET_INFO, info);
  EndOfPage();
  Read a = Call(4);
  EXPECT_EQ(a.front, (Bytes{1, 2, 0x10, 0x10}));
  for (uint32_t t = 0; t < 2; ++t) {
    const HeldValue& v = HeldValueFor(static_cast<uint16_t>(0x4001 + t));
    EXPECT_EQ(v.size, 64u);
    EXPECT_EQ(Bytes(v.bytes, v.bytes + 64), Bytes(info.begin() + 12 + 64 * t, info.begin() + 76 + 64 * t));
  }
}

TEST_F(ReaderTest, ContinuousModeKeepsInformationOutOfTheImageAndCountsPageEnds) {
  bContinuousScan = 1;
  ResetContinuousReadState();
  g_ReadState.state = 0;
  g_ReadState.currentType = PACKET_END_OF_PAGE;
  g_PageCounter = 1;
  Image({1, 2});
  Packet(front_.get(), PACKET_INFO, Bytes(kPacketInfoSize, 0x77));
  EndOfPage();
  Image({3, 4});
  Read a = Call(4);
  EXPECT_EQ(a.ret, 1);
  EXPECT_EQ(a.front, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(a.status.bStatus[0] & 0x86, 0x86);
  EXPECT_EQ(g_PageCounter, 2u);
  EXPECT_EQ(g_LastJpegInfo.tables[0], 0x77);
  bContinuousScan = 0;
}

}  // namespace
