// Job start and end against the test models and the scripted transport: the pipe plan case
// by case, every start failure leaving nothing held, and whole jobs page by page.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "image/image_process.h"
#include "job/batch_scan.h"
#include "job_test_support.h"

namespace {

// Rounds up to the next block boundary and always adds a whole block, even for an exact multiple:
// with block size B, 0 gives B, B-1 gives B and 40B gives 41B.
int64_t Rounded(int64_t size) { return (size / Pipe::kBlockSize + 1) * Pipe::kBlockSize; }

// Namespace-scope so the stage spec below can keep its address for the whole test run.
ParamPixelWidth g_width{100};
const StageSpec kPassStage{kStageNoProcessing, &g_width};

// Takes a copy and sorts it, so thread entries compare equal whatever order the threads ran in;
// {"io<image", "image"} gives "image io<image".
std::string Joined(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// What the started threads record when the job creates them in this order ("image,io").
std::string CreatedInOrder(const std::string& order) {
  // Builds each entry as the thread name, then "<" and the earlier names joined by commas:
  // "image,demux,io" gives "image", "demux<image" and "io<image,demux", which are then sorted and
  // joined. The loop runs while from <= size so the part after the last comma is kept; find
  // returns npos there and min clamps it to the end.
  std::vector<std::string> entries, before;
  size_t from = 0;
  while (from <= order.size()) {
    const size_t comma = std::min(order.find(',', from), order.size());
    std::string entry = order.substr(from, comma - from);
    for (size_t i = 0; i < before.size(); ++i) entry += (i ? "," : "<") + before[i];
    entries.push_back(entry);
    before.push_back(order.substr(from, comma - from));
    from = comma + 1;
  }
  return Joined(entries);
}

// Every job global must be back at its idle value: no device lock hold, no pipes, no job buffer,
// no front image process, no end callback, no thread handle and no working flag.
void ExpectNothingHeld(const JobTransport& io) {
  EXPECT_EQ(io.holds, 0);
  EXPECT_EQ(g_JobPipeCount, 0);
  EXPECT_EQ(g_pJobBuffer, nullptr);
  EXPECT_EQ(g_pFrontImageProcess, nullptr);
  EXPECT_EQ(g_pfnEndRunningJob, nullptr);
  EXPECT_FALSE(IsHandleValid(&g_hIoThread));
  EXPECT_FALSE(IsHandleValid(&g_hImageThread));
  EXPECT_FALSE(IsHandleValid(&g_hDeMuxThread));
  EXPECT_EQ(APjobWorking, 0);
}

// One expected pipe plan: plan is the g_PipePlanIndex the start must choose, method and ext go
// into the request, kind is the model's transfer kind, and stages gives front and rear one pass
// stage each.
struct PlanCase {
  int plan;
  uint8_t method;
  uint32_t kind;
  uint16_t ext;
  bool stages;
  const char* pipes;    // creation order: I io sizes, R read sizes, Q rear size, M read min/io max
  int frontRead;        // index in creation order
  int rearRead;         // -1 none
  const char* threads;
};

// One letter per pipe in creation order; frontRead and rearRead index into it. Plan 5, "IIRQ",
// expects pipes 0 and 1 sized as I/O pipes, the front read pipe at index 2 and a rear-sized rear
// read pipe at index 3.
const PlanCase kPlanCases[] = {
    {0, 1, 0, 0, false, "I", 0, -1, "io"},
    {1, 1, 0, 0, true, "IR", 1, -1, "image,io"},
    {4, 4, 0, 0, false, "IQ", 0, 1, "io"},
    {5, 4, 0, 0, true, "IIRQ", 2, 3, "image,io"},
    {6, 4, 1, 0, false, "IRQ", 1, 2, "demux,io"},
    {7, 4, 1, 0, true, "IRRRQ", 3, 4, "image,demux,io"},
    {12, 4, 0, 0x0800, false, "II", 0, 1, "io"},
    {13, 4, 0, 0x0800, true, "IIRR", 2, 3, "image,io"},
    {14, 4, 2, 0x0800, false, "IRR", 1, 2, "demux,io"},
    {15, 4, 3, 0x0800, true, "IRRRM", 3, 4, "image,demux,io"},
};

}  // namespace

TEST_F(JobTest, EveryPipePlanCreatesItsPipesAndThreadsInOrder) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE("plan " + std::to_string(c.plan));
    // Reset on every pass because the previous plan left its pages, thread entries and stage lists
    // behind.
    Feeder().pages = {ScriptedPage{}};
    Feeder().started.clear();
    model_.SetTransferKind(c.kind);
    model_.interleaveInLines = true;
    model_.interleave = 80;
    model_.front = model_.rear = {};
    if (c.stages) model_.front = model_.rear = {kPassStage};
    // Mode 2, 100 pixels and 30000 lines for every plan, so only method, kind, ext and stages
    // decide the plan.
    ScanParameter p = Request(2, c.method, 100, 30000);
    p.ExtScanParam = c.ext;
    SetHostParameter(p);

