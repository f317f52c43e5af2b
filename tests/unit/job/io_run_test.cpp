// The real I/O thread over a scripted scanner: the packet stream it writes into the front I/O
// pipe (type, size, offset, status, last flags) and the rear I/O pipe's bytes, for every
// transfer kind, simplex and duplex, fixed and unknown length, page and continuous mode, and
// the page events; the dedicated background scan; a failed step's status pair; the job's
// drains against the page limit of the front pipe.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/held_values.h"
#include "core/log.h"
#include "core/log_test_hooks.h"
#include "core/status.h"
#include "image/image_process.h"
#include "image/stage_params.h"
#include "job/background.h"
#include "job/batch_scan.h"
#include "job/forward_threads.h"
#include "job/io_thread.h"
#include "job_test_support.h"
#include "log_test_support.h"
#include "model/capability.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace {

// What one image read brings: the bytes received and, for a failed read, its long code and
// the end-of-page size of the sense data.
struct ScriptedRead {
  uint32_t received = 0;
  uint32_t code = 0;
  uint32_t eop = 0;
};
ScriptedRead Data(uint32_t n) { return {n, 0, 0}; }
ScriptedRead EndOfPage(uint32_t n, uint32_t eop) { return {n, 2022, eop}; }

// Byte i of read r, front and rear side: the content tells which read and offset a packet
// carries. Bytes a read did not bring are 0xFF.
uint8_t FrontByte(uint32_t r, uint32_t i) { return static_cast<uint8_t>(1 + (r * 37 + i) % 120); }
uint8_t RearByte(uint32_t r, uint32_t i) { return static_cast<uint8_t>(130 + (r * 37 + i) % 120); }
constexpr uint8_t kNeverRead = 0xFF;

class ScriptedScanner : public JobTransport {
 public:
  std::deque<ScriptedRead> script;
  std::deque<uint8_t> media;          // MEDIA CHECK answers; none left: no paper
  std::deque<uint32_t> list;          // end-of-page list entries (READ data type 0x42)
  std::deque<uint32_t> releaseCodes;  // a code fails that RELEASE UNIT (0: it succeeds)
  bool imprinter = false;             // every page is prepared for the imprinter
  uint32_t imageReads = 0;
  uint32_t bufferSize = 0;

  bool ReadImage(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t, uint32_t* got) override {
    return Answer(front, rear, size, got);
  }
  bool ReadImageEx(uint8_t* front, uint8_t* rear, uint32_t size, uint8_t, uint32_t* got) override {
    return Answer(front, rear, size, got);
  }
  bool MediaCheck(uint8_t code, uint32_t len, uint8_t* buf) override {
    JobTransport::MediaCheck(code, len, buf);
    *buf = media.empty() ? 0 : media.front();
    if (!media.empty()) media.pop_front();
    return true;
  }
  bool ReleaseUnit(uint8_t level) override {
    JobTransport::ReleaseUnit(level);
    const uint32_t code = releaseCodes.empty() ? 0 : releaseCodes.front();
    if (!releaseCodes.empty()) releaseCodes.pop_front();
    if (code == 0) return true;
    SetLongStatus(code);
    return false;
  }
  bool Read(uint8_t* buf, uint32_t len, uint8_t type, uint8_t byte3) override {
    if (type != 0x42) return JobTransport::Read(buf, len, type, byte3);
    const uint32_t v = list.empty() ? 0 : list.front();
    if (!list.empty()) list.pop_front();
    uint8_t raw[4];
    plat::put_be32(raw, v);
    std::memcpy(buf, raw, std::min<uint32_t>(len, 4));
    return true;
  }
  bool PrepareEndorserPage() override { return imprinter; }
  bool ReadMicrData(uint8_t* out) override {
    std::memset(out, 0x4D, kMicrHeaderSize);
    return true;
  }
  void Answer(uint8_t type, Bytes answer) { JobTransport::reads[type] = std::move(answer); }
  int Count(uint8_t opcode, int type = -1) const {
    return static_cast<int>(std::count_if(seen.begin(), seen.end(), [&](const SeenCommand& c) {
      return c.opcode() == opcode && (type < 0 || c.type() == type);
    }));
  }

