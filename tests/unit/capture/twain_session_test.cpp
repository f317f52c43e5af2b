// The whole TWAIN session against the in-process fake manager and source.
#include "twain_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <thread>

#include "fake_source.h"
#include "file_naming.h"
#include "page_store.h"

namespace capture {
namespace {

using namespace tw;
using faketwain::CapReply;
using faketwain::FakeTwain;
using faketwain::Scenario;

struct FakeMessage {
  void* window;
  unsigned id;
};
constexpr unsigned kWake = 0xC123;
constexpr unsigned kPaint = 0x000F;

// Manager and source environment in one: memory blocks, posted messages, the call log.
class Fixture : public ::testing::Test, public TwainManager, public faketwain::Environment,
                public SessionHost {
 protected:
  void Use(Scenario s) { scenario_ = std::move(s); }
  TwainSession& Start() {
    session_ = std::make_unique<TwainSession>(*this, *this, state_, window_);
    return *session_;
  }
  // Delivers every posted message, plus an unrelated one, through the session's hook.
  void Pump() {
    FakeMessage other{window_, kPaint};
    session_->ProcessMessage(&other);
    while (!posted_.empty()) {
      FakeMessage m = posted_.front();
      posted_.pop_front();
      session_->ProcessMessage(&m);
    }
  }
  // The call log lines that contain `filter` (all lines for an empty one).
  std::vector<std::string> Calls(const std::string& filter = "") const {
    std::vector<std::string> out;
    for (const std::string& l : calls_)
      if (filter.empty() || l.find(filter) != std::string::npos) out.push_back(l);
    return out;
  }
  bool Called(const std::string& part) const { return !Calls(part).empty(); }
  void SetUp() override {
    state_.saveOptions.folder = "C:\\scans";
    state_.saveOptions.prefix = "doc";
  }
  void TearDown() override {
    session_.reset();
    EXPECT_TRUE(blocks_.empty()) << blocks_.size() << " memory blocks left";
    EXPECT_FALSE(loaded_);
  }

  // TwainManager
  bool Load() override {
    if (!loadable_) return false;
    fake_ = std::make_unique<FakeTwain>(scenario_, *this);
    loaded_ = true;
    return true;
  }
  void Unload() override {
    fake_.reset();
    loaded_ = false;
  }
  TW_UINT16 Entry(TW_IDENTITY* o, TW_IDENTITY* d, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                  TW_MEMREF data) override {
    return fake_->Entry(o, d, dg, dat, msg, data);
  }
  TW_HANDLE Alloc(size_t n) override {
    auto* b = new std::vector<unsigned char>(n);
    blocks_.insert(b);
    return b;
  }
  void* Lock(TW_HANDLE h) override { return static_cast<std::vector<unsigned char>*>(h)->data(); }
  void Unlock(TW_HANDLE) override {}
  size_t Size(TW_HANDLE h) override { return static_cast<std::vector<unsigned char>*>(h)->size(); }
  void Free(TW_HANDLE h) override {
    auto* b = static_cast<std::vector<unsigned char>*>(h);
    ASSERT_EQ(blocks_.erase(b), 1u) << "freed a block twice or one never allocated";
    delete b;
  }
  // faketwain::Environment
  void PostWake(void* parent) override { posted_.push_back({parent, kWake}); }
  bool IsWake(void* event, void* parent) override {
    auto* m = static_cast<FakeMessage*>(event);
    return m->id == kWake && m->window == parent;
  }
  void Log(const std::string& line) override { calls_.push_back(line); }
  void Pause(const std::string& name) override { pauses_.push_back({name, created_.size()}); }
  bool ScanWithDriver(const faketwain::DriverScan& scan, std::vector<faketwain::PageDef>& pages,
                      std::string& error) override {
    driverScans_.push_back(scan);
    if (!driverError_.empty()) return error = driverError_, false;
    pages = driverPages_;
    error = driverPageError_;
    return true;
  }
  // SessionHost
  bool IsWindow(void* w) override { return w == window_; }
  void ScanLog(const std::string& line) override { scanLog_.push_back(line); }
  std::string ReadIni(const std::string& s, const std::string& k) override { return ini_[s + "/" + k]; }
  void ShowJpegWarning() override { ++jpegWarnings_; }
  void TransferFailed(TransferFailure why) override { failures_.push_back(why); }
  uint32_t FreeDiskMB(const std::string& folder) override {
    drives_.push_back(folder);
    return freeMb_;
  }
  // Files are known by a number of their own, as a volume knows its files by index.
  Creation CreateNewFile(const std::string& path, const unsigned char* d, size_t n,
                         FileIdentity& id) override {
    MaybeThrow("create");
    if (files_.count(path)) return Creation::kTaken;
    if (!writable_) return Creation::kFailed;
    files_[path].assign(d, d + n);
    id = {1, ++nextIndex_, true};
    index_[path] = nextIndex_;
    created_.push_back(path);
    return Creation::kCreated;
  }
  bool Ours(const std::string& path, const FileIdentity& id) const {
    auto it = index_.find(path);
    return id.known && files_.count(path) && it != index_.end() && it->second == id.index;
  }
  bool AppendToOwnFile(const std::string& path, const FileIdentity& id, const unsigned char* d,
                       size_t n) override {
    MaybeThrow("append");
    if (!writable_ || !Ours(path, id)) return false;
    files_[path].insert(files_[path].end(), d, d + n);
    return true;
  }
  void RemoveOwnFile(const std::string& path, const FileIdentity& id) override {
    if (!Ours(path, id)) return;
    removed_.push_back(path);
    files_.erase(path);
    index_.erase(path);
  }
  void RemoveThumbnail(size_t index) override {
    ASSERT_LT(index, thumbnails_.size());
    thumbnails_.erase(thumbnails_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  bool WriteNewFile(const std::string& path, const unsigned char* d, size_t n) override {
    if (!writable_) return false;
    files_[path].assign(d, d + n);
    return true;
  }
  bool AppendToFile(const std::string& path, const unsigned char* d, size_t n) override {
    MaybeThrow("append");
    if (!writable_ || !files_.count(path)) return false;
    files_[path].insert(files_[path].end(), d, d + n);
    return true;
  }
  void AddThumbnail(const PageRecord& page, const FileListEntry& entry, bool direct) override {
    MaybeThrow("thumbnail");
    thumbnails_.push_back({entry.fileName, direct});
    EXPECT_EQ(state_.fileList.size(), thumbnails_.size());
    EXPECT_EQ(direct, page.buffer.empty());
  }
  void ShowTransferBuffer(const PageRecord& page, uint8_t, uint32_t) override {
    shown_.push_back(page);
  }
  // Converts at once, as the single-threaded systems do: every queued page is taken.
  void StartConversion() override {
    ++conversions_;
    if (conversion_) return conversion_();
    while (PageRecord* r = state_.pageRecords.Front()) {
      pages_.push_back(std::move(*r));
      if (!state_.pageRecords.RemoveFront()) break;
    }
  }
  void RefreshPreview() override { ++refreshes_; }
  void TransferEnded() override {
    if (transferEnded_) transferEnded_();
  }
  void Sleep(unsigned) override { state_.conversionBusy = 0; }

  // An allocation failing inside the host call named `where`, the first `throws_` times.
  void MaybeThrow(const std::string& where) {
    if (where == throwIn_ && throws_ > 0) {
      --throws_;
      throw std::bad_alloc();
    }
  }

  Scenario scenario_ = faketwain::DefaultScenario();
  CaptureState state_;
  std::string throwIn_;
  int throws_ = 0;
  int windowObject_ = 0;
  void* window_ = &windowObject_;
  bool loadable_ = true;
  bool loaded_ = false;
  std::unique_ptr<FakeTwain> fake_;
  std::unique_ptr<TwainSession> session_;
  std::set<std::vector<unsigned char>*> blocks_;
  std::deque<FakeMessage> posted_;
  std::vector<std::string> calls_;
  std::vector<std::string> scanLog_;
  std::map<std::string, std::string> ini_;
  int jpegWarnings_ = 0;
  std::vector<TransferFailure> failures_;
  std::vector<PageRecord> pages_;  // as the conversion took them
  uint32_t freeMb_ = 5000;
  bool writable_ = true;
  std::vector<std::string> drives_, removed_;
  std::map<std::string, std::vector<unsigned char>> files_;
  std::map<std::string, uint64_t> index_;  // of the files this fixture's host created
  uint64_t nextIndex_ = 0;
  std::vector<std::string> created_;
  std::vector<std::pair<std::string, size_t>> pauses_;  // with the files created by then
  std::vector<std::pair<std::string, bool>> thumbnails_;
  std::vector<PageRecord> shown_;
  int conversions_ = 0, refreshes_ = 0;
  std::function<void()> conversion_, transferEnded_;
  std::vector<faketwain::DriverScan> driverScans_;
  std::vector<faketwain::PageDef> driverPages_;
  std::string driverError_;      // the scan does not start
  std::string driverPageError_;  // why the last of driverPages_ failed
};

// The pixels of a queued page: behind its TIFF header, or the whole compressed stream.
std::vector<unsigned char> Pixels(const PageRecord& p) {
  size_t skip = p.compression == TWCP_NONE ? TiffHeaderLength(p.bitsPerPixel) : 0;
  if (p.buffer.size() < skip) return {};
  return {p.buffer.begin() + static_cast<long>(skip), p.buffer.end()};
}

constexpr char kOpenDs[] = "DAT=0x0003 MSG=0x0401";
constexpr char kCloseDs[] = "DAT=0x0003 MSG=0x0402";
constexpr char kSetCompression[] = "MSG=0x0006 dest=1 rc=0 cap=0x0100";

Scenario WithSources(std::vector<faketwain::SourceDef> sources) {
  Scenario s = faketwain::DefaultScenario();
  s.sources = std::move(sources);
  return s;
}

TEST_F(Fixture, ListsOnlyTheThreeMakersAndNoWiaSources) {
  Use(WithSources({{1, "TESSARO", "f", "RM-305XT"},
                   {2, "Acme", "f", "Acme Scan"},
                   {3, "Vantrel", "f", "wIa-Vantrel"},
                   {4, "vantrel", "f", "V-200"},
                   {5, "Maravel", "f", "Wi"},
                   {6, "Tessaro ", "f", "Trailing blank"},
                   {7, "maRavel", "f", "M-1"}}));
  TwainSession& s = Start();
  ASSERT_TRUE(s.IsDsmOpen());
  ASSERT_TRUE(s.BuildSourceList());
  std::vector<std::string> names;
  for (const SourceListEntry& e : s.Sources()) names.push_back(e.productName);
  EXPECT_EQ(names, (std::vector<std::string>{"RM-305XT", "V-200", "Wi", "M-1"}));
  EXPECT_EQ(s.GetSourceCount(), 4);
  EXPECT_FALSE(s.GetSourceInfo(0));
  EXPECT_FALSE(s.GetSourceInfo(5));
  ASSERT_TRUE(s.GetSourceInfo(2));
  EXPECT_EQ(s.CurrentSource().manufacturer, "vantrel");  // stored lower-cased
  EXPECT_EQ(s.CurrentSource().id, 4);
  // The application's identity as presented to the manager.
  EXPECT_EQ(s.AppIdentity().ProtocolMajor, 1);
  EXPECT_EQ(s.AppIdentity().ProtocolMinor, 9);
  EXPECT_EQ(s.AppIdentity().SupportedGroups, 3u);
  EXPECT_EQ(s.AppIdentity().Version.MinorNum, 6);
}

TEST_F(Fixture, ScanRunsTheWholeCallOrderAndClosesTheSource) {
  state_.saveOptions.fileType = kTypeBmp;
  state_.logOn = 1;
  TwainSession& s = Start();
  state_.acquireRunning = 1;
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  EXPECT_TRUE(s.IsSourceEnabled());
  size_t before = calls_.size();
  Pump();
  EXPECT_EQ(state_.acquireRunning, 0);
  EXPECT_EQ(state_.scanBusy, 0);
  EXPECT_FALSE(s.IsSourceOpen());
  EXPECT_TRUE(s.IsDsmOpen());

  // The triplets in order, from the open to the close.
  std::vector<std::string> order;
  for (const std::string& l : calls_) {
    if (l.find("DAT=0x0008") != std::string::npos) continue;  // status fetches
    order.push_back(l.substr(0, l.find(" dest")));
  }
  std::vector<std::string> expected = {
      "DG=1 DAT=0x0004 MSG=0x0301",  // OPENDSM
      "DG=1 DAT=0x0003 MSG=0x0004",  // GETFIRST: the first source matches
      "DG=1 DAT=0x0003 MSG=0x0401",  // OPENDS
      "DG=1 DAT=0x0001 MSG=0x0006",  // SET XFERMECH
      "DG=1 DAT=0x0001 MSG=0x0002",  // 0x9245
      "DG=1 DAT=0x0001 MSG=0x0002",  // 0x9248
      "DG=1 DAT=0x0001 MSG=0x0002",  // GETCURRENT COMPRESSION
      "DG=1 DAT=0x0001 MSG=0x0006",  // SET COMPRESSION
      "DG=1 DAT=0x0009 MSG=0x0502",  // ENABLEDS
      "DG=1 DAT=0x0002 MSG=0x0601",  // the unrelated message
      "DG=1 DAT=0x0002 MSG=0x0601",  // the wake: XFERREADY
      "DG=2 DAT=0x0101 MSG=0x0001",  // IMAGEINFO (TransferPages)
      "DG=1 DAT=0x0006 MSG=0x0001",  // SETUPMEMXFER
  };
  ASSERT_GE(order.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + static_cast<long>(expected.size())),
            expected);
  EXPECT_EQ(order.back(), "DG=1 DAT=0x0003 MSG=0x0402");
  EXPECT_EQ(order[order.size() - 2], "DG=1 DAT=0x0009 MSG=0x0501");
  // The unrelated message is no source event and fetches the status too: two calls.
  EXPECT_NE(calls_[before].find("rc=5"), std::string::npos);
  EXPECT_NE(calls_[before + 1].find("DAT=0x0008"), std::string::npos);

  ASSERT_EQ(pages_.size(), 2u);
  faketwain::PageDef def;
  for (size_t i = 0; i < pages_.size(); ++i) {
    EXPECT_EQ(pages_[i].pageIndex, static_cast<int>(i + 1));
    EXPECT_EQ(pages_[i].xResolution, 200u);
    EXPECT_EQ(Pixels(pages_[i]), faketwain::PatternPage(def));
  }
  EXPECT_TRUE(failures_.empty());
  ASSERT_GE(scanLog_.size(), 3u);
  EXPECT_EQ(scanLog_[0], "TransferImage: in");
  EXPECT_EQ(scanLog_[1], std::string(42, '='));
  EXPECT_EQ(scanLog_.back(), "TransferImage: out");

  // Every scan opens the source again.
  calls_.clear();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  EXPECT_EQ(Calls(kOpenDs).size(), 1u);
  EXPECT_EQ(pages_.size(), 4u);
}

// A source with a driver line scans at every enable and serves the driver's sides instead of
// its own pages; a scan that fails refuses the enable with the driver's reason in the log.
TEST_F(Fixture, DriverSourceServesTheScannedSidesAtEveryEnable) {
  Scenario sc;
  std::string error;
  ASSERT_TRUE(faketwain::ParseScenario("driver=RM.dll,200,simplex,1200x600\nsetup=16,4096,100\n", sc, error))
      << error;
  Use(sc);
  driverPages_.resize(2);
  for (size_t i = 0; i < driverPages_.size(); ++i) {
    faketwain::PageDef& p = driverPages_[i];
    p.width = 8, p.length = 5 + static_cast<uint32_t>(i), p.resolution = 200;
    for (size_t b = 0; b < size_t{p.width} * p.length * 3; ++b)
      p.pixels.push_back(static_cast<unsigned char>(b * 11 + i));
  }
  state_.saveOptions.fileType = kTypeBmp;
  TwainSession& s = Start();
  for (int scan = 1; scan <= 2; ++scan) {
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    Pump();
    ASSERT_EQ(driverScans_.size(), static_cast<size_t>(scan));
    ASSERT_EQ(pages_.size(), 2u * static_cast<size_t>(scan));
    for (size_t i = 0; i < 2; ++i) {
      const PageRecord& got = pages_[pages_.size() - 2 + i];
      EXPECT_EQ(got.width, 8u);
      EXPECT_EQ(got.length, 5u + i);
      EXPECT_EQ(got.xResolution, 200u);
      EXPECT_EQ(Pixels(got), driverPages_[i].pixels) << i;  // in strips of 96 bytes
    }
  }
  const faketwain::DriverScan& asked = driverScans_[0];
  EXPECT_EQ(asked.library, "RM.dll");
  EXPECT_EQ(asked.dpi, 200);
  EXPECT_FALSE(asked.duplex);
  EXPECT_EQ(asked.width, 1200u);
  EXPECT_EQ(asked.length, 600u);
  EXPECT_TRUE(Called("driver: 2 page(s)"));

  driverError_ = "StartScanJob failed, status 2015";
  calls_.clear();
  EXPECT_FALSE(s.Acquire("RM-305XT"));
  Pump();
  EXPECT_EQ(pages_.size(), 4u);
  EXPECT_TRUE(Called("driver: StartScanJob failed, status 2015"));
  EXPECT_TRUE(Called("DAT=0x0009 MSG=0x0502 dest=1 rc=1"));
  EXPECT_FALSE(s.IsSourceEnabled());

  // The driver line's fields are checked like every other key's.
  for (const char* bad : {"driver=", "driver=RM.dll,20", "driver=RM.dll,300,triplex", "driver=RM.dll,0x5"}) {
    Scenario none;
    EXPECT_FALSE(faketwain::ParseScenario(bad, none, error)) << bad;
  }
}

// A scan the driver failed mid-batch: the source hands over the sides before the failed one
// whole, then the failed side's lines and a failing transfer, and no page is pending after it;
// the session keeps the whole pages and shows the failure once.
TEST_F(Fixture, DriverSourceFailsTheSideTheDriverFailedAfterTheWholeOnes) {
  Scenario sc;
  std::string error;
  ASSERT_TRUE(faketwain::ParseScenario("driver=RM.dll,200,simplex,1200x600\nsetup=16,4096,100\n",
                                       sc, error))
      << error;
  Use(sc);
  driverPages_.resize(3);
  for (size_t i = 0; i < driverPages_.size(); ++i) {
    faketwain::PageDef& p = driverPages_[i];
    p.width = 8, p.length = 5, p.resolution = 200;
    for (size_t b = 0; b < size_t{p.width} * (i < 2 ? p.length : 2) * 3; ++b)
      p.pixels.push_back(static_cast<unsigned char>(b * 7 + i));
  }
  driverPages_[2].failsAfterPixels = true;  // two of its five lines came
  driverPageError_ = "sheet 3 front: ReadScanEx2 failed, status 2013";
  state_.saveOptions.fileType = kTypeBmp;
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  ASSERT_EQ(pages_.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(Pixels(pages_[i]), driverPages_[i].pixels) << i;
  EXPECT_EQ(failures_, std::vector<TransferFailure>{TransferFailure::kSourceFailed});
  EXPECT_TRUE(Called("driver: 2 page(s)"));
  EXPECT_TRUE(Called("driver: sheet 3 front: ReadScanEx2 failed, status 2013"));
  // Strips of four lines: two for each whole page, then the failed page's two lines and its
  // failure; its end tells that nothing follows.
  const std::vector<std::string> strips = Calls("DAT=0x0103 MSG=0x0001");
  const char* const answers[] = {" rc=0 ", " rc=6 ", " rc=0 ", " rc=6 ", " rc=0 ", " rc=1 "};
  ASSERT_EQ(strips.size(), std::size(answers));
  for (size_t i = 0; i < strips.size(); ++i)
    EXPECT_NE(strips[i].find(answers[i]), std::string::npos) << strips[i];
  const std::vector<std::string> ends = Calls("DAT=0x0005 MSG=0x0701");
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_NE(ends.back().find(" rc=0 "), std::string::npos) << ends.back();
  EXPECT_FALSE(s.IsSourceOpen());
}

// A driver line alone answers strips of whole lines of the driver's sides, so sides as wide as
// the scanner's arrive whole; a setup line, before or after it, keeps its own answer.
TEST_F(Fixture, DriverSourceWithoutSetupLineServesStripsOfWholeLines) {
  struct Case {
    const char* text;
    TW_SETUPMEMXFER setup;
  } cases[] = {
      // 2480 pixels of 3 bytes a line; 140 lines fit a megabyte.
      {"driver=RM.dll,300,duplex\n", {7440, 140 * 7440, 140 * 7440}},
      // 1200 x 200 / 300 = 800 pixels.
      {"driver=RM.dll,200,simplex,1200x600\n", {2400, 436 * 2400, 436 * 2400}},
      // 5101 x 600 / 300 = 10202 pixels, rounded down to whole bytes of 8: 10200.
      {"driver=RM.dll,600,5101x100\n", {30600, 34 * 30600, 34 * 30600}},
      {"setup=16,4096,100\ndriver=RM.dll,300\n", {16, 4096, 100}},
      {"driver=RM.dll,300\nsetup=16,4096,100\n", {16, 4096, 100}},
      {"page=64x48x24\n", {1024, 65536, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Scenario sc;
    std::string error;
    ASSERT_TRUE(faketwain::ParseScenario(c.text, sc, error)) << error;
    EXPECT_EQ(sc.setup.MinBufSize, c.setup.MinBufSize);
    EXPECT_EQ(sc.setup.MaxBufSize, c.setup.MaxBufSize);
    EXPECT_EQ(sc.setup.Preferred, c.setup.Preferred);
  }

  // Two A4 sides at 300 dpi, the second longer than one strip.
  Scenario sc;
  std::string error;
  ASSERT_TRUE(faketwain::ParseScenario("driver=RM.dll,300,duplex\n", sc, error)) << error;
  Use(sc);
  driverPages_.resize(2);
  for (size_t i = 0; i < driverPages_.size(); ++i) {
    faketwain::PageDef& p = driverPages_[i];
    p.width = 2480, p.length = i ? 150 : 3, p.resolution = 300;
    for (size_t b = 0; b < size_t{p.width} * p.length * 3; ++b)
      p.pixels.push_back(static_cast<unsigned char>(b * 13 + i));
  }
  state_.saveOptions.fileType = kTypeBmp;
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  EXPECT_TRUE(failures_.empty());
  ASSERT_EQ(pages_.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(pages_[i].width, 2480u);
    EXPECT_EQ(pages_[i].length, driverPages_[i].length);
    EXPECT_TRUE(Pixels(pages_[i]) == driverPages_[i].pixels) << i;
  }
}

TEST_F(Fixture, HiddenModeKeepsTheSourceCompressionAndSetupSetsTheMechanismFirst) {
  Scenario sc = faketwain::DefaultScenario();
  sc.caps[ICAP_COMPRESSION] = {CapReply::kValue, TWCP_JPEG};
  sc.pages = {faketwain::PageDef{}};
  sc.pages[0].compression = TWCP_JPEG;
  sc.pages[0].stream.assign(8000, 0x5A);
  sc.setup.Preferred = 3000;
  Use(sc);
  state_.twainHiddenMode = 1;
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  EXPECT_FALSE(Called(kSetCompression));
  Pump();
  ASSERT_EQ(pages_.size(), 1u);
  EXPECT_EQ(pages_[0].compression, TWCP_JPEG);
  EXPECT_EQ(pages_[0].imageBytes, 8000u);
  EXPECT_EQ(pages_[0].buffer, sc.pages[0].stream);  // in three chunks of at most 3000

  calls_.clear();
  state_.scanBusy = 1;
  EXPECT_TRUE(s.ShowSourceSetup("RM-305XT"));
  std::vector<std::string> all = Calls();
  auto at = [&](const std::string& part) {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].find(part) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  ASSERT_GE(at("MSG=0x0503"), 0);
  EXPECT_GE(at("cap=0x0103"), 0);
  EXPECT_LT(at("cap=0x0103"), at("MSG=0x0503"));
  EXPECT_EQ(state_.scanBusy, 1);  // until the source's window closes
}

TEST_F(Fixture, NonHiddenScanAsksForUncompressedPages) {
  Scenario sc = faketwain::DefaultScenario();
  sc.caps[ICAP_COMPRESSION] = {CapReply::kValue, TWCP_JPEG};
  sc.pages[0].compression = TWCP_JPEG;
  Use(sc);
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  EXPECT_TRUE(Called(kSetCompression));
  Pump();
  ASSERT_EQ(pages_.size(), 2u);
  EXPECT_EQ(pages_[0].compression, TWCP_NONE);
}

TEST_F(Fixture, EveryEventClosesTheSourceAndClearsTheBusyMark) {
  struct Case {
    uint16_t event;
  } cases[] = {{0}, {MSG_CLOSEDSREQ}, {MSG_CLOSEDSOK}, {MSG_DEVICEEVENT}};
  for (const Case& c : cases) {
    Scenario sc = faketwain::DefaultScenario();
    sc.events = {c.event};
    Use(sc);
    calls_.clear();
    TwainSession& s = Start();
    state_.scanBusy = 1;
    ASSERT_TRUE(s.ShowSourceSetup("RM-305XT"));
    Pump();
    EXPECT_FALSE(s.IsSourceOpen()) << c.event;
    EXPECT_EQ(state_.scanBusy, 0) << c.event;
    EXPECT_EQ(Calls(std::string(kCloseDs) + " dest=0 rc=0").size(), 1u) << c.event;
    session_.reset();
  }
}

TEST_F(Fixture, AFailedImageInfoStillLetsTheSourceCloseAndReopen) {
  Scenario sc = faketwain::DefaultScenario();
  sc.pages[0].failInfo = true;
  Use(sc);
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  EXPECT_TRUE(pages_.empty());
  EXPECT_FALSE(s.IsSourceEnabled());
  EXPECT_FALSE(s.IsSourceOpen());
  EXPECT_TRUE(Called("DAT=0x0005 MSG=0x0007 dest=1 rc=0"));  // the pending pages dropped
  EXPECT_EQ(fake_->State(), 3);
  // The next scan opens and enables it again.
  scenario_.pages[0].failInfo = false;
  calls_.clear();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  EXPECT_TRUE(Called(std::string(kOpenDs) + " dest=0 rc=0"));
  EXPECT_TRUE(s.IsSourceEnabled());
}

TEST_F(Fixture, StripFaultsEndTheirPageAndTheNextPageStillArrives) {
  struct Case {
    faketwain::StripFault fault;
    std::vector<TransferFailure> failures;
  } cases[] = {
      {faketwain::StripFault::kCancel, {}},
      {faketwain::StripFault::kFailure, {TransferFailure::kSourceFailed}},
      {faketwain::StripFault::kZeroBytes, {TransferFailure::kEmptyStrip}},
  };
  for (const Case& c : cases) {
    Scenario sc = faketwain::DefaultScenario();
    sc.pages.resize(3);
    sc.pages[1].faultStrip = 1;
    sc.pages[1].fault = c.fault;
    sc.setup.Preferred = 1000;
    Use(sc);
    pages_.clear();
    failures_.clear();
    files_.clear();
    state_.fileCounter = 0;
    TwainSession& s = Start();
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    Pump();
    EXPECT_EQ(failures_, c.failures);
    ASSERT_EQ(pages_.size(), 2u);
    EXPECT_EQ(pages_[0].pageIndex, 1);
    EXPECT_EQ(pages_[1].pageIndex, 2);  // the failed page gave its index back
    // A cancelled or failed strip gives the page's number back; a 0-byte strip keeps it.
    EXPECT_EQ(pages_[1].pageFile, c.fault == faketwain::StripFault::kZeroBytes
                                      ? "C:\\scans\\doc_00003.tif"
                                      : "C:\\scans\\doc_00002.tif");
    EXPECT_EQ(fake_->State(), 3);
    session_.reset();
  }
}

TEST_F(Fixture, PagesOfEveryDepthArriveWhole) {
  Scenario sc = faketwain::DefaultScenario();
  sc.pages.clear();
  for (int bpp : {1, 8, 24}) {
    faketwain::PageDef p;
    p.width = 61;  // rows that are no multiple of 4 or 8
    p.length = 37;
    p.bpp = bpp;
    sc.pages.push_back(p);
  }
  sc.setup.Preferred = 500;
  Use(sc);
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  ASSERT_EQ(pages_.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Pixels(pages_[i]).size(), PageImageBytes(61, 37, sc.pages[i].bpp));
    EXPECT_EQ(Pixels(pages_[i]), faketwain::PatternPage(sc.pages[i])) << sc.pages[i].bpp;
  }
}

// A scan of these pages with the source's JPEG compression kept (hidden mode).
Scenario PagesScenario(std::vector<faketwain::PageDef> pages) {
  Scenario sc = faketwain::DefaultScenario();
  sc.caps[ICAP_COMPRESSION] = {CapReply::kValue, TWCP_JPEG};
  sc.pages = std::move(pages);
  return sc;
}

TEST_F(Fixture, MultiPageDocumentsShareOneNumberAndOwnFilesTakeTheNext) {
  faketwain::PageDef jpeg;
  jpeg.compression = TWCP_JPEG;
  jpeg.stream.assign(500, 0x11);
  Use(PagesScenario({{}, {}, jpeg, {}}));
  state_.twainHiddenMode = 1;
  state_.saveOptions.fileType = kTypeMultiTiff;
  state_.fileCounter = 7;
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  ASSERT_EQ(pages_.size(), 4u);
  for (size_t i : {0u, 1u, 3u}) EXPECT_EQ(pages_[i].documentFile, "C:\\scans\\doc_00008.tif") << i;
  EXPECT_EQ(pages_[0].pageFile, "C:\\scans\\doc8_00008.tif");
  EXPECT_EQ(pages_[1].pageFile, "C:\\scans\\doc8_00008.tif");
  EXPECT_EQ(pages_[3].pageFile, "C:\\scans\\doc8_00009.tif");
  // The JPEG page is a file of its own: the next number, in the same document.
  EXPECT_EQ(pages_[2].pageFile, "C:\\scans\\doc_00009.jpg");
  EXPECT_EQ(pages_[2].documentFile, "C:\\scans\\doc_00008.tif");
  EXPECT_EQ(state_.fileList[2].fileType, kTypeJpeg);
  EXPECT_EQ(state_.documentNumber, 8u);
  EXPECT_EQ(state_.fileCounter, 9u);
  // The document was created once, at the scan's start, and never deleted.
  EXPECT_TRUE(removed_.empty());
  EXPECT_EQ(std::count(created_.begin(), created_.end(), "C:\\scans\\doc_00008.tif"), 1);
  EXPECT_EQ(thumbnails_.size(), 4u);
  EXPECT_EQ(conversions_, 4);
  EXPECT_EQ(refreshes_, 1);

  // The next scan starts a new document, its index from 1 again.
  pages_.clear();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  ASSERT_EQ(pages_.size(), 4u);
  EXPECT_EQ(pages_[0].pageFile, "C:\\scans\\doc10_00010.tif");
  EXPECT_EQ(pages_[0].pageIndex, 1);
}

// The names of these numbers in every extension a scan writes.
std::vector<std::string> Every(std::initializer_list<const char*> numbers) {
  std::vector<std::string> out;
  for (const char* n : numbers)
    for (const char* ext : {"bmp", "tif", "jpg", "gif", "pdf"})
      out.push_back(std::string("doc_") + n + "." + ext);
  return out;
}

// The save folder as the user left it: whatever its names, a scan numbered from it by the Scan
// command's rule deletes and names only files of its own, in every file type. Pages of their
// own (a JPEG page of the source, a page above 1200 dpi) take numbers of their own.
TEST_F(Fixture, AScanNeverTouchesAFileThatWasInTheFolder) {
  const std::vector<std::string> low =
      Every({"00000", "00001", "00002", "00003"});  // what a counter wrapped to 0 would hit first
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool stops;  // no number is left for some page: the scan ends with its message
    const char* firstPage;
    // Made by another program after the folder was listed, so the counter knows nothing of
    // them.
    std::vector<std::string> late = {};
  } cases[] = {
      {"a 20-digit time stamp", {"doc_20261217153000123456.jpg"}, false, "doc_00004"},
      {"a 30-digit number", {"doc_999999999999999999999999999999.bmp"}, false, "doc_00004"},
      {"the largest number", {"doc_18446744073709551615.tif"}, true, nullptr},
      {"one below the largest", {"doc_18446744073709551614.gif"}, true, "doc_18446744073709551615"},
      {"five digits full", {"doc_99999.jpg"}, false, "doc_100000"},
      {"other extensions",
       {"doc_00007.pdf", "doc_00012.txt", "doc_00010.tif.bak"},
       false,
       "doc_00013"},
      {"names taken after the listing",
       {},
       false,
       "doc_00009",
       Every({"00004", "00005", "00006", "00007", "00008"})},
      {"the last number taken after the listing",
       {"doc_18446744073709551614.gif"},
       true,
       nullptr,
       Every({"18446744073709551615"})},
  };
  faketwain::PageDef jpeg, direct;
  jpeg.compression = TWCP_JPEG;
  jpeg.stream.assign(300, 0x5A);
  direct.bpp = 8;
  direct.resolution = 2400;
  for (const Case& c : cases) {
    for (uint8_t type = kTypeBmp; type <= kTypeMultiPdf; ++type) {
      SCOPED_TRACE(std::string(c.what) + ", file type " + std::to_string(type));
      std::vector<std::string> names = c.names;
      names.insert(names.end(), low.begin(), low.end());
      files_.clear();
      std::vector<std::string> present = names;
      present.insert(present.end(), c.late.begin(), c.late.end());
      for (const std::string& n : present) {
        std::string path = "C:\\scans\\" + n;
        files_[path].assign(path.begin(), path.end());
      }
      const std::map<std::string, std::vector<unsigned char>> before = files_;
      Use(PagesScenario({{}, jpeg, {}, direct}));
      state_.twainHiddenMode = 1;
      state_.saveOptions.fileType = type;
      state_.fileCounter = state_.documentNumber = NextFileNumber(names);
      state_.fileList.clear();
      thumbnails_.clear();
      pages_.clear();
      failures_.clear();
      TwainSession& s = Start();
      ASSERT_TRUE(s.Acquire("RM-305XT"));
      Pump();
      for (const auto& [path, bytes] : before) {
        ASSERT_TRUE(files_.count(path)) << path << " deleted";
        EXPECT_EQ(files_[path], bytes) << path << " overwritten";
      }
      // Nor will the conversion write over one: the names it saves the queued pages under.
      for (const PageRecord& p : pages_) {
        EXPECT_FALSE(before.count(p.pageFile)) << p.pageFile;
        EXPECT_FALSE(before.count(p.documentFile)) << p.documentFile;
      }
      if (c.stops) {
        EXPECT_EQ(failures_, std::vector<TransferFailure>{TransferFailure::kNoFileNumber});
      } else {
        EXPECT_TRUE(failures_.empty());
        EXPECT_EQ(state_.fileList.size(), 4u);
      }
      if (c.firstPage) {
        ASSERT_FALSE(state_.fileList.empty());
        const std::string& first =
            type >= kTypeMultiTiff ? state_.fileList[0].documentName : state_.fileList[0].fileName;
        EXPECT_EQ(first.substr(0, first.rfind('.')), std::string("C:\\scans\\") + c.firstPage);
      } else {
        EXPECT_TRUE(state_.fileList.empty());
        EXPECT_EQ(Calls("MSG=0x0701").size(), 0u);  // stopped before its first page
      }
      EXPECT_EQ(fake_->State(), 3);
      session_.reset();
      calls_.clear();
    }
  }
}

TEST_F(Fixture, PagesTheProgramCannotHoldAreRefusedAndTheNextOneArrives) {
  struct Case {
    const char* what;
    uint32_t width, length;
    int bpp;
    uint16_t compression;
  } cases[] = {
      {"too wide", 65536, 48, 24, TWCP_NONE},
      {"negative length", 64, 0xFFFFFFFF, 8, TWCP_NONE},
      {"no width", 0, 48, 8, TWCP_NONE},
      {"4 bits", 64, 48, 4, TWCP_NONE},
      {"packbits", 64, 48, 8, 2},
      {"above 4 GB", 40000, 40000, 24, TWCP_NONE},
  };
  for (const Case& c : cases) {
    faketwain::PageDef bad;
    bad.width = c.width;
    bad.length = c.length;
    bad.bpp = c.bpp;
    bad.compression = c.compression;
    bad.stream.assign(100, 1);
    Use(PagesScenario({bad, {}}));
    state_.twainHiddenMode = 1;
    state_.fileCounter = 0;
    pages_.clear();
    failures_.clear();
    removed_.clear();
    files_.clear();
    created_.clear();
    TwainSession& s = Start();
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    Pump();
    EXPECT_EQ(failures_, std::vector<TransferFailure>{TransferFailure::kNoMemory}) << c.what;
    ASSERT_EQ(pages_.size(), 1u) << c.what;
    EXPECT_EQ(pages_[0].pageIndex, 1) << c.what;
    // The refused page made no file; the accepted one made its own, and nothing was deleted.
    EXPECT_TRUE(removed_.empty()) << c.what;
    EXPECT_EQ(created_, std::vector<std::string>{pages_[0].pageFile}) << c.what;
    EXPECT_EQ(fake_->State(), 3) << c.what;
    session_.reset();
  }
}

TEST_F(Fixture, SaveDriveSpaceDecidesEveryPage) {
  struct Case {
    const char* folder;
    uint32_t mb;
    size_t pages;
  } cases[] = {
      {"C:\\scans", 300, 2},
      {"C:\\scans", 299, 0},
      // The folder itself is asked: a share or a volume mounted below a drive has its own room.
      {"\\\\server\\share", 0, 0},
      {"\\\\server\\share", 300, 2},
      {"C:\\mnt\\small", 12, 0},
      {"scans", 5000, 0},  // no drive: counts as 0 MB, not asked
  };
  for (const Case& c : cases) {
    Use(faketwain::DefaultScenario());
    state_.saveOptions.folder = c.folder;
    freeMb_ = c.mb;
    drives_.clear();
    pages_.clear();
    failures_.clear();
    TwainSession& s = Start();
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    Pump();
    EXPECT_EQ(pages_.size(), c.pages) << c.folder << " " << c.mb;
    EXPECT_EQ(failures_.size(), 2 - c.pages) << c.folder;
    for (TransferFailure f : failures_) EXPECT_EQ(f, TransferFailure::kDiskSpace);
    if (std::string(c.folder) == "scans") {
      EXPECT_TRUE(drives_.empty());
    } else {
      ASSERT_FALSE(drives_.empty());
      EXPECT_EQ(drives_.front(), c.folder);
    }
    session_.reset();
  }
}

// Pages the conversion reports unsaved leave the file list and their thumbnails once the scan
// has ended, with one box for the scan: the room left in the save folder tells which.
TEST_F(Fixture, PagesTheConversionCouldNotSaveLeaveTheListWithOneBox) {
  struct Case {
    const char* what;
    uint8_t type;
    std::set<int32_t> unsaved;  // page indexes the conversion fails
    bool wholeDocument;         // the document fails when the transfer ends
    uint32_t mbAtEnd;
    std::vector<TransferFailure> boxes;
    std::vector<int32_t> kept;  // page indexes left in the list
  } cases[] = {
      {"all saved", kTypeBmp, {}, false, 5000, {}, {1, 2, 3}},
      {"the middle page", kTypeBmp, {2}, false, 5000, {TransferFailure::kWriteFailed}, {1, 3}},
      {"two pages of a full folder",
       kTypeJpeg,
       {1, 3},
       false,
       299,
       {TransferFailure::kDiskSpace},
       {2}},
      {"a page of a document",
       kTypeMultiPdf,
       {2},
       false,
       5000,
       {TransferFailure::kWriteFailed},
       {1, 3}},
      {"the whole document", kTypeMultiPdf, {}, true, 100, {TransferFailure::kDiskSpace}, {}},
      {"a document page and the rest",
       kTypeMultiTiff,
       {3},
       true,
       5000,
       {TransferFailure::kWriteFailed},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Use(PagesScenario({{}, {}, {}}));
    state_.saveOptions.fileType = c.type;
    state_.fileCounter = state_.documentNumber = 0;
    state_.fileList.clear();
    thumbnails_.clear();
    failures_.clear();
    files_.clear();
    pages_.clear();
    freeMb_ = 5000;
    conversion_ = [&] {
      while (PageRecord* r = state_.pageRecords.Front()) {
        if (c.unsaved.count(r->pageIndex))
          state_.pageRecords.MarkUnsaved({r->pageFile, r->documentFile, r->pageIndex, false});
        pages_.push_back(std::move(*r));
        if (!state_.pageRecords.RemoveFront()) break;
      }
    };
    transferEnded_ = [&] {
      if (c.wholeDocument) state_.pageRecords.MarkUnsaved({"", pages_.at(0).documentFile, 0, true});
      freeMb_ = c.mbAtEnd;
    };
    TwainSession& s = Start();
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    Pump();
    ASSERT_EQ(pages_.size(), 3u);
    EXPECT_EQ(failures_, c.boxes);
    std::vector<int32_t> kept;
    for (const FileListEntry& e : state_.fileList) kept.push_back(e.pageIndex);
    EXPECT_EQ(kept, c.kept);
    // Each thumbnail left is the one of its entry.
    ASSERT_EQ(thumbnails_.size(), state_.fileList.size());
    for (size_t i = 0; i < thumbnails_.size(); ++i)
      EXPECT_EQ(thumbnails_[i].first, state_.fileList[i].fileName);
    EXPECT_TRUE(state_.pageRecords.TakeUnsaved().empty());
    EXPECT_EQ(fake_->State(), 3);
    session_.reset();
  }
  conversion_ = transferEnded_ = nullptr;
}

// A page's pause comes once, before anything of that page is named or written, so a test
// acting there acts between two pages.
TEST_F(Fixture, APausedPageWaitsBeforeItsFileIsMade) {
  faketwain::PageDef first, third;
  first.pause = "first";
  third.pause = "third";
  Use(PagesScenario({first, {}, third}));
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  EXPECT_EQ(pauses_, (std::vector<std::pair<std::string, size_t>>{{"first", 0}, {"third", 2}}));
  EXPECT_EQ(created_.size(), 3u);
  EXPECT_EQ(Calls("pause ").size(), 2u);
}

TEST_F(Fixture, PagesAbove1200DpiGoStraightToATiffFile) {
  struct Case {
    int res;
    uint16_t frac;
    bool direct;
  } cases[] = {{1201, 0, true}, {1200, 0x8000, true}, {1200, 0x7FFF, false}};
  for (const Case& c : cases) {
    faketwain::PageDef big;
    big.bpp = 8;
    big.resolution = c.res;
    big.resolutionFrac = c.frac;
    Scenario sc = faketwain::DefaultScenario();
    sc.pages = {big};
    sc.setup.Preferred = 700;
    Use(sc);
    state_.saveOptions.fileType = kTypeJpeg;
    state_.fileCounter = 0;
    pages_.clear();
    files_.clear();
    thumbnails_.clear();
    state_.fileList.clear();
    TwainSession& s = Start();
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    Pump();
    SCOPED_TRACE(c.res);
    ASSERT_EQ(thumbnails_.size(), 1u);
    EXPECT_EQ(thumbnails_[0].second, c.direct);
    if (c.direct) {
      EXPECT_TRUE(pages_.empty());
      EXPECT_EQ(conversions_, 0);
      EXPECT_EQ(thumbnails_[0].first, "C:\\scans\\doc_00001.tif");
      const std::vector<unsigned char>& f = files_["C:\\scans\\doc_00001.tif"];
      PageRecord head;
      head.width = big.width;
      head.length = big.length;
      head.bitsPerPixel = 8;
      head.xResolution = head.yResolution = 1201;
      head.imageBytes = 64 * 48;
      std::vector<unsigned char> expect = TiffHeader(head);
      std::vector<unsigned char> px = faketwain::PatternPage(big);
      expect.insert(expect.end(), px.begin(), px.end());
      EXPECT_EQ(f, expect);
    } else {
      ASSERT_EQ(pages_.size(), 1u);
      EXPECT_EQ(pages_[0].pageFile, "C:\\scans\\doc_00001.jpg");
      // Made empty for the conversion to fill.
      ASSERT_EQ(files_.size(), 1u);
      EXPECT_TRUE(files_["C:\\scans\\doc_00001.jpg"].empty());
    }
    session_.reset();
    conversions_ = 0;
  }
}

TEST_F(Fixture, AFailedDirectPageLeavesNoFileBehind) {
  struct Case {
    const char* what;
    int failSetupCall;
    faketwain::StripFault fault;
    bool writable;
  } cases[] = {
      {"second setup", 2, faketwain::StripFault::kNone, true},
      {"cancel", 0, faketwain::StripFault::kCancel, true},
      {"zero bytes", 0, faketwain::StripFault::kZeroBytes, true},
      {"disk", 0, faketwain::StripFault::kNone, false},
  };
  for (const Case& c : cases) {
    faketwain::PageDef big;
    big.resolution = 2400;
    big.faultStrip = 1;
    big.fault = c.fault;
    Scenario sc = faketwain::DefaultScenario();
    sc.pages = {big, {}};
    sc.setup.Preferred = 1000;
    sc.failSetupCall = c.failSetupCall;
    Use(sc);
    writable_ = c.writable;
    files_.clear();
    pages_.clear();
    TwainSession& s = Start();
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    Pump();
    // Only the second page's own file is left, made for the conversion.
    EXPECT_EQ(files_.size(), pages_.size()) << c.what;
    if (!pages_.empty()) EXPECT_EQ(files_.count(pages_[0].pageFile), 1u) << c.what;
    EXPECT_EQ(Calls("MSG=0x0701").size(), 2u) << c.what;  // each page ended once
    EXPECT_EQ(fake_->State(), 3) << c.what;
    if (c.writable) EXPECT_EQ(pages_.size(), 1u) << c.what;
    session_.reset();
    calls_.clear();
  }
}

TEST_F(Fixture, AnExceptionInThePageLoopEndsThatPageOnce) {
  struct Case {
    const char* where;  // the host call that throws for the first page
    bool direct;        // the first page is one for a file of its own (2400 dpi)
  } cases[] = {
      {"create", false},     // the page's own file, before the transfer
      {"thumbnail", false},  // the file list, after the page was ended
      {"append", true},      // writing a page straight to its file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    faketwain::PageDef first;
    if (c.direct) first.resolution = 2400;
    Scenario sc = faketwain::DefaultScenario();
    sc.pages = {first, {}};
    Use(sc);
    state_.saveOptions.fileType = kTypeBmp;
    state_.logOn = 1;
    state_.fileList.clear();
    throwIn_ = c.where;
    throws_ = 1;
    scanLog_.clear();
    failures_.clear();
    files_.clear();
    pages_.clear();
    thumbnails_.clear();
    TwainSession& s = Start();
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    ASSERT_NO_THROW(Pump());
    EXPECT_EQ(throws_, 0);
    EXPECT_EQ(std::count(scanLog_.begin(), scanLog_.end(), "Get Exception..."), 1);
    EXPECT_EQ(failures_, std::vector<TransferFailure>{TransferFailure::kDiskSpace});
    EXPECT_EQ(Calls("MSG=0x0701").size(), 2u);  // each page ended once
    EXPECT_EQ(fake_->State(), 3);               // and the source closed after the second
    // Only the second page is listed, queued and named by its item.
    EXPECT_EQ(state_.fileList.size(), 1u);
    EXPECT_EQ(thumbnails_.size(), 1u);
    EXPECT_EQ(pages_.size(), 1u);
    // No half-written direct file: only the second page's own file is left.
    ASSERT_EQ(files_.size(), 1u);
    EXPECT_EQ(files_.count(pages_[0].pageFile), 1u);
    session_.reset();
    calls_.clear();
  }
}

TEST_F(Fixture, StripsNeverOverrunTheirBuffers) {
  faketwain::PageDef raw;
  raw.faultStrip = 1;
  raw.fault = faketwain::StripFault::kOverclaim;
  faketwain::PageDef g4;
  g4.bpp = 1;
  g4.compression = TWCP_GROUP4;
  g4.stream.assign(3000, 0x33);  // larger than the page's 384 raw bytes
  g4.faultStrip = 0;
  g4.fault = faketwain::StripFault::kOverclaim;
  Scenario sc = PagesScenario({raw, g4});
  sc.caps[ICAP_COMPRESSION] = {CapReply::kValue, TWCP_GROUP4};
  sc.setup.Preferred = 960;  // five 24-bit rows: the source fills each strip whole
  Use(sc);
  state_.twainHiddenMode = 1;
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  ASSERT_EQ(pages_.size(), 2u);
  ASSERT_EQ(pages_[0].buffer.size(), 192u + 64 * 48 * 3);
  // An overclaimed strip moved the position by what the buffer held: the page is still whole.
  EXPECT_EQ(Pixels(pages_[0]), faketwain::PatternPage(raw));
  // The Group 4 page grew past its raw size; its header tells the data's real length.
  const PageRecord& p = pages_[1];
  EXPECT_EQ(p.imageBytes, 3000u);
  ASSERT_EQ(p.buffer.size(), 186u + 3000);
  EXPECT_EQ(std::vector<unsigned char>(p.buffer.begin() + 186, p.buffer.end()), g4.stream);
  EXPECT_EQ(p.buffer[126] | p.buffer[127] << 8, 3000);
  EXPECT_EQ(p.pageFile, "C:\\scans\\doc_00002.tif");
  EXPECT_EQ(state_.fileList[1].fileType, kTypeTiff);
  EXPECT_EQ(state_.fileList[1].imageBytes, 3000u);
}

TEST_F(Fixture, WithSavingOffPagesAreOnlyShown) {
  Use(faketwain::DefaultScenario());
  state_.saveOptions.savingOn = 0;
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  EXPECT_TRUE(removed_.empty());
  EXPECT_TRUE(thumbnails_.empty());
  EXPECT_TRUE(state_.fileList.empty());
  EXPECT_EQ(conversions_, 0);
  EXPECT_EQ(state_.pageRecords.Count(), 0u);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(Pixels(shown_[1]), faketwain::PatternPage(faketwain::PageDef{}));
  EXPECT_TRUE(files_.empty());
}

// Seven pages behind a conversion that takes nothing until the transfer waits: the seventh
// page is not asked for before the queue has been emptied.
TEST_F(Fixture, TheTransferWaitsBehindAFullQueue) {
  Scenario sc = faketwain::DefaultScenario();
  sc.pages.resize(8);
  Use(sc);
  std::thread worker;
  size_t queuedWhenWaiting = 0, infosWhenWaiting = 0;
  auto drain = [&] {
    while (PageRecord* r = state_.pageRecords.Front()) {
      pages_.push_back(std::move(*r));
      if (!state_.pageRecords.RemoveFront()) break;
    }
  };
  conversion_ = [&] {
    if (conversions_ > 1) return drain();  // the pages after the wait: at once
    worker = std::thread([&] {
      while (state_.pageRecords.Waiters() == 0) std::this_thread::yield();
      queuedWhenWaiting = state_.pageRecords.Count();
      infosWhenWaiting = Calls("DAT=0x0101").size();
      drain();
    });
  };
  TwainSession& s = Start();
  ASSERT_TRUE(s.Acquire("RM-305XT"));
  Pump();
  worker.join();
  EXPECT_EQ(queuedWhenWaiting, 6u);
  // TransferPages' fetch and one per page up to the seventh, which is waiting.
  EXPECT_EQ(infosWhenWaiting, 8u);
  EXPECT_EQ(conversions_, 3);
  ASSERT_EQ(pages_.size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(pages_[i].pageIndex, static_cast<int>(i + 1));
  EXPECT_EQ(state_.conversionBusy.load(), 0);
}

TEST_F(Fixture, UnusableCapabilityRepliesReadNothingAndAreFreed) {
  struct Case {
    CapReply reply;
    bool read;
  } cases[] = {{CapReply::kValue, true}, {CapReply::kFail, false},
               {CapReply::kNullHandle, false}, {CapReply::kEnumeration, false}};
  for (const Case& c : cases) {
    Scenario sc = faketwain::DefaultScenario();
    sc.caps[0x9245] = {c.reply, 0x10002};
    Use(sc);
    TwainSession& s = Start();
    ASSERT_TRUE(s.OpenSourceByName("RM-305XT"));
    TW_UINT32 v = 77;
    EXPECT_EQ(s.GetCapabilityValue(0x9245, v), c.read);
    EXPECT_EQ(v, c.read ? 0x10002u : 77u);
    EXPECT_TRUE(blocks_.empty());
    session_.reset();
  }
  TwainSession& s = Start();
  TW_UINT32 v = 5;
  EXPECT_FALSE(s.GetCapabilityValue(ICAP_COMPRESSION, v));  // source not open
  EXPECT_FALSE(s.SetCapability(ICAP_XFERMECH, TWSX_MEMORY, false));
}

TEST_F(Fixture, BlackAndWhiteRuleAndTheJpegWarning) {
  struct Case {
    std::map<uint16_t, faketwain::CapScript> caps;
    bool bw;
  } cases[] = {
      {{}, false},
      {{{0x9245, {CapReply::kValue, 1}}}, true},
      {{{0x9245, {CapReply::kValue, 2}}}, true},
      {{{0x9245, {CapReply::kValue, 4}}}, false},
      {{{0x9248, {CapReply::kValue, 1}}, {0x9249, {CapReply::kValue, 0}}}, true},
      {{{0x9248, {CapReply::kValue, 1}}, {0x9249, {CapReply::kValue, 3}}}, false},
      {{{0x9248, {CapReply::kValue, 0}}, {0x9249, {CapReply::kValue, 0}}}, false},
      // A failed 0x9248 read keeps 0x9245's value 4, so 0x9249 decides.
      {{{0x9245, {CapReply::kValue, 4}}, {0x9248, {CapReply::kFail, 0}},
        {0x9249, {CapReply::kValue, 0}}}, true},
      {{{0x9245, {CapReply::kValue, 4}}, {0x9248, {CapReply::kFail, 0}}}, false},  // 0x9249 fails too
  };
  for (const Case& c : cases) {
    Scenario sc = faketwain::DefaultScenario();
    sc.caps = c.caps;
    Use(sc);
    TwainSession& s = Start();
    ASSERT_TRUE(s.OpenSourceByName("RM-305XT"));
    EXPECT_EQ(s.IsBlackAndWhiteSource(), c.bw);
    session_.reset();
  }

  Scenario sc = faketwain::DefaultScenario();
  sc.caps[0x9245] = {CapReply::kValue, 1};
  Use(sc);
  struct Warn {
    uint8_t type;
    int saving;
    const char* jpgmsg;
    int warnings;
  } warns[] = {{kTypeJpeg, 1, "", 1}, {kTypeJpeg, 1, "2", 1}, {kTypeJpeg, 1, "1", 0},
               {kTypeJpeg, 0, "", 0}, {kTypeTiff, 1, "", 0}};
  for (const Warn& w : warns) {
    state_.saveOptions.fileType = w.type;
    state_.saveOptions.savingOn = w.saving;
    ini_["UI/jpgmsg"] = w.jpgmsg;
    jpegWarnings_ = 0;
    TwainSession& s = Start();
    ASSERT_TRUE(s.Acquire("RM-305XT"));
    EXPECT_EQ(jpegWarnings_, w.warnings) << w.jpgmsg << w.saving << int(w.type);
    Pump();
    session_.reset();
  }
}

TEST_F(Fixture, OpeningByName) {
  Use(WithSources({{1, "Tessaro", "f", "First"}, {2, "Tessaro", "f", "Second"},
                   {3, "Tessaro", "f", "Broken", true}}));
  TwainSession& s = Start();
  EXPECT_FALSE(s.OpenSourceByName(""));
  EXPECT_FALSE(s.OpenSourceByName("Missing"));
  EXPECT_TRUE(Called("MSG=0x0005 dest=0 rc=7"));  // walked to the end of the list
  EXPECT_FALSE(Called(kOpenDs));
  EXPECT_FALSE(s.OpenSourceByName("Broken"));
  EXPECT_FALSE(s.IsSourceOpen());
  EXPECT_TRUE(s.OpenSourceByName("First"));  // the GETFIRST entry is compared too
  TW_UINT32 openedId = s.SourceIdentity().Id;
  EXPECT_EQ(openedId, 1u);
  EXPECT_TRUE(s.OpenSourceByName("Second"));  // already open: no second open
  EXPECT_EQ(Calls(std::string(kOpenDs) + " dest=0 rc=0").size(), 1u);

  state_.acquireRunning = 1;
  session_.reset();
  TwainSession& t = Start();
  EXPECT_TRUE(t.Acquire("Missing"));  // true, without enabling
  EXPECT_EQ(state_.acquireRunning, 0);
  state_.scanBusy = 1;
  EXPECT_TRUE(t.ShowSourceSetup("Missing"));
  EXPECT_EQ(state_.scanBusy, 0);
}

TEST_F(Fixture, ManagerStartAndRelease) {
  loadable_ = false;
  {
    TwainSession& s = Start();
    EXPECT_FALSE(s.IsDsmLoaded());
    EXPECT_FALSE(s.CallTwainProc(nullptr, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr));
    EXPECT_EQ(s.LastReturnCode(), TWRC_FAILURE);
    EXPECT_TRUE(s.Acquire("RM-305XT"));
    EXPECT_TRUE(calls_.empty());
  }
  session_.reset();
  loadable_ = true;
  TwainSession notWindow(*this, *this, state_, nullptr);
  int other = 0;
  EXPECT_FALSE(notWindow.InitTwain(&other));
  EXPECT_FALSE(notWindow.IsDsmLoaded());

  scenario_.failOpenDsm = true;
  {
    TwainSession& s = Start();
    EXPECT_TRUE(s.IsDsmLoaded());  // InitTwain's true
    EXPECT_FALSE(s.IsDsmOpen());
    EXPECT_EQ(s.LastStatus().ConditionCode, TWCC_SEQERROR);  // fetched after the failure
    EXPECT_EQ(s.LastReturnCode(), TWRC_FAILURE);              // the call's own code kept
  }
  session_.reset();
  scenario_.failOpenDsm = false;
  calls_.clear();
  TwainSession& s = Start();
  ASSERT_TRUE(s.OpenSourceByName("RM-305XT"));
  s.ReleaseTwain();
  std::vector<std::string> tail = Calls();
  ASSERT_GE(tail.size(), 2u);
  EXPECT_NE(tail[tail.size() - 2].find("DAT=0x0003 MSG=0x0402 dest=0 rc=0"), std::string::npos);
  EXPECT_NE(tail.back().find("DAT=0x0004 MSG=0x0302 dest=0 rc=0"), std::string::npos);
  EXPECT_FALSE(loaded_);
  s.ReleaseTwain();  // finds nothing to release
}

TEST(FakeTwainScenario, ParsesEveryKeyAndRejectsUnknownOnes) {
  Scenario s;
  std::string error;
  ASSERT_TRUE(faketwain::ParseScenario(
      "# comment\nsource=9|Maravel|F|M-9|fail\nevent=0x102\nevent=0\n"
      "page=100x50x1,res=300,compression=5,strip=2:cancel\npage=8x8x8,info=fail,pause=second\n"
      "cap=0x9245:3\ncap=0x9248:null\nsetup=1,2,3\nopendsm=fail\nmenus=log\n",
      s, error))
      << error;
  ASSERT_EQ(s.sources.size(), 1u);
  EXPECT_TRUE(s.sources[0].failOpen);
  EXPECT_EQ(s.events, (std::vector<uint16_t>{0x102, 0}));
  ASSERT_EQ(s.pages.size(), 2u);
  EXPECT_EQ(s.pages[0].resolution, 300);
  EXPECT_EQ(s.pages[0].compression, 5);
  EXPECT_EQ(s.pages[0].faultStrip, 2);
  EXPECT_EQ(s.pages[0].fault, faketwain::StripFault::kCancel);
  EXPECT_TRUE(s.pages[1].failInfo);
  EXPECT_EQ(s.pages[0].pause, "");
  EXPECT_EQ(s.pages[1].pause, "second");
  EXPECT_EQ(s.caps[0x9245].value, 3u);
  EXPECT_EQ(s.caps[0x9248].reply, CapReply::kNullHandle);
  EXPECT_EQ(s.setup.Preferred, 3u);
  EXPECT_TRUE(s.failOpenDsm);
  EXPECT_TRUE(s.logMenus);
  for (const char* bad : {"nonsense", "colour=1", "page=10x10", "cap=0x9245:x", "event=x",
                          "menus=1", "page=8x8x8,pause="})
    EXPECT_FALSE(faketwain::ParseScenario(bad, s, error)) << bad;
}

TEST(FakeTwainScenario, StreamsFromFixturesRampsAndFaults) {
  const char* tmp = std::getenv("KQ_TEST_TMP");
  std::string fixture = std::string(tmp ? tmp : "/tmp") + "/stream.bin";
  { std::ofstream(fixture, std::ios::binary) << "JPEGDATA"; }
  Scenario s;
  std::string error;
  ASSERT_TRUE(faketwain::ParseScenario("page=8x4x24,compression=6,stream=" + fixture +
                                           ",frac=32768\npage=6x2x24,pattern=ramp,strip=1:overclaim\n"
                                           "page=6x2x8,pattern=ramp\nsetupfail=2\n",
                                       s, error))
      << error;
  EXPECT_EQ(std::string(s.pages[0].stream.begin(), s.pages[0].stream.end()), "JPEGDATA");
  EXPECT_EQ(s.pages[0].resolutionFrac, 0x8000);
  EXPECT_EQ(s.pages[1].fault, faketwain::StripFault::kOverclaim);
  EXPECT_EQ(s.failSetupCall, 2);
  // Red across, green down, blue on the diagonal; gray on the diagonal.
  std::vector<unsigned char> rgb = faketwain::PatternPage(s.pages[1]);
  EXPECT_EQ(std::vector<unsigned char>(rgb.begin(), rgb.begin() + 6), (std::vector<unsigned char>{0, 0, 0, 42, 0, 31}));
  EXPECT_EQ(rgb[18 + 1], 127);
  std::vector<unsigned char> gray = faketwain::PatternPage(s.pages[2]);
  EXPECT_EQ(gray[7], 63);
  EXPECT_FALSE(faketwain::ParseScenario("page=8x4x24,stream=/no/such/file\n", s, error));
}

}  // namespace
}  // namespace capture