    ASSERT_EQ(StartJob(), 1);
    EXPECT_EQ(g_PipePlanIndex, c.plan);
    const std::string kinds = c.pipes;
    ASSERT_EQ(g_JobPipeCount, static_cast<int>(kinds.size()));
    const JobSizing& s = g_JobSizing;
    for (size_t i = 0; i < kinds.size(); ++i) {
      int64_t lo = s.ioMinimum, hi = s.ioMaximum;
      if (kinds[i] == 'R') lo = s.readMinimum, hi = s.readMaximum;
      if (kinds[i] == 'Q') lo = hi = s.rearSize;
      if (kinds[i] == 'M') lo = s.readMinimum;
      EXPECT_EQ(g_JobPipes[i]->MinimizeAllocateSize(), Rounded(lo)) << "pipe " << i;
      // The maximum is the larger of the two rounded bounds, so a maximum below the minimum
      // expects the minimum.
      EXPECT_EQ(g_JobPipes[i]->MaximumAllocateSize(), std::max(Rounded(lo), Rounded(hi))) << i;
    }
    // The front I/O pipe is always the first one created.
    EXPECT_EQ(g_pFrontIoPipe, g_JobPipes[0]);
    EXPECT_EQ(g_pFrontReadPipe, g_JobPipes[c.frontRead]);
    EXPECT_EQ(g_pRearReadPipe, c.rearRead < 0 ? nullptr : g_JobPipes[c.rearRead]);
    EXPECT_EQ(EndJob(), 1);
    // Checked only after EndJob, which joins the threads, so each has recorded its entry by then.
    EXPECT_EQ(Joined(Feeder().started), CreatedInOrder(c.threads));
    ExpectNothingHeld(io_);
  }
}