 private:
  bool Answer(uint8_t* front, uint8_t* rear, uint32_t size, uint32_t* got) {
    const uint32_t r = imageReads++;
    // A read past the script fails, so a row that reads too far ends visibly.
    const ScriptedRead a = script.empty() ? ScriptedRead{0, 9999, 0} : script.front();
    if (!script.empty()) script.pop_front();
    const uint32_t n = std::min(a.received, size);
    for (uint8_t* side : {front, rear}) {
      if (!side) continue;
      // The job's block buffers are poisoned whole, any other buffer up to the request.
      const bool block = side == g_pFrontIoBuffer || side == g_pRearIoBuffer;
      for (uint32_t i = 0; i < (block && bufferSize ? bufferSize : size); ++i)
        side[i] = i < n ? (side == front ? FrontByte(r, i) : RearByte(r, i)) : kNeverRead;
    }
    m_dwReceived = n;
    *got = n;
    if (a.code == 0) {
      SetLongStatus(0);
      return true;
    }
    // The code and the end-of-page size reach the thread as a device's sense data do.
    sense_ = a;
    RequestSense();
    return false;
  }
  bool DoIo(const uint8_t* block, void* data, uint32_t inLen, uint32_t outLen) override {
    if (block[0] != scsi::kRequestSense) return JobTransport::DoIo(block, data, inLen, outLen);
    static const struct {
      uint32_t code;
      uint16_t asc;
    } kSense[] = {{2022, 0x8004},  {3101, 0x8005},  {2033, 0x801C}, {64001, 0x800A},
                  {64002, 0x800B}, {64003, 0x800C}, {2027, 0x8015}};
    uint8_t* out = static_cast<uint8_t*>(data);
    std::memset(out, 0, inLen);
    out[0] = 0x70;
    out[2] = 3;  // without a code of the table: a device error
    plat::put_be32(out + 3, sense_.eop);
    for (const auto& k : kSense)
      if (k.code == sense_.code) out[2] = 0, out[12] = k.asc >> 8, out[13] = k.asc & 0xFF;
    return true;
  }

 private:
  ScriptedRead sense_;
};

// A packet as the table writes it: "I r2@4+8 L" is an image packet of 8 bytes from offset 4
// of read 2, the page's last; "I +0" an empty one; "E" a page end; "R last" the job's last
// release; " s187/3101" a status, " m187/3101" a notice; "M96" a MICR result.
std::string Describe(const PacketHeader& h, const Bytes& data, uint32_t reads, uint32_t bufferSize,
                     uint32_t* offset, uint32_t* read) {
  std::ostringstream out;
  *read = ~0u;
  switch (h.type) {
    case PACKET_IMAGE: {
      out << "I ";
      if (!data.empty()) {
        for (uint32_t r = 0; r < reads && *read == ~0u; ++r)
          for (uint32_t o = 0; o + data.size() <= bufferSize; ++o) {
            bool same = true;
            for (size_t i = 0; i < data.size() && same; ++i) same = data[i] == FrontByte(r, o + i);
            if (same) {
              *read = r, *offset = o;
              break;
            }
          }
        if (*read == ~0u)
          out << "?";
        else
          out << "r" << *read << "@" << *offset;
      }
      out << "+" << h.dwSize;
      if (h.dwEffectiveSize != h.dwSize) out << "/e" << h.dwEffectiveSize;
      if (h.bLastImagePacket) out << " L";
      break;
    }
    case PACKET_END_OF_PAGE:
      out << "E";
      break;
    case PACKET_RELEASE_UNIT:
      out << "R";
      break;
    case PACKET_MICR:
      out << "M" << h.dwSize;
      break;
    default:
      out << "T" << h.type << "+" << h.dwSize;
  }
  if (h.dwStatus || h.dwStatusLong) out << " s" << h.dwStatus << "/" << h.dwStatusLong;
  if (h.dwMessageStatus) out << " m" << h.dwMessageStatus << "/" << h.dwMessageStatusLong;
  if (h.bLastPacket) out << " last";
  return out.str();
}

constexpr uint32_t kBlock = 8;       // bytes of one read
constexpr uint32_t kPageBytes = 16;  // one side: 4 lines of 4 bytes
constexpr uint32_t kBufferSize = 4 * kBlock;

class IoRunTest : public JobTest {
 public:
  void Caps(std::vector<uint32_t> caps) { model_.SetCaps(std::move(caps)); }
  void Use(const ScanParameter& p) {
    model_.SetScanParameter(p);
    model_.AdjustScanParameter();
    model_.GetScanParameter(&IO.ScanParameter);
    SetHostParameter(p);
  }
  static void Micr(uint8_t on) {
    HeldValue& v = HeldValueFor(0x400B);
    v.bytes[0] = on;
    v.size = 1;
  }

