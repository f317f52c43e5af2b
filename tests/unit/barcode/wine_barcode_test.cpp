// KQBarcode.dll and the component's libraries as a host loads them, under Wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "component_com.h"
#include "decode/symbologies.h"
#include "encoder.h"

namespace {

using namespace kqbc;
using kqbc_test::Page;
using kqbc_test::Rect;

using DetectFn = int(__cdecl*)(unsigned char*, int, int, int, int, unsigned char*);
using PositionFn = int(__cdecl*)(int, short*, short*, short*, short*, void*);
using KnownTypeFn = uint32_t(__cdecl*)(uint32_t);

// The address is cast through a plain function pointer before the final cast to the target
// function type.
template <typename Fn>
Fn Export(HMODULE lib, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(lib, name)));
}

// Without KQ_TEST_TMP the files go into the current directory.
std::string TmpPath(const char* name) {
  const char* dir = std::getenv("KQ_TEST_TMP");
  return std::string(dir ? dir : ".") + "/" + name;
}

// Each test loads the library afresh and points its component log at a temporary file.
class BarcodeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = LoadLibraryA("KQBarcode.dll");
    ASSERT_NE(lib_, nullptr);
    detect_ = Export<DetectFn>(lib_, "DetectBarcode");
    position_ = Export<PositionFn>(lib_, "GetBarcodePosition");
    known_ = Export<KnownTypeFn>(lib_, "SetKnownType");
    ASSERT_TRUE(detect_ && position_ && known_);
    log_ = TmpPath("component.log");
    // An old log is removed so that Log and Logged only see lines from this test.
    std::remove(log_.c_str());
    SetEnvironmentVariableA("KQBC_LOG", log_.c_str());
    // Clearing KQBC_SCRIPT leaves the component decoding real pages unless a test writes a script.
    SetEnvironmentVariableA("KQBC_SCRIPT", nullptr);
  }
  void TearDown() override {
    // The known-type mask is reset to 0 before the library is freed.
    known_(0);
    SetEnvironmentVariableA("KQBC_SCRIPT", nullptr);
    SetEnvironmentVariableA("KQBC_LOG", nullptr);
    FreeLibrary(lib_);
  }

  int Detect(const Page& page) {
    // The buffer is pre-filled with 0xAA so that AllZero can only pass if the library itself
    // cleared the whole buffer.
    result_.assign(4171, 0xAA);
    // Format 1 is the grey format, the same value the C host test uses for page.grey.
    return detect_(const_cast<uint8_t*>(page.grey.data()), page.width, page.height, 1, 300,
                   result_.data());
  }
  // The script file sets what the component reports. The page is a small blank one because the
  // scripted component does not look at its pixels.
  int DetectScripted(const std::string& script) {
    const std::string path = TmpPath("component.script");
    std::ofstream(path, std::ios::trunc) << script;
    SetEnvironmentVariableA("KQBC_SCRIPT", path.c_str());
    std::remove(log_.c_str());
    Page page(16, 8);
    return Detect(page);
  }
  // Result i's text starts at byte 65 + 64·i and is read up to its terminating zero.
  std::string Text(int i) const { return reinterpret_cast<const char*>(&result_[65 + 64 * i]); }
  Rect Position(int i) const {
    short v[4] = {};
    // Any nonzero return from GetBarcodePosition fails the test here, and the rectangle stays all
    // zeros.
    EXPECT_EQ(position_(i, &v[0], &v[1], &v[2], &v[3], nullptr), 0);
    return {v[0], v[1], v[2], v[3]};
  }
  std::vector<std::string> Log() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  bool Logged(const std::string& line) const {
    const auto lines = Log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool AllZero() const {
    return std::all_of(result_.begin(), result_.end(), [](uint8_t b) { return b == 0; });
  }

  HMODULE lib_ = nullptr;
  DetectFn detect_ = nullptr;
  PositionFn position_ = nullptr;
  KnownTypeFn known_ = nullptr;
  std::string log_;
  std::vector<uint8_t> result_;
};