// Spare blocks of earlier jobs beyond what the new job's pipes may still grow into are freed
// at its start instead of being held beside them.
TEST_F(JobTest, AStartKeepsNoMoreSpareBlocksThanItsPipesMayTake) {
  struct Case {
    const char* name;
    bool batch;
    uint32_t lines;
  };
  // A one-page job of 100 lines, and a batch job of 3000 lines.
  const Case kCases[] = {{"small page", false, 100}, {"batch", true, 3000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Empties the spare pool so the count below is only the blocks of the earlier pipe.
    Pipe::ReleaseSpareBlocks();
    { Pipe earlier(40 * Pipe::kBlockSize, 40 * Pipe::kBlockSize); }
    const int64_t spare = Pipe::SpareBlocks();
    ASSERT_EQ(spare, 41);
    Feeder().pages = {ScriptedPage{}};
    model_.front = {kPassStage};
    ScanParameter p = Request(2, 1, 1000, c.lines);
    p.EnableBatchScan = c.batch ? 1 : 0;
    SetHostParameter(p);
    ASSERT_EQ(StartJob(), 1);
    // Their room first: a block the threads take meanwhile leaves both.
    int64_t room = 0, held = 0;
    for (int i = 0; i < g_JobPipeCount; ++i) {
      Pipe* pipe = g_JobPipes[i];
      const int64_t total = pipe->TotalBufferSize();
      room += std::max<int64_t>(0, pipe->MaximumAllocateSize() - total);
      held += total;
    }
    // Guards the test itself: the earlier spare must exceed what the new pipes could ever hold, or
    // the start would have nothing to free.
    ASSERT_LT(room + held, spare * Pipe::kBlockSize);  // something to free
    EXPECT_LE(Pipe::SpareBlocks() * Pipe::kBlockSize, room);
    EXPECT_EQ(EndJob(), 1);
    ExpectNothingHeld(io_);
  }
  // Leaves the pool empty for the tests that follow.
  Pipe::ReleaseSpareBlocks();
}

TEST_F(JobTest, PlansWithoutPipesFailTheStart) {
  // A separate rear transfer with no rear side (transfer kind 4).
  model_.SetTransferKind(4);
  ScanParameter p = Request(2, 4, 100, 100);
  p.ExtScanParam = 0x0800;
  SetHostParameter(p);
  // The start fails with 151/2005, yet EndJob still returns 1 and leaves nothing held.
  EXPECT_EQ(StartJob(), 0);
  EXPECT_EQ(LastStatusPairs().dwStatus, 151u);
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 2005u);
  EXPECT_EQ(EndJob(), 1);
  ExpectNothingHeld(io_);
}

namespace {
// A spill file whose every reserve, write and read fails, so any pipe that spills hits a file
// failure; Path returns a fixed text.
class NoSpaceFile : public plat::TempFile {
 public:
  bool Reserve(uint64_t) override { return false; }
  bool WriteAt(uint64_t, const void*, size_t) override { return false; }
  bool ReadAt(uint64_t, void*, size_t) override { return false; }
  const std::string& Path() const override { return path_; }

 private:
  std::string path_ = "none";
};
// Matches the spill-file factory signature and ignores its arguments.
std::unique_ptr<plat::TempFile> MakeNoSpaceFile(const char*, plat::TempFileStep*) {
  return std::make_unique<NoSpaceFile>();
}
}  // namespace

