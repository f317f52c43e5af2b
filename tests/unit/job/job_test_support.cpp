/*
 * Implements the scripted feeder, the three scripted job threads and the fixture for the job
 * tests. The I/O thread turns each scripted page into an image packet, an end-of-page packet and a
 * release packet in the front I/O pipe. The de-multiplexing thread copies the front I/O pipe into
 * the front de-duplex pipe and repeats each image payload into the rear de-duplex pipe. The image
 * thread copies the front image pipes and, when present, the rear ones. Each thread records its
 * start through Feeder().Started with the thread handles it found already valid; SetUp makes the
 * fixture's transport and model current, and TearDown ends any job still running before unhooking
 * them.
 */
#include "job_test_support.h"

// Locked because the job threads call this concurrently.
void ScriptedFeeder::Started(const char* name, std::vector<std::string> createdBefore) {
  std::string entry = name;
  for (size_t i = 0; i < createdBefore.size(); ++i) entry += (i ? "," : "<") + createdBefore[i];
  std::lock_guard<std::mutex> g(mutex);
  started.push_back(entry);
}

// One feeder for the whole process; SetUp clears its pages and entries before each test.
ScriptedFeeder& Feeder() {
  static ScriptedFeeder feeder;
  return feeder;
}

namespace {

// Forwards packets from one pipe to another until the job's last packet; rear bytes of
// image packets go from rearIn to rearOut when both are there.
void PassThrough(Pipe* in, Pipe* out, Pipe* rearIn, Pipe* rearOut) {
  // Each packet is a header followed by dwSize payload bytes; both are forwarded before the packet
  // type is looked at.
  std::vector<uint8_t> data;
  for (;;) {
    PacketHeader h;
    in->Read(sizeof h, &h);
    const uint32_t size = h.dwSize;
    data.resize(size);
    in->Read(size, data.data());
    out->Write(sizeof h, &h);
    out->Write(size, data.data());
    // Without a rear input the front payload is written again to the rear output; rearIn equal to
    // rearOut skips the rear copy.
    if (h.type == PACKET_IMAGE && rearOut && rearIn != rearOut) {
      // Without a rear input (de-multiplexing) the rear side is split from the front data.
      if (rearIn) rearIn->Read(h.dwSize, data.data());
      rearOut->Write(h.dwSize, data.data());
    }
    if (h.type == PACKET_END_OF_PAGE) out->IncreasePageCount();
    // The last release packet is forwarded before returning, so the next thread sees the end too.
    if (h.type == PACKET_RELEASE_UNIT && h.bLastPacket) return;
  }
}

}  // namespace

unsigned ScriptedImageThread(void*) {
  Feeder().Started("image");
  Pipe* rearIn = g_pRearImageInPipe;
  Pipe* rearOut = g_pRearImageOutPipe;
  PassThrough(g_pFrontImageInPipe, g_pFrontImageOutPipe, rearIn, rearOut);
  return 0;
}

unsigned ScriptedDeMuxThread(void*) {
  std::vector<std::string> before;
  // Only the image thread can be created before the de-multiplexing thread, so only its handle is
  // checked.
  if (IsHandleValid(&g_hImageThread)) before.push_back("image");
  Feeder().Started("demux", before);
  PassThrough(g_pFrontIoPipe, g_pFrontDeDuplexPipe, nullptr, g_pRearDeDuplexPipe);
  return 0;
}

unsigned ScriptedIoThread(void*) {
  std::vector<std::string> before;
  if (IsHandleValid(&g_hImageThread)) before.push_back("image");
  if (IsHandleValid(&g_hDeMuxThread)) before.push_back("demux");
  Feeder().Started("io", before);
  // Copies the script once, so changes made while the thread runs are not seen.
  const auto pages = Feeder().pages;
  // Writes two-sided packets only when the rear side is on and a rear I/O pipe exists.
  const bool twoSided = bRearSide && g_pRearIoPipe;
  for (size_t i = 0; i < pages.size(); ++i) {
    const ScriptedPage& pg = pages[i];
    // Each page fills with its own byte: page 2 gives 0x12 in front and 0x82 in the rear.
    std::memset(g_pFrontIoBuffer, static_cast<int>(0x10 + i), pg.bytes);
    if (twoSided) std::memset(g_pRearIoBuffer, static_cast<int>(0x80 + i), pg.bytes);
    g_ADFStatus = 1;
    // Set before WritePacket so the page's image packet carries the message.
    g_PendingMessageStatus = pg.message;
    g_PendingMessageStatusLong = pg.messageLong;
    WritePacket(twoSided, true, pg.bytes, pg.bytes, 0);
    PacketHeader eop = MakePacketHeader(PACKET_END_OF_PAGE);
    g_pFrontIoPipe->Write(sizeof eop, &eop);
    g_pFrontIoPipe->IncreasePageCount();
    // A page is last when it ends the script, carries a status or finds the cancel flag set; its
    // release packet then reports ADF status 0.
    const bool last = i + 1 == pages.size() || pg.status != 0 || IsCancelSet();
    PacketHeader rel = MakePacketHeader(PACKET_RELEASE_UNIT);
    rel.bADFStatus = last ? 0 : 1;
    rel.dwStatus = pg.status;
    rel.dwStatusLong = pg.statusLong;
    rel.bLastPacket = last ? 1 : 0;
    g_pFrontIoPipe->Write(sizeof rel, &rel);
    if (last) return 0;
  }
  // Reached only with an empty script: the job still gets a single last release packet.
  PacketHeader rel = MakePacketHeader(PACKET_RELEASE_UNIT);
  rel.bLastPacket = 1;
  g_pFrontIoPipe->Write(sizeof rel, &rel);
  return 0;
}

void JobTest::SetUp() {
  // Created once per process; later SetUps find them and leave them as they are.
  if (!g_DriverLock.IsInitialized()) InitCriticalSection(&g_DriverLock);
  if (!IsHandleValid(&g_BackgroundMutex)) CreateUnownedMutex(&g_BackgroundMutex);
  std::memset(AP.ScanParameter, 0, sizeof AP.ScanParameter);
  std::memset(g_InquiryData, 0, sizeof g_InquiryData);
  std::memset(g_BatchScanUser, 0, sizeof g_BatchScanUser);
  // Identity gamma tables, so a test sees only the adjustments the model makes.
  for (auto& t : g_GammaTables)
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  ClearLastStatus();
  ClearLastMessage();
  Feeder().pages.clear();
  Feeder().started.clear();
  SetJobThreadProcs(ScriptedThreads());
  g_pIoObject = &io_;
  g_pScanner = &model_;
}

void JobTest::TearDown() {
  // Ends a job a failing test left running, before the transport and model it uses are unhooked.
  if (g_pfnEndRunningJob) EndJob();
  g_pIoObject = nullptr;
  g_pScanner = nullptr;
  SetJobThreadProcs({});
}