 protected:
  void SetUp() override {
    JobTest::SetUp();
    g_pIoObject = &scanner_;
    scanner_.bufferSize = kBufferSize;
    model_.SetCaps({kCapNoCalibration});
    front_ = std::make_unique<Pipe>(1 << 16, 1 << 22);
    rear_ = std::make_unique<Pipe>(1 << 16, 1 << 22);
    frontBuffer_.assign(kBufferSize, 0);
    rearBuffer_.assign(kBufferSize, 0);
    g_pFrontIoPipe = front_.get();
    g_pRearIoPipe = rear_.get();
    g_pFrontIoBuffer = frontBuffer_.data();
    g_pRearIoBuffer = rearBuffer_.data();
    dwReadBlockSize = kBlock;
    qwIoJobBytes = kPageBytes;
    g_WindowSent = g_GammaSent = 0;
    bLastADFStatus = 1;
  }
  void TearDown() override {
    bContinuousScan = bEndlessLength = bEopCarry = bMultifeedContinue = bSkewContinue = 0;
    g_pFrontIoPipe = g_pRearIoPipe = nullptr;
    g_pFrontIoBuffer = g_pRearIoBuffer = nullptr;
    g_pFrontImageProcess = g_pRearImageProcess = nullptr;
    front_->Destroy();
    rear_->Destroy();
    std::memset(g_InquiryData, 0, sizeof g_InquiryData);
    Micr(0);
    JobTest::TearDown();
  }
  // The request the rows share: gray, 4 pixels of 8 bits, 4 lines; a batch of pages.
  void Configure(int kind, bool endless, bool continuous) {
    ScanParameter p = Request(2, kind < 0 ? 1 : 4, 4, endless ? 0xFFFFFFFFu : 4);
    p.EnableBatchScan = 1;
    if (continuous) p.ExtScanParam |= 0x2000;
    if (kind >= 0) model_.SetTransferKind(static_cast<uint32_t>(kind));
    Use(p);
    bEndlessLength = endless ? 1 : 0;
    bContinuousScan = continuous && !endless ? 1 : 0;
    // The carry of the kinds that end pages inside a block, as job start sets it.
    bEopCarry = kind == 2 ? 1 : 0;
  }
  // Runs the thread to its end and describes what the pipes hold.
  std::vector<std::string> Run() {
    IOThread(nullptr);
    std::vector<std::string> out;
    rearExpected_.clear();
    while (front_->DataSize() > 0) {
      PacketHeader h{};
      // A header that announces more than follows ends the stream as "?".
      if (front_->DataSize() < static_cast<int64_t>(sizeof h)) break;
      front_->Read(sizeof h, &h);
      if (h.dwSize > front_->DataSize()) {
        out.push_back("?");
        break;
      }
      Bytes data(h.dwSize);
      if (h.dwSize) front_->Read(h.dwSize, data.data());
      uint32_t offset = 0, read = 0;
      out.push_back(Describe(h, data, scanner_.imageReads, kBufferSize, &offset, &read));
      if (h.type == PACKET_IMAGE && read != ~0u)
        for (uint32_t i = 0; i < h.dwSize; ++i) rearExpected_.push_back(RearByte(read, offset + i));
    }
    EXPECT_EQ(front_->DataSize(), 0) << "bytes that no header announces";
    if (front_->DataSize() > 0) front_->Read(static_cast<uint32_t>(front_->DataSize()), nullptr);
    rearHeld_.assign(static_cast<size_t>(rear_->DataSize()), 0);
    if (!rearHeld_.empty()) rear_->Read(static_cast<uint32_t>(rearHeld_.size()), rearHeld_.data());
    return out;
  }

  ScriptedScanner scanner_;
  std::unique_ptr<Pipe> front_, rear_;
  Bytes frontBuffer_, rearBuffer_;
  Bytes rearExpected_, rearHeld_;  // the rear bytes the front packets announce, and the pipe's
};

struct Row {
  const char* name;
  int kind;  // -1: simplex
  bool endless, continuous;
  std::vector<ScriptedRead> reads;
  std::vector<uint8_t> media;
  std::vector<std::string> expected;
  std::function<void(IoRunTest&, ScriptedScanner&)> extra = nullptr;
  std::vector<uint32_t> caps = {kCapNoCalibration};
};

class IoRunTableTest : public IoRunTest {};

// Two sheets, each 16 bytes a side: fixed length reads the page as the remaining count gives
// it, the last read meeting the device's end of page; unknown length reads until the end of
// page, whose count the sense data give.
const ScriptedRead kEnd0 = EndOfPage(0, 0);