TEST_F(BarcodeLibrary, RoundTripsCodesThroughDetectBarcode) {
  struct Case {
    int32_t type;
    const char* text;
    const char* read;
    int module, x, y, rotation;
  } cases[] = {
      {kCode128, "Scan-42", "Scan-42", 2, 30, 40, 0},
      {kCode128, "20240613", "20240613", 3, 200, 90, 180},
      {kCode128, "Box 7/9", "Box 7/9", 4, 60, 40, 90},
      {kEan13, "400638133393", "4006381333931", 2, 100, 300, 270},
      {kEan13, "036000291452", "0360002914522", 3, 40, 420, 180},
      {kEan13, "590123412345", "5901234123457", 4, 40, 120, 0},
      {kCode39, "PAGE-0001", "PAGE-0001", 2, 40, 500, 0},
      {kCode39, "RM305XT", "RM305XT", 3, 300, 30, 90},
      {kCode39, "Q+1", "Q+1", 4, 150, 350, 180},
  };
  // Every symbology except Interleaved 2 of 5 is drawn in all module sizes and several rotations.
  // The reported rectangle must equal the one Draw covered.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " at rotation " + std::to_string(c.rotation));
    Page page(720, 640);
    const Rect r = page.Draw(c.type, c.text, c.module, c.x, c.y, 48, c.rotation);
    ASSERT_EQ(Detect(page), 0);
    ASSERT_EQ(result_[0], 1);
    EXPECT_EQ(result_[1], c.type);
    // EAN-13 reads back 13 digits because the encoder appended the check digit.
    EXPECT_EQ(Text(0), c.read);
    EXPECT_EQ(Position(0), r);
  }
  // Several codes on one page, by top then left; Interleaved 2 of 5 is not read by default.
  Page page(900, 600);
  // The results are ordered by top: a at 30, then b at 40, then c at 450. This holds even though b
  // lies left of a.
  const Rect a = page.Draw(kCode39, "TOP", 2, 500, 30, 40, 0);
  const Rect b = page.Draw(kEan13, "400638133393", 2, 40, 40, 40, 90);
  const Rect c = page.Draw(kCode128, "last", 3, 300, 450, 40, 180);
  // This Interleaved 2 of 5 symbol is drawn but must not be among the three results.
  page.Draw(kInterleaved2of5, "135790", 3, 500, 250, 40, 0);
  ASSERT_EQ(Detect(page), 0);
  ASSERT_EQ(result_[0], 3);
  EXPECT_EQ(Text(0), "TOP");
  EXPECT_EQ(Text(1), "4006381333931");
  EXPECT_EQ(Text(2), "last");
  EXPECT_EQ(Position(0), a);
  EXPECT_EQ(Position(1), b);
  EXPECT_EQ(Position(2), c);
}

// Runs the C host beside this program on the page; its output, or the reason it has none.
std::string RunCHost(const std::vector<uint8_t>& pixels, const Page& page, int format,
                     uint32_t mask) {
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string host = self;
  // The host executable is expected in the same folder as this test program.
  host = host.substr(0, host.find_last_of("\\/") + 1) + "barcode_c_host.exe";
  const std::string in = TmpPath("c-host.page"), out = TmpPath("c-host.out");
  std::ofstream(in, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(pixels.data()),
             static_cast<std::streamsize>(pixels.size()));
  // Any earlier output is removed, so a host that writes nothing cannot match a stale file.
  std::remove(out.c_str());
  std::string cmd = "\"" + host + "\" \"" + in + "\" \"" + out + "\" " +
                    std::to_string(page.width) + " " + std::to_string(page.height) + " " +
                    std::to_string(format) + " " + std::to_string(mask);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA may modify its command line, so the command is passed through a writable
  // buffer.
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return "cannot start " + host;
  // Bounded, so that a hanging host fails the test instead of holding it.
  const bool ended = WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0;
  // A host that has not ended within 120 seconds is killed with exit code 9.
  if (!ended) TerminateProcess(pi.hProcess, 9);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (!ended) return "the C host did not end";
  std::ifstream result(out);
  std::ostringstream text;
  text << result.rdbuf();
  // The output counts only when the host exited with 0. Otherwise the exit code is returned, so
  // the comparison fails with a readable reason.
  return code == 0 ? text.str() : "the C host exited with " + std::to_string(code);
}