TEST_F(JobTest, EveryStartFailureLeavesNothingHeld) {
  // Each case changes one thing from the baseline set in the loop; a status of 0 skips the
  // dwStatus check and only dwStatusLong is compared.
  struct Case {
    const char* name;
    void (*arrange)(JobTransport&, TestModel&, ScanParameter&);
    uint32_t status, statusLong;
  };
  const Case cases[] = {
      {"lock busy", [](JobTransport& io, TestModel&, ScanParameter&) { io.lockBusy = true; }, 150, 2000},
      {"no paper", [](JobTransport& io, TestModel&, ScanParameter&) { io.adf = 0; }, 105, 2015},
      {"lamp warming", [](JobTransport& io, TestModel&, ScanParameter&) { io.light = 2; }, 164, 2009},
      {"media check fails",
       [](JobTransport& io, TestModel&, ScanParameter&) { io.failing.insert({scsi::kMediaCheck, 0xFF}); },
       0, 2010},
      {"nvm read fails",
       [](JobTransport& io, TestModel& m, ScanParameter&) {
         // Capability 30 together with a failing NVM READ(10) is expected to end the start with
         // 2010.
         m.SetCaps({30});
         io.failing.insert({scsi::kRead10, scsi::kTypeNvm});
       },
       0, 2010},
      {"no pixels", [](JobTransport&, TestModel&, ScanParameter& p) { p.PixelNum = 0; }, 151, 2005},
      {"jpeg continuous duplex",
       [](JobTransport&, TestModel&, ScanParameter& p) {
         p.ScanMethod = 4;
         p.ScanMode = 7;
         p.ExtScanParam = 0x2000;
       },
       151, 2005},
      {"continuous with kind 4",
       [](JobTransport&, TestModel& m, ScanParameter& p) {
         m.SetTransferKind(4);
         p.ScanMethod = 4;
         p.ExtScanParam = 0x2000;
       },
       151, 2005},
      {"unknown stage",
       [](JobTransport&, TestModel& m, ScanParameter&) {
         static ParamPixelWidth w{100};
         m.front = {{999, &w}};
       },
       151, 2005},
      {"page too large",
       [](JobTransport&, TestModel&, ScanParameter& p) {
         p.PixelNum = 60000;
         p.BitPerPixel = 24;
         p.LineNum = p.HiWordLineNum = 0xFFFE;
       },
       127, 2006},
      {"spill disk full",
       [](JobTransport&, TestModel&, ScanParameter&) {
         BatchScanParameter b{};
         b.dwMaximumCacheSize = 1;  // every pipe spills
         ApplyBatchScanParameter(&b);
         // Every spill file the pipes create is a NoSpaceFile, which the start must report as
         // 186/186.
         Pipe::SetSpillFileFactoryForTest(&MakeNoSpaceFile);
       },
       186, 186},
      {"no I/O thread",
       [](JobTransport&, TestModel& m, ScanParameter&) {
         m.front = {kPassStage};
         JobThreadProcs procs = ScriptedThreads();
         procs.io = nullptr;
         SetJobThreadProcs(procs);
       },
       250, 2023},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the baseline on every pass, since an arrangement changes the transport, the model
    // or the thread procedures for good.
    io_.Reset();
    model_.SetCaps({});
    model_.SetTransferKind(0);
    model_.front = model_.rear = {};
    SetJobThreadProcs(ScriptedThreads());
    ScanParameter p = Request(2, 1, 100, 100);
    c.arrange(io_, model_, p);
    SetHostParameter(p);
    ClearLastStatus();
    EXPECT_EQ(StartJob(), 0);
    // Neither the scanning flag nor the working flag may stay set after a failed start.
    EXPECT_EQ(ThreadScanning, 0);
    EXPECT_EQ(APjobWorking, 0);
    if (c.status) EXPECT_EQ(LastStatusPairs().dwStatus, c.status);
    EXPECT_EQ(LastStatusPairs().dwStatusLong, c.statusLong);
    EXPECT_EQ(EndJob(), 1);
    ExpectNothingHeld(io_);
    // Restores the spill factory and the batch parameters here, or a spilling case would make
    // every later case spill.
    Pipe::SetSpillFileFactoryForTest(nullptr);
    ApplyBatchScanParameter(nullptr);
  }
}

#ifndef _WIN32
// A temporary folder that is missing or a plain file holds no spill file: that is a file
// failure (186/186), not a lack of memory.
TEST_F(JobTest, ASpillFolderThatCannotHoldAFileIs186) {
  // Kept so TMPDIR can be restored or unset afterwards; an unset variable is saved as empty but
  // restored by unsetting.
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  // An existing regular file, so a folder path that names it cannot hold a spill file.
  const std::string plainFile = "/proc/self/status";
  for (const std::string& folder : {std::string("/nonexistent-kq-spill-folder"), plainFile}) {
    SCOPED_TRACE(folder);
    setenv("TMPDIR", folder.c_str(), 1);
    BatchScanParameter b{};
    b.dwMaximumCacheSize = 1;  // every pipe spills
    ApplyBatchScanParameter(&b);
    model_.front = {kPassStage};
    SetJobThreadProcs(ScriptedThreads());
    SetHostParameter(Request(2, 1, 100, 100));
    ClearLastStatus();
    EXPECT_EQ(StartJob(), 0);
    EXPECT_EQ(LastStatusPairs().dwStatus, 186u);
    EXPECT_EQ(LastStatusPairs().dwStatusLong, 186u);
    EXPECT_EQ(EndJob(), 1);
    ExpectNothingHeld(io_);
    ApplyBatchScanParameter(nullptr);
  }
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}
#endif