TEST_F(IoRunTableTest, ThePacketStreamOfEveryTransferForm) {
  const std::vector<Row> rows = {
      // Page mode, fixed length. Simplex and kind 0 (both sides in one read) take 16 bytes.
      {"simplex fixed",
       -1,
       false,
       false,
       {Data(8), Data(8), kEnd0, Data(8), Data(8), kEnd0},
       {1, 0},
       {"I r0@0+8", "I r1@0+8", "I +0 L", "E", "R", "I r3@0+8", "I r4@0+8", "I +0 L", "E",
        "R last"}},
      {"kind 0 fixed",
       0,
       false,
       false,
       {Data(8), Data(8), kEnd0, Data(8), Data(8), kEnd0},
       {1, 0},
       {"I r0@0+8", "I r1@0+8", "I +0 L", "E", "R", "I r3@0+8", "I r4@0+8", "I +0 L", "E",
        "R last"}},
      // Kinds 1 to 3 send both sides in one stream: twice the bytes.
      {"kind 1 fixed",
       1,
       false,
       false,
       {Data(8), Data(8), Data(8), Data(8), kEnd0},
       {0},
       {"I r0@0+8", "I r1@0+8", "I r2@0+8", "I r3@0+8", "I +0 L", "E", "R last"}},
      // A block-sized end packet: the whole block, its image count as effective size.
      {"kind 2 fixed",
       2,
       false,
       false,
       {Data(8), Data(8), Data(8), Data(8), EndOfPage(8, 0)},
       {0},
       {"I r0@0+8", "I r1@0+8", "I r2@0+8", "I r3@0+8", "I r4@0+8/e0 L", "E", "R last"}},
      {"kind 3 fixed",
       3,
       false,
       false,
       {Data(8), Data(8), Data(8), Data(8), EndOfPage(8, 0)},
       {0},
       {"I r0@0+8", "I r1@0+8", "I r2@0+8", "I r3@0+8", "I r4@0+8/e0 L", "E", "R last"}},
      // Kinds 4 and 5: the front page is scanned, the rear page reads the same sheet again
      // (as many bytes as the front brought), kind 5 releasing only after the rear.
      {"kind 4 fixed",
       4,
       false,
       false,
       {Data(8), Data(8), kEnd0, Data(8), Data(8), kEnd0},
       {0},
       {"I r0@0+8", "I r1@0+8", "I +0 L", "E", "R", "I r3@0+8", "I r4@0+8", "I +0 L", "E",
        "R last"}},
      {"kind 5 fixed",
       5,
       false,
       false,
       {Data(8), Data(8), kEnd0, Data(8), Data(8), kEnd0},
       {0},
       {"I r0@0+8", "I r1@0+8", "I +0 L", "E", "R", "I r3@0+8", "I r4@0+8", "I +0 L", "E",
        "R last"}},

      // Unknown length: the sheet's own end of page ends it, its count rounded to lines.
      {"simplex unknown",
       -1,
       true,
       false,
       {Data(8), Data(8), Data(8), EndOfPage(8, 6)},
       {0},
       {"I r0@0+8", "I r1@0+8", "I r2@0+8", "I r3@0+4 L", "E", "R last"}},
      {"kind 0 unknown",
       0,
       true,
       false,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 8)},
       {1, 0},
       {"I r0@0+8", "I r1@0+4 L", "E", "R", "I r2@0+8", "I r3@0+8 L", "E", "R last"}},
      {"kind 1 unknown",
       1,
       true,
       false,
       {Data(8), Data(8), Data(8), EndOfPage(8, 8)},
       {0},
       {"I r0@0+8", "I r1@0+8", "I r2@0+8", "I r3@0+8 L", "E", "R last"}},
      // Kind 2 carries what follows the page end into the next page.
      {"kind 2 unknown",
       2,
       true,
       false,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 8)},
       {1, 0},
       {"I r0@0+8", "I r1@0+8/e4 L", "E", "R", "I r1@4+4", "I r2@0+8", "I r3@0+8 L", "E",
        "R last"}},
      {"kind 3 unknown",
       3,
       true,
       false,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 8)},
       {1, 0},
       {"I r0@0+8", "I r1@0+8/e4 L", "E", "R", "I r2@0+8", "I r3@0+8 L", "E", "R last"}},
      {"kind 4 unknown",
       4,
       true,
       false,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 4)},
       {0},
       {"I r0@0+8", "I r1@0+4 L", "E", "R", "I r2@0+8", "I r3@0+4 L", "E", "R last"}},
      {"kind 5 unknown",
       5,
       true,
       false,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 4)},
       {0},
       {"I r0@0+8", "I r1@0+4 L", "E", "R", "I r2@0+8", "I r3@0+4 L", "E", "R last"}},

      // Continuous mode: one pass, the tail of the block after a page end opens the next
      // page; after the last sheet one more end of page closes the empty page that follows.
      {"simplex continuous",
       -1,
       false,
       true,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 4)},
       {1, 0},
       {"I r0@0+8", "I r1@0+4 L", "E", "I r1@4+4", "I r2@0+8", "I r3@0+4 L", "E", "I r3@4+4", "E",
        "R last"}},
      {"kind 0 continuous",
       0,
       false,
       true,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 4)},
       {1, 0},
       {"I r0@0+8", "I r1@0+4 L", "E", "I r1@4+4", "I r2@0+8", "I r3@0+4 L", "E", "I r3@4+4", "E",
        "R last"}},
      {"kind 1 continuous",
       1,
       false,
       true,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 4)},
       {1, 0},
       {"I r0@0+8", "I r1@0+4 L", "E", "I r1@4+4", "I r2@0+8", "I r3@0+4 L", "E", "I r3@4+4", "E",
        "R last"}},
      // Kinds 2 and 3 carry no tail: the block-sized end packet holds it.
      {"kind 2 continuous",
       2,
       false,
       true,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 4)},
       {1, 0},
       {"I r0@0+8", "I r1@0+8/e4 L", "E", "I r2@0+8", "I r3@0+8/e4 L", "E", "E", "R last"}},
      {"kind 3 continuous",
       3,
       false,
       true,
       {Data(8), EndOfPage(8, 4), Data(8), EndOfPage(8, 4)},
       {1, 0},
       {"I r0@0+8", "I r1@0+8/e4 L", "E", "I r2@0+8", "I r3@0+8/e4 L", "E", "E", "R last"}},

      // Page events.
      {"multifeed, go on with a notice",
       -1,
       false,
       false,
       {Data(8), {8, 3101, 0}, kEnd0},
       {0},
       {"I r0@0+8", "I r1@0+8 m187/3101", "I +0 L", "E", "R last"},
       [](IoRunTest&, ScriptedScanner&) { bMultifeedContinue = 1; }},
      {"multifeed, stop",
       -1,
       false,
       false,
       {Data(8), {8, 3101, 0}},
       {},
       {"I r0@0+8", "I +0 s187/3101", "E", "R s187/3101 last"}},
      {"multifeed forwarded as a virtual end of page",
       -1,
       false,
       false,
       {Data(8), {8, 3101, 0}},
       {},
       {"I r0@0+8", "I +0 L", "E", "R s187/3101 last"},
       nullptr,
       {kCapNoCalibration, kCapMultifeedVirtualEnd}},
      {"skew at the release, go on with a notice",
       -1,
       false,
       false,
       {Data(8), Data(8), kEnd0},
       {0},
       {"I r0@0+8", "I r1@0+8", "I +0 L", "E", "R m253/2033 last"},
       [](IoRunTest&, ScriptedScanner& s) {
         bSkewContinue = 1;
         s.releaseCodes = {2033};
       }},
      {"skew forwarded as a virtual end of page",
       -1,
       false,
       false,
       {Data(8), {8, 2033, 0}},
       {},
       {"I r0@0+8", "I +0 L", "E", "R s253/2033 last"},
       [](IoRunTest& t, ScriptedScanner&) {
         ScanParameter p = Request(2, 1, 4, 4);
         p.EnableBatchScan = 1;
         p.ExtScanParam2 = 1u << 26;
         t.Use(p);
       }},
      // Several page ends in one block of 16: each entry closes the page before with the rest
      // of the block from its position and shift, and the page end after the list takes the
      // last entry's bytes from its shift (rounded to lines); kind 2 carries what follows.
      {"end-of-page list",
       2,
       true,
       false,
       {Data(16), {16, 64003, 0}, EndOfPage(16, 16)},
       {1, 0},
       {"I r0@0+16", "I +0 L", "E", "I r1@8+8 L", "E", "I r1@6+10/e4 L", "E", "R", "I r1@10+6",
        "I r2@0+16 L", "E", "R last"},
       [](IoRunTest&, ScriptedScanner& s) {
         dwReadBlockSize = 16;
         s.list = {4, 6, 0};
       }},
      // An entry whose page end would reach past the read's bytes is not taken: the list
      // ends before it.
      {"end-of-page list past the read",
       -1,
       true,
       false,
       {Data(8), {8, 64003, 0}},
       {0},
       {"I r0@0+8", "I r1@0+8 L", "E", "R last"},
       [](IoRunTest&, ScriptedScanner& s) {
         s.list = {6, 0};
       }},
      {"end-of-page list, an entry past the read after one inside",
       -1,
       true,
       false,
       {Data(16), {16, 64003, 0}},
       {0},
       {"I r0@0+16", "I +0 L", "E", "I r1@4+4 L", "E", "R last"},
       [](IoRunTest&, ScriptedScanner& s) {
         dwReadBlockSize = 16;
         s.list = {4, 12, 0};
       }},
      // In continuous mode the shift of a list ends with its page: the next reads start at
      // the block's beginning.
      {"end-of-page list, continuous",
       -1,
       false,
       true,
       {{8, 64003, 0}, Data(8), EndOfPage(8, 8)},
       {1, 0},
       {"I +0 L", "E", "I r0@4+4 L", "E", "I r1@0+8", "I r2@0+8 L", "E", "E", "R last"},
       [](IoRunTest&, ScriptedScanner& s) {
         s.list = {4, 0};
       }},
      // An imprinted page carries its MICR result after its end, before the release; in
      // continuous mode before each page end.
      {"imprinter page",
       -1,
       false,
       false,
       {Data(8), Data(8), kEnd0},
       {0},
       {"I r0@0+8", "I r1@0+8", "I +0 L", "E", "M96", "R last"},
       [](IoRunTest& t, ScriptedScanner& s) {
         s.imprinter = true;
         t.Micr(1);
       }},
      {"imprinter page, continuous",
       -1,
       false,
       true,
       {Data(8), EndOfPage(8, 8), EndOfPage(8, 8)},
       {1, 0},
       {"I r0@0+8", "I r1@0+8 L", "M96", "E", "I r2@0+8 L", "M96", "E", "E", "M96", "R last"},
       [](IoRunTest& t, ScriptedScanner& s) {
         s.imprinter = true;
         t.Micr(1);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    scanner_.Reset();
    scanner_.imageReads = 0;
    scanner_.script.assign(row.reads.begin(), row.reads.end());
    scanner_.media.assign(row.media.begin(), row.media.end());
    scanner_.list.clear();
    scanner_.releaseCodes.clear();
    scanner_.imprinter = false;
    Micr(0);
    model_.SetCaps(row.caps);
    bMultifeedContinue = bSkewContinue = 0;
    dwReadBlockSize = kBlock;
    Configure(row.kind, row.endless, row.continuous);
    if (row.extra) row.extra(*this, scanner_);
    EXPECT_EQ(Run(), row.expected);
    // Two-sided I/O pipes (kind 0) carry the rear bytes of exactly the front packets.
    if (row.kind == 0)
      EXPECT_EQ(rearHeld_, rearExpected_);
    else
      EXPECT_TRUE(rearHeld_.empty());
    EXPECT_TRUE(scanner_.script.empty()) << scanner_.script.size() << " reads left";
  }
}