// A C program built against the public header alone (its record, its constants, its
// prototypes) reads a page of several symbologies in every pixel format.
TEST_F(BarcodeLibrary, CHostReadsSeveralSymbologiesThroughThePublicHeader) {
  // An odd width: rows have no padding in any format.
  Page page(901, 620);
  struct Code {
    int32_t type;
    const char* text;
    const char* read;
    Rect at;
  } codes[] = {
      {kCode39, "TOP-1", "TOP-1", page.Draw(kCode39, "TOP-1", 2, 40, 30, 40, 0)},
      {kEan13, "400638133393", "4006381333931",
       page.Draw(kEan13, "400638133393", 2, 300, 150, 40, 0)},
      {kCode128, "Box 7/9", "Box 7/9", page.Draw(kCode128, "Box 7/9", 3, 100, 300, 40, 180)},
      {kInterleaved2of5, "135790", "135790",
       page.Draw(kInterleaved2of5, "135790", 3, 500, 450, 40, 0)},
  };
  // One bit per type number asks for all four symbologies.
  const uint32_t all =
      (1u << kCode128) | (1u << kEan13) | (1u << kInterleaved2of5) | (1u << kCode39);
  struct Case {
    const char* name;
    int format;
    std::vector<uint8_t> pixels;
    uint32_t mask;
    std::vector<int> read;  // indexes into codes
  } cases[] = {
      {"colour, every type asked for", 2, page.Rgb(), all, {0, 1, 2, 3}},
      {"grey, the default types", 1, page.grey, 0, {0, 1, 2}},
      // Last: its page stays in the test's folder for the README's recipe.
      {"1-bit, Code 39 only", 0, page.Bits(), 1u << kCode39, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text is built from the rectangles that Draw returned, one line per code in
    // reading order. Every run ends with the same two fixed lines.
    std::string want =
        "known " + std::to_string(c.mask) + "\ndetect 0 " + std::to_string(c.read.size()) + "\n";
    for (int i : c.read) {
      const Code& code = codes[i];
      want += std::to_string(code.type) + " " + std::to_string(code.at.left) + " " +
              std::to_string(code.at.top) + " " + std::to_string(code.at.width) + " " +
              std::to_string(code.at.height) + " " + code.read + "\n";
    }
    want += "past the end -1\nunused 0\n";
    EXPECT_EQ(RunCHost(c.pixels, page, c.format, c.mask), want);
  }
}

TEST_F(BarcodeLibrary, ControlSheetReadsInterleaved2of5InASecondPass) {
  Page page(800, 500);
  // The KQCTRL Code 39 symbol is what makes the library look for the Interleaved 2 of 5 symbol in
  // a second pass.
  const Rect control = page.Draw(kCode39, "KQCTRL", 2, 50, 40, 40, 0);
  const Rect itf = page.Draw(kInterleaved2of5, "00123456789012", 2, 80, 300, 60, 180);
  ASSERT_EQ(Detect(page), 0);
  ASSERT_EQ(result_[0], 2);
  EXPECT_EQ(result_[1], kCode39);
  EXPECT_EQ(Text(0), "KQCTRL");
  EXPECT_EQ(result_[2], kInterleaved2of5);
  EXPECT_EQ(Text(1), "00123456789012");
  EXPECT_EQ(Position(0), control);
  EXPECT_EQ(Position(1), itf);
  // Both log lines must appear, one for each pass.
  EXPECT_TRUE(Logged("17 0") && Logged("17 128"));

  // A known mask replaces the default: one put, no second pass.
  EXPECT_EQ(known_(0x80), 0x80u);
  // The log is cleared so that its line positions belong to this detection only.
  std::remove(log_.c_str());
  ASSERT_EQ(Detect(page), 0);
  ASSERT_EQ(result_[0], 1);
  EXPECT_EQ(Text(0), "00123456789012");
  const auto log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "17 128");
  EXPECT_EQ(log[2], "100 0");
  EXPECT_FALSE(Logged("17 0"));

  // Without the control sheet the code is not read.
  known_(0);
  Page plain(800, 500);
  plain.Draw(kInterleaved2of5, "00123456789012", 2, 80, 300, 60, 180);
  ASSERT_EQ(Detect(plain), 0);
  EXPECT_EQ(result_[0], 0);
}

// Every component object made is destroyed, after its sink was dropped, and the connection was
// removed through the other library.
void ExpectComponentGone(const std::vector<std::string>& log) {
  auto has = [&](const char* l) { return std::find(log.begin(), log.end(), l) != log.end(); };
  EXPECT_TRUE(has("connect"));
  EXPECT_TRUE(has("disconnect"));
  EXPECT_TRUE(has("sink dropped"));
  // Asserted first, because back() on an empty log is undefined.
  ASSERT_FALSE(log.empty());
  // The last logged line must be the destroy line.
  EXPECT_EQ(log.back(), "destroy");
}