TEST_F(JobTest, NoPaperFailsBeforeTheLampIsAsked) {
  io_.adf = 0;
  SetHostParameter(Request(2, 1, 100, 100));
  EXPECT_EQ(StartJob(), 0);
  // READ(10) with data type 0xA0 is the lamp query the transport answers with the light value;
  // none may be sent once MEDIA CHECK reports no paper.
  for (const auto& c : io_.seen) EXPECT_FALSE(c.opcode() == scsi::kRead10 && c.type() == 0xA0);
  EndJob();
}

// A start while a job is already running returns 1 without sending a command, creating pipes or
// taking a second lock hold.
TEST_F(JobTest, SecondStartChangesNothing) {
  Feeder().pages = {ScriptedPage{}};
  SetHostParameter(Request(2, 1, 100, 100));
  ASSERT_EQ(StartJob(), 1);
  Pipe* front = g_pFrontIoPipe;
  const size_t commands = io_.seen.size();
  EXPECT_EQ(StartJob(), 1);
  EXPECT_EQ(g_pFrontIoPipe, front);
  EXPECT_EQ(io_.seen.size(), commands);
  EXPECT_EQ(io_.holds, 1);
  EndJob();
  ExpectNothingHeld(io_);
}

namespace {
// The page loop of the host: start, end, until the job ends; the result of each EndPage.
std::vector<int> RunPages(int limit = 20) {
  // The limit stops a job that never clears APjobWorking; bStopScanFails is cleared before each
  // EndPage so only a failure during that page counts against its result.
  std::vector<int> results;
  while (APjobWorking && limit-- > 0) {
    ++g_PageCounter;
    StartPage();
    bStopScanFails = 0;
    results.push_back(EndPage() && !bStopScanFails ? 1 : 0);
  }
  return results;
}
}  // namespace