class IoRunStepTest : public IoRunTest {};

TEST_F(IoRunStepTest, APipelineThatRefusesItsStagesReportsItsOwnPair) {
  // The rear pipeline refuses the job's stage list (a wider diffusion line than it was built
  // for); the front one takes it. The host must see the rear pipeline's pair.
  const ParamErrorDiffusion built{4}, wider{8};
  const StageSpec builtList[] = {{kStageGray8ToErrorDiffusion, &built}};
  model_.front = {{kStageGray8ToErrorDiffusion, &built}};
  model_.rear = {{kStageGray8ToErrorDiffusion, &wider}};
  ImageProcess front, rear;
  ASSERT_TRUE(front.Create(1, builtList));
  ASSERT_TRUE(rear.Create(1, builtList));
  g_pFrontImageProcess = &front;
  g_pRearImageProcess = &rear;
  Configure(0, false, false);
  scanner_.script = {Data(8), Data(8), kEnd0};
  EXPECT_EQ(Run(), (std::vector<std::string>{"I +0 s151/2005", "E", "R last"}));
  EXPECT_EQ(scanner_.Count(scsi::kScan), 0);
}

TEST_F(IoRunStepTest, PairedPagesReadTheSkewAngleOfEveryPage) {
  // Kind 5 releases the sheet only after its rear page; the front page's angle is read all
  // the same. Kind 4 releases after each page.
  g_InquiryData[157] |= 0x08;
  for (int kind : {4, 5}) {
    SCOPED_TRACE(kind);
    scanner_.Reset();
    scanner_.imageReads = 0;
    scanner_.Answer(0xAD, {0x12, 0x34});
    scanner_.script = {Data(8), Data(8), kEnd0, Data(8), Data(8), kEnd0};
    scanner_.media = {0};
    ClearSkewAngleQueue();
    Configure(kind, false, false);
    Run();
    EXPECT_EQ(scanner_.Count(scsi::kRead10, 0xAD), 2);
    EXPECT_EQ(scanner_.Count(scsi::kReleaseUnit), kind == 4 ? 2 : 1);
    EXPECT_EQ(scanner_.Count(scsi::kScan), 1);  // the rear page is the same sheet
  }
}