// Two reads (the control barcode, then a page's own), and every component entry a detection
// calls: the failure tables make each entry fail in turn.
const std::string kTwoReads = "read\nresult 9 1 2 3 4 KQCTRL\nread\nresult 7 5 6 7 8 123456\n";
// The same entries as the used slots in DualInterfaceAndEventConnection, apart from slots 0 to 6.
constexpr int kComponentEntries[] = {15, 16, 17, 76,  79,  80,  81, 84,
                                     85, 86, 87, 100, 101, 102, 109};

TEST_F(BarcodeLibrary, ScriptedComponentDrivesEveryFailurePath) {
  for (int entry : kComponentEntries) {
    SCOPED_TRACE("entry " + std::to_string(entry));
    // Each pass makes exactly one entry fail on its first call while the rest of the script runs
    // as usual.
    const int rc = DetectScripted(kTwoReads + "fail " + std::to_string(entry) + " 1\n");
    EXPECT_TRUE(Logged(std::to_string(entry) + " failed"));
    short v = 0;
    if (entry == 101) {  // the clean-up's get only: the results stand
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(result_[0], 2);
    } else {
      // Any other failing entry makes the whole detection fail. The results are cleared, and
      // position queries answer -1.
      EXPECT_EQ(rc, -4);
      EXPECT_TRUE(AllZero());
      EXPECT_EQ(position_(0, &v, &v, &v, &v, nullptr), -1);
    }
    ExpectComponentGone(Log());
  }

  EXPECT_EQ(DetectScripted("no-component\n"), -4);
  EXPECT_TRUE(AllZero());
  // Without a component nothing else is logged, not even a destroy.
  EXPECT_EQ(Log(), std::vector<std::string>{"connect no component"});

  EXPECT_EQ(DetectScripted("no-dual\n" + kTwoReads), -4);
  EXPECT_TRUE(AllZero());
  ExpectComponentGone(Log());

  std::string many = "read\n";
  // The scripted results are: type 1, left i, top 2, width 3, height 4, text "r" followed by i.
  // Seventy are offered so the cap can be seen.
  for (int i = 0; i < 70; ++i) many += "result 1 " + std::to_string(i) + " 2 3 4 r" + std::to_string(i) + "\n";
  ASSERT_EQ(DetectScripted(many), 0);
  // Only the first 64 are kept. Result 63 keeps its own values, and index 64 is past the end.
  EXPECT_EQ(result_[0], 64);
  EXPECT_EQ(Text(63), "r63");
  EXPECT_EQ(Position(63), (Rect{63, 2, 3, 4}));
  short v = 0;
  EXPECT_EQ(position_(64, &v, &v, &v, &v, nullptr), -1);
  ExpectComponentGone(Log());

  // Text units of 0x80 and above arrive as '?'.
  ASSERT_EQ(DetectScripted("read\nresult 1 0 0 1 1 caf\xE9\n"), 0);
  EXPECT_EQ(Text(0), "caf?");
}

// Memory that runs out inside any entry of the component: the entry answers E_OUTOFMEMORY
// instead of raising through the interface, DetectBarcode answers -3 and the component is
// released and disconnected all the same.
TEST_F(BarcodeLibrary, OutOfMemoryInsideTheComponentStaysInside) {
  for (int entry : kComponentEntries) {
    SCOPED_TRACE("entry " + std::to_string(entry));
    // Each pass makes one entry throw on its first call, in place of the failure used above.
    const int rc = DetectScripted(kTwoReads + "throw " + std::to_string(entry) + " 1\n");
    EXPECT_TRUE(Logged(std::to_string(entry) + " out of memory"));
    if (entry == 101) {  // the clean-up's get only: the results stand
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(result_[0], 2);
    } else {
      EXPECT_EQ(rc, -3);
      EXPECT_TRUE(AllZero());
    }
    ExpectComponentGone(Log());
  }
}