TEST_F(JobTest, JobsEndByTheirPageRules) {
  // pagesThisJob sets byPagesThisJob, sheets is how many pages the feeder holds, and pagesSeen is
  // the expected number of EndPage calls.
  struct Case {
    const char* name;
    uint8_t method;
    uint8_t batch;
    uint8_t pagesThisJob;
    int sheets;
    size_t pagesSeen;
  };
  const Case cases[] = {
      {"simplex non-batch ends after one page with paper left", 1, 0, 0, 3, 1},
      {"duplex non-batch ends after the rear page", 4, 0, 0, 3, 2},
      {"batch ends when the feeder is empty", 1, 1, 0, 3, 3},
      {"batch ends at its page count", 1, 1, 2, 5, 2},
      {"duplex batch runs every side of every sheet", 4, 1, 0, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Feeder().pages.assign(c.sheets, ScriptedPage{});
    ScanParameter p = Request(2, c.method, 100, 100);
    p.EnableBatchScan = c.batch;
    p.byPagesThisJob = c.pagesThisJob;
    SetHostParameter(p);
    ASSERT_EQ(StartJob(), 1);
    const std::vector<int> results = RunPages();
    EXPECT_EQ(results.size(), c.pagesSeen);
    for (int r : results) EXPECT_EQ(r, 1);
    EndJob();
    ExpectNothingHeld(io_);
  }
}

TEST_F(JobTest, DuplexNoticesMoveToTheRearPage) {
  struct Case {
    const char* name;
    uint32_t policy;
    ScriptedPage page;
    std::vector<int> results;  // front, rear
    uint32_t status, message;  // after the rear page
  };
  // A multifeed notice given as a page status and the same notice given as a page message.
  ScriptedPage mfStatus;
  mfStatus.status = 187;
  mfStatus.statusLong = 3101;
  ScriptedPage mfMessage;
  mfMessage.message = 187;
  mfMessage.messageLong = 3101;
  ScriptedPage skew;
  skew.message = 253;
  skew.messageLong = 2033;
  const Case cases[] = {
      {"multifeed message, policy 2: both pages fail", 2, mfMessage, {0, 0}, 0, 187},
      {"multifeed message, policy 1: only the rear fails", 1, mfMessage, {1, 0}, 0, 187},
      {"multifeed message, policy 0: the front fails", 0, mfMessage, {0, 1}, 0, 187},
      {"skew: reported with the rear page", 0, skew, {1, 0}, 0, 253},
      {"multifeed status, policy 1: parked for the rear page", 1, mfStatus, {1, 0}, 187, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.SetMultifeedPolicy(c.policy);
    // The noticed page is fed first, followed by a plain page; RunPages(2) stops after front and
    // rear.
    Feeder().pages = {c.page, ScriptedPage{}};
    ClearLastMessage();
    SetHostParameter(Request(2, 4, 100, 100));
    ASSERT_EQ(StartJob(), 1);
    std::vector<int> results = RunPages(2);
    EXPECT_EQ(results, c.results);
    // dwStatus is compared even when it is 0, the message only when the case names one.
    EXPECT_EQ(LastStatusPairs().dwStatus, c.status);
    if (c.message) EXPECT_EQ(LastStatusPairs().dwMessageStatus, c.message);
    EXPECT_EQ(APjobWorking, 0);  // non-batch: one sheet
    EndJob();
    ExpectNothingHeld(io_);
  }
}

// Policy 2 with a multifeed status fails the front page and ends the job after it, keeping 3101 as
// the long status.
TEST_F(JobTest, MultifeedStatusWithOtherPolicyEndsTheJobAtTheFront) {
  model_.SetMultifeedPolicy(2);
  ScriptedPage mf;
  mf.status = 187;
  mf.statusLong = 3101;
  Feeder().pages = {mf, ScriptedPage{}};
  SetHostParameter(Request(2, 4, 100, 100));
  ASSERT_EQ(StartJob(), 1);
  EXPECT_EQ(RunPages(), std::vector<int>{0});
  EXPECT_EQ(LastStatusPairs().dwStatusLong, 3101u);
  EndJob();
}

TEST_F(JobTest, EndingARunningJobCancelsDrainsAndFreesEverything) {
  // The host read nothing of a long batch; TerminateDriver ends the job.
  Feeder().pages.assign(40, ScriptedPage{});
  model_.front = {kPassStage};
  ScanParameter p = Request(2, 1, 100, 100);
  p.EnableBatchScan = 1;
  SetHostParameter(p);
  StoreLastMessage(253, 2033);
  ASSERT_EQ(StartJob(), 1);
  // Sets the page counter as if a page had begun before the job is ended through its end callback.
  g_PageCounter = 1;
  ASSERT_NE(g_pfnEndRunningJob, nullptr);
  g_pfnEndRunningJob();
  ExpectNothingHeld(io_);
  EXPECT_EQ(ThreadScanning, 0);
  // The transport's FinishReadImage runs exactly once while ending the job.
  EXPECT_EQ(io_.finishes, 1);
}

TEST_F(JobTest, EndJobReleasesThreadsThatHaveNoIoThread) {
  // Plan 7 with the I/O thread missing: image and de-multiplexing threads get their final
  // release packets and are joined.
  model_.SetTransferKind(1);
  // Transfer kind 1 with both stage lists selects the plan with image and de-multiplexing threads.
  model_.interleave = 1000;
  model_.front = model_.rear = {kPassStage};
  JobThreadProcs procs = ScriptedThreads();
  procs.io = nullptr;
  SetJobThreadProcs(procs);
  SetHostParameter(Request(2, 4, 100, 100));
  // The start fails without an I/O thread, yet the two other threads already exist and EndJob must
  // join them.
  EXPECT_EQ(StartJob(), 0);
  EXPECT_EQ(EndJob(), 1);
  // Joined by EndJob, so both have run.
  EXPECT_EQ(Joined(Feeder().started), CreatedInOrder("image,demux"));
  ExpectNothingHeld(io_);
}