TEST_F(IoRunStepTest, ADedicatedBackgroundScanBuildsTheRasterBeforeThePages) {
  // A model that scans its background first: 2 lines of the device's 8 pixels at 300 dpi.
  ReleaseBackgroundRaster();
  model_.SetCaps({kCapNoCalibration, kCapBackgroundScanFirst});
  ScanParameter p = Request(2, 1, 8, 4);
  p.EnableBatchScan = 1;
  p.byBackgroundLines = 2;
  Use(p);
  g_InquiryData[85] = 0, g_InquiryData[86] = 8;
  qwIoJobBytes = 32;
  scanner_.script = {Data(16), Data(8), Data(8), Data(8), Data(8), kEnd0};
  scanner_.media = {0};
  const std::vector<std::string> stream = Run();
  // The job goes on with its page; the first read was the background's.
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(stream.front(), "I r1@0+8");
  EXPECT_EQ(stream.back(), "R last");
  const BackgroundRaster& raster = CurrentBackgroundRaster();
  ASSERT_NE(raster.front, nullptr);
  ASSERT_EQ(raster.size, 16u);
  Bytes expected;
  for (uint32_t i = 0; i < 16; ++i) expected.push_back(FrontByte(0, i));
  EXPECT_EQ(Bytes(raster.front, raster.front + raster.size), expected);
  // The padding colour is the mean of the middle half of the raster's first line.
  uint32_t sum = 0;
  for (uint32_t i = 2; i < 6; ++i) sum += FrontByte(0, i);
  uint8_t front[3], rear[3];
  GetPaddingColours(front, rear);
  EXPECT_EQ(front[0], sum / 4);
  // Its own window (the background lines alone) and scan, then the page's window and scan.
  std::vector<uint8_t> order;
  for (const SeenCommand& c : scanner_.seen)
    if (c.opcode() == scsi::kSetWindow || c.opcode() == scsi::kScan ||
        c.opcode() == scsi::kReserveUnit || c.opcode() == scsi::kReleaseUnit)
      order.push_back(c.opcode());
  EXPECT_EQ(order, (std::vector<uint8_t>{scsi::kSetWindow, scsi::kReserveUnit, scsi::kScan,
                                         scsi::kReleaseUnit, scsi::kSetWindow, scsi::kReserveUnit,
                                         scsi::kScan, scsi::kReleaseUnit}));
  ReleaseBackgroundRaster();
}