// A minimal sink for driving the component directly.
class TestSink final : public IUnknown {
 public:
  // Starts at 1 for the test's own reference. Release never deletes, because the sink lives on the
  // stack.
  LONG refs = 1;
  int event_queries = 0;
  // Only the events interface is answered, and each answer adds a reference that the component
  // must give back.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, kEventsIid)) {
      ++event_queries;
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(BarcodeComponent, DualInterfaceAndEventConnection) {
  SetEnvironmentVariableA("KQBC_SCRIPT", nullptr);
  HMODULE connect_lib = LoadLibraryA(kComponentLibrary);
  HMODULE disconnect_lib = LoadLibraryA(kDisconnectLibrary);
  ASSERT_TRUE(connect_lib && disconnect_lib);
  auto connect = Export<ConnectEventsFn>(connect_lib, kConnectExport);
  auto disconnect = Export<DisconnectEventsFn>(disconnect_lib, kDisconnectExport);
  ASSERT_TRUE(connect && disconnect);

  TestSink sink;
  IUnknown* component = nullptr;
  DWORD cookie = 0;
  // One reference is taken through the events query, so the sink count rises to 2.
  ASSERT_EQ(connect(&component, &cookie, &sink, &sink.refs), S_OK);
  ASSERT_NE(component, nullptr);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(sink.event_queries, 1);
  EXPECT_EQ(sink.refs, 2);  // held by the component

  void* p = nullptr;
  ASSERT_EQ(component->QueryInterface(kDualIid, &p), S_OK);
  auto* dual = static_cast<BarcodeComponent*>(p);
  // These slots have real behaviour. Every other slot in the table must answer E_NOTIMPL.
  const int used[] = {0, 1, 2, 3, 4, 5, 6, 15, 16, 17, 76, 79, 80, 81, 84, 85, 86, 87, 100, 101, 102, 109};
  // The vtable is read as a flat array of slots, so each unused one can be called directly.
  const auto* slots = reinterpret_cast<const ReservedSlot*>(dual->vtbl);
  for (int i = 0; i < kComponentSlots; ++i) {
    if (std::find(std::begin(used), std::end(used), i) != std::end(used)) continue;
    EXPECT_EQ(slots[i](dual), E_NOTIMPL) << "slot " << i;
  }
  UINT infos = 7;
  EXPECT_EQ(dual->vtbl->GetTypeInfoCount(dual, &infos), S_OK);
  EXPECT_EQ(infos, 0u);
  // The mask reads back as put; the image handle is the caller's and comes back unchanged.
  LONG mask = 0;
  // All 32 bits, including the high ones, must read back unchanged.
  EXPECT_EQ(dual->vtbl->PutTypes(dual, static_cast<LONG>(0xFFF7FF7F)), S_OK);
  EXPECT_EQ(dual->vtbl->GetTypes(dual, &mask), S_OK);
  EXPECT_EQ(static_cast<uint32_t>(mask), 0xFFF7FF7Fu);
  HGLOBAL image = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);  // not a bitmap
  HGLOBAL back = nullptr;
  EXPECT_EQ(dual->vtbl->PutImage(dual, image), S_OK);
  // Reading a block that is not a bitmap still returns S_OK, with no results.
  EXPECT_EQ(dual->vtbl->Read(dual, 0, 0, 0, 0), S_OK);
  SHORT status = 0, count = 9;
  EXPECT_EQ(dual->vtbl->GetReadStatus(dual, &status), S_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(dual->vtbl->GetResultCount(dual, &count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(dual->vtbl->GetImage(dual, &back), S_OK);
  EXPECT_EQ(back, image);
  // Releases the reference that the QueryInterface for kDualIid added.
  dual->vtbl->Release(dual);

  EXPECT_EQ(disconnect(nullptr, cookie), S_FALSE);  // nothing to do
  // A wrong cookie is refused and leaves the sink held.
  EXPECT_EQ(disconnect(component, cookie + 1), E_INVALIDARG);
  EXPECT_EQ(sink.refs, 2);
  EXPECT_EQ(disconnect(component, cookie), S_OK);
  EXPECT_EQ(sink.refs, 1);
  // A count of 0 shows this was the component's last reference.
  EXPECT_EQ(component->Release(), 0u);
  // GlobalFree returns null on success, which shows the component did not free the block itself.
  EXPECT_EQ(GlobalFree(image), nullptr);  // still the caller's, freed once here

  // Released while still connected: the last release drops the sink.
  ASSERT_EQ(connect(&component, &cookie, &sink, &sink.refs), S_OK);
  EXPECT_EQ(sink.refs, 2);
  // The component is released without a disconnect, and the sink count must still fall back to 1.
  EXPECT_EQ(component->Release(), 0u);
  EXPECT_EQ(sink.refs, 1);

  FreeLibrary(disconnect_lib);
  FreeLibrary(connect_lib);
}

}  // namespace
