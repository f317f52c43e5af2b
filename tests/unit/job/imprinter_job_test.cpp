// The I/O thread with a transport that has an imprinter ready: what it sends the imprinter at
// job start and when a page carries its MICR result.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/held_values.h"
#include "job/io_thread.h"
#include "job/scan_settings.h"
#include "job_test_support.h"

namespace {

class ImprinterTransport : public JobTransport {
 public:
  struct EndorserCommand {
    uint8_t type;
    int qualifier;  // -1: sent without one
    Bytes data;
    bool operator==(const EndorserCommand&) const = default;
  };
  std::vector<EndorserCommand> endorser;

  bool IsEndorserReady() override { return true; }
  bool PrepareEndorserPage() override { return true; }
  bool ReadImage(uint8_t* front, uint8_t*, uint32_t size, uint8_t, uint32_t* got) override {
    if (front) std::memset(front, 0x5A, size);
    *got = size;
    return true;
  }
  bool EndorserSend(uint8_t type, uint16_t qualifier, uint32_t len, const uint8_t* data) override {
    endorser.push_back({type, qualifier, Bytes(data, data + len)});
    return true;
  }
  bool EndorserSendNoQualifier(uint8_t type, uint32_t len, const uint8_t* data) override {
    endorser.push_back({type, -1, Bytes(data, data + len)});
    return true;
  }
};

class ImprinterJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    g_pIoObject = &imprinter_;
    model_.SetCaps({kCapNoCalibration});
    model_.SetScanParameter(Request(2, 0, 8, 2));
    model_.AdjustScanParameter();
    pipe_ = std::make_unique<Pipe>(1 << 16, 1 << 20);
    buffer_.assign(1 << 16, 0);
    g_pFrontIoPipe = pipe_.get();
    g_pFrontIoBuffer = buffer_.data();
    dwReadBlockSize = 16;
    qwIoJobBytes = 16;
    std::memset(g_ImprinterSettings, 0, sizeof g_ImprinterSettings);
    g_EndorserPageSettings.Free();
  }
  void TearDown() override {
    std::memset(g_ImprinterSettings, 0, sizeof g_ImprinterSettings);
    g_EndorserPageSettings.Free();
    SetMicrEnable(0);
    g_pFrontIoPipe = nullptr;
    g_pFrontIoBuffer = nullptr;
    pipe_->Destroy();
    JobTest::TearDown();
  }
  static void SetMicrEnable(uint8_t on) {
    HeldValue& v = HeldValueFor(0x400B);
    v.bytes[0] = on;
    v.size = 1;
  }
  // The packet types the thread wrote, in order.
  std::vector<uint32_t> RunThread() {
    KeepJobGammaTables();  // as the job's start: the thread sends the job's copy
    IOThread(nullptr);
    std::vector<uint32_t> types;
    while (pipe_->DataSize() > 0) {
      PacketHeader h{};
      // Every packet announces its own payload, the MICR result too: the stream must end
      // exactly with a packet.
      if (pipe_->DataSize() < static_cast<int64_t>(sizeof h)) break;
      pipe_->Read(sizeof h, &h);
      types.push_back(h.type);
      if (h.type == PACKET_MICR) EXPECT_EQ(h.dwSize, kPacketMicrSize);
      if (h.dwSize > pipe_->DataSize()) break;
      if (h.dwSize) pipe_->Read(h.dwSize, nullptr);
    }
    EXPECT_EQ(pipe_->DataSize(), 0) << "bytes that no header announces";
    if (pipe_->DataSize() > 0) pipe_->Read(static_cast<uint32_t>(pipe_->DataSize()), nullptr);
    return types;
  }

  ImprinterTransport imprinter_;
  std::unique_ptr<Pipe> pipe_;
  Bytes buffer_;
};

TEST_F(ImprinterJobTest, APageCarriesItsMicrResultOnlyWhenTheHostAskedForIt) {
  for (uint8_t on : {0, 1}) {
    SCOPED_TRACE(int(on));
    SetMicrEnable(on);
    const std::vector<uint32_t> types = RunThread();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), uint32_t{PACKET_RELEASE_UNIT});
    EXPECT_EQ(std::count(types.begin(), types.end(), uint32_t{PACKET_MICR}), on);
  }
}

TEST_F(ImprinterJobTest, JobStartSendsTheImprinterSettingsAndTheLayoutList) {
  g_ImprinterSettings[0] = 1;
  g_ImprinterSettings[4] = 1;  // layout check on
  const uint8_t list[3] = {0x01, 0x12, 0x70};
  g_EndorserPageSettings.data = new uint8_t[3];
  std::memcpy(g_EndorserPageSettings.data, list, 3);
  g_EndorserPageSettings.length = 3;
  RunThread();
  const Bytes switches(g_ImprinterSettings, g_ImprinterSettings + sizeof g_ImprinterSettings);
  ASSERT_GE(imprinter_.endorser.size(), 3u);
  EXPECT_EQ(imprinter_.endorser[0], (ImprinterTransport::EndorserCommand{0x45, -1, switches}));
  EXPECT_EQ(imprinter_.endorser[1], (ImprinterTransport::EndorserCommand{0x44, 6, Bytes(list, list + 3)}));
  // The thread switches the imprinter off at its end.
  EXPECT_EQ(imprinter_.endorser.back(), (ImprinterTransport::EndorserCommand{0x45, -1, Bytes(32, 0)}));

  // Without the layout check the list stays with the driver.
  imprinter_.endorser.clear();
  g_ImprinterSettings[4] = 0;
  RunThread();
  for (const auto& c : imprinter_.endorser) EXPECT_NE(c.qualifier, 6);
}

// The host sets the imprinter while a job runs: the job's I/O thread sends the settings the job
// took at its start, and the next job's sends the new ones.
TEST_F(ImprinterJobTest, AJobSendsTheImprinterSettingsItStartedWith) {
  g_ImprinterSettings[0] = 1;
  g_ImprinterSettings[1] = 1;  // the counter on
  const Bytes first(g_ImprinterSettings, g_ImprinterSettings + sizeof g_ImprinterSettings);
  KeepJobGammaTables();  // the first job starts
  g_ImprinterSettings[1] = 0;
  g_ImprinterSettings[2] = 1;  // the bitmap instead, for the next job
  const Bytes next(g_ImprinterSettings, g_ImprinterSettings + sizeof g_ImprinterSettings);
  IOThread(nullptr);
  ASSERT_FALSE(imprinter_.endorser.empty());
  EXPECT_EQ(imprinter_.endorser[0], (ImprinterTransport::EndorserCommand{0x45, -1, first}));
  imprinter_.endorser.clear();
  while (pipe_->DataSize() > 0) pipe_->Read(static_cast<uint32_t>(pipe_->DataSize()), nullptr);
  RunThread();  // the next job
  ASSERT_FALSE(imprinter_.endorser.empty());
  EXPECT_EQ(imprinter_.endorser[0], (ImprinterTransport::EndorserCommand{0x45, -1, next}));
}

}  // namespace