TEST_F(IoRunStepTest, ADedicatedBackgroundScanSplitsTheSidesAsTheTransferKindSendsThem) {
  // Kind 0 reads the sides into two buffers; kinds 1 to 3 send them interleaved in units (4
  // bytes here) in one buffer of both sides.
  for (uint32_t kind : {0u, 1u, 2u}) {
    SCOPED_TRACE(kind);
    ReleaseBackgroundRaster();
    scanner_.Reset();
    scanner_.imageReads = 0;
    model_.SetCaps({kCapNoCalibration, kCapBackgroundScanFirst});
    model_.SetTransferKind(kind);
    model_.interleave = 4;
    ScanParameter p = Request(2, 4, 8, 4);
    p.EnableBatchScan = 1;
    p.byBackgroundLines = 2;
    Use(p);
    g_InquiryData[85] = 0, g_InquiryData[86] = 8;
    scanner_.script = {Data(32)};
    scanner_.media = {0};
    Run();
    Bytes front, rear;
    for (uint32_t i = 0; i < 16; ++i) {
      if (kind == 0) {
        front.push_back(FrontByte(0, i));
        rear.push_back(RearByte(0, i));
      } else {
        // Unit k of the side is unit 2k (front) or 2k + 1 (rear) of the stream.
        front.push_back(FrontByte(0, i / 4 * 8 + i % 4));
        rear.push_back(FrontByte(0, i / 4 * 8 + 4 + i % 4));
      }
    }
    const BackgroundRaster& raster = CurrentBackgroundRaster();
    ASSERT_NE(raster.front, nullptr);
    ASSERT_NE(raster.rear, nullptr);
    ASSERT_EQ(raster.size, 16u);
    EXPECT_EQ(Bytes(raster.front, raster.front + raster.size), front);
    EXPECT_EQ(Bytes(raster.rear, raster.rear + raster.size), rear);
  }
  ReleaseBackgroundRaster();
}

// Jobs with the real I/O thread and no image thread: the front read pipe is the front I/O
// pipe, whose page limit holds the thread back until the host counts pages out.
class IoRunJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    g_pIoObject = &scanner_;
    scanner_.bufferSize = 0;
    model_.SetCaps({kCapNoCalibration, kCapNoTailCarry});
    JobThreadProcs procs;
    procs.io = &IOThread;
    SetJobThreadProcs(procs);
    BatchScanParameter batch{};
    batch.dwMaximumCachePage = 1;
    ApplyBatchScanParameter(&batch);
    g_WindowSent = g_GammaSent = 0;
  }
  void TearDown() override {
    ApplyBatchScanParameter(nullptr);
    JobTest::TearDown();
  }
  // EndJob from another thread, bounded: a drain that leaves the I/O thread waiting fails
  // the case, and the pages are then counted out here so the run goes on.
  void EndJobWithin(std::chrono::seconds limit) {
    Pipe* pipe = g_pFrontIoPipe;
    auto done = std::async(std::launch::async, [] { return EndJob(); });
    if (done.wait_for(limit) == std::future_status::ready) return;
    ADD_FAILURE() << "EndJob does not return: the I/O thread waits for the page count";
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
      pipe->DecreasePageCount();
  }
  ScriptedScanner scanner_;
};

TEST_F(IoRunJobTest, TheContinuousDrainCountsOutThePagesItDiscards) {
  ScanParameter p = Request(2, 1, 4, 4);
  p.EnableBatchScan = 1;
  p.ExtScanParam = 0x2000;
  SetHostParameter(p);
  // Three sheets; the job start's media check comes first.
  scanner_.media = {1, 1, 1, 0};
  scanner_.script = {EndOfPage(16, 16), EndOfPage(16, 16), EndOfPage(16, 16)};
  ASSERT_EQ(StartJob(), 1);
  ASSERT_TRUE(bContinuousScan);
  EndJobWithin(std::chrono::seconds(30));
  EXPECT_TRUE(scanner_.script.empty());
}

TEST_F(IoRunJobTest, TheEndJobDrainCountsOutThePagesItDiscards) {
  ScanParameter p = Request(2, 1, 4, 4);
  p.EnableBatchScan = 1;
  SetHostParameter(p);
  // The first block holds two page ends: two pages wait in the pipe before the next scan.
  scanner_.media = {1, 1};
  scanner_.script = {{16, 64003, 0}, Data(16), Data(16), kEnd0};
  scanner_.list = {4, 0};
  ASSERT_EQ(StartJob(), 1);
  for (int i = 0; i < 3000 && g_pFrontIoPipe->PageCount() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(g_pFrontIoPipe->PageCount(), 2u);
  EndJobWithin(std::chrono::seconds(30));
}

// The trace of a job at a given level, into this test's folder.
class TraceScope {
 public:
  explicit TraceScope(uint32_t level) : folder_(logtest::MakeTestFolder()) {
    plat::MemorySettingsKey key;
    key.SetString("SAVEPATH", folder_);
    key.SetDword("DEBUGLEVEL", level);
    key.SetDword("BUFFERED_LOG", 0);
    plat::SetSettingsSourceForTest(
        [key] { return std::make_unique<plat::MemorySettingsKey>(key); });
    LogSetClockMeasureForTest([] { return logtest::kFakeClock; });
    LogStart();
  }
  ~TraceScope() {
    LogStop();
    LogSetClockMeasureForTest(nullptr);
    plat::SetSettingsSourceForTest({});
  }
  const std::string& Folder() const { return folder_; }
  // The traced lines that contain text, from it on.
  std::vector<std::string> Lines(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& line : logtest::SplitLines(logtest::ReadFile(folder_ + "KQDrv.txt"))) {
      const size_t at = line.find(text);
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }

 private:
  std::string folder_;
};

TEST_F(IoRunStepTest, TheReadTraceShowsTheLastReadsCount) {
  TraceScope trace(2);
  Configure(-1, false, false);
  scanner_.script = {Data(8), Data(8), kEnd0};
  Run();
  EXPECT_EQ(trace.Lines("IOThread: Read image"),
            (std::vector<std::string>{"IOThread: Read image 0 Bytes remain 16 bytes",
                                      "IOThread: Read image 8 Bytes remain 8 bytes",
                                      "IOThread: Read image 8 Bytes remain 0 bytes"}));
}

TEST(ImageThreadDumpTest, APageStartsItsStageDumpsAfresh) {
  if (!g_DriverLock.IsInitialized()) InitCriticalSection(&g_DriverLock);
  TraceScope trace(3);
  const std::string dump = trace.Folder() + "IPRaw00-001.raw";
  ASSERT_TRUE(plat::AppendToFile(dump, "an earlier job's dump", 21));
  const ParamErrorDiffusion diffusion{8};
  const StageSpec list[] = {{kStageGray8ToErrorDiffusion, &diffusion}};
  ImageProcess process;
  ASSERT_TRUE(process.Create(1, list));
  Pipe in(1 << 16, 1 << 20), out(1 << 16, 1 << 20);
  const Bytes line(8, 0x80);
  PacketHeader h = MakePacketHeader(PACKET_IMAGE);
  h.dwSize = h.dwEffectiveSize = 8;
  h.bLastImagePacket = 1;
  in.Write(sizeof h, &h);
  in.Write(8, line.data());
  PacketHeader end = MakePacketHeader(PACKET_RELEASE_UNIT);
  end.bLastPacket = 1;
  in.Write(sizeof end, &end);
  uint8_t work[64];
  RunImageProcessSimplex({&in, nullptr, &out, nullptr}, process, work, sizeof work);
  const std::string written = logtest::ReadFile(dump);
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(written.find("earlier"), std::string::npos);
  in.Destroy();
  out.Destroy();
}

}  // namespace
