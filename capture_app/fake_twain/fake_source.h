// A test stand-in for the TWAIN data source manager and a data source in one: a scripted
// table of sources, the source states 4 to 7, memory transfer of generated pages, and a log
// line per call. Test host only, never shipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "twain_defs.h"

namespace faketwain {

struct SourceDef {
  uint32_t id = 0;
  std::string manufacturer, family, product;
  bool failOpen = false;
};

// kOverclaim: the strip is sent whole but BytesWritten claims more than the buffer.
enum class StripFault { kNone, kCancel, kFailure, kZeroBytes, kOverclaim };

struct PageDef {
  uint32_t width = 64, length = 48;
  int bpp = 24;
  int resolution = 200;
  uint16_t resolutionFrac = 0;
  uint16_t compression = tw::TWCP_NONE;
  std::vector<unsigned char> stream;  // the compressed data of a compressed page
  std::vector<unsigned char> pixels;  // the whole page as scanned, instead of a pattern
  bool ramp = false;  // smooth ramps, a different direction per colour, instead of stripes
  uint32_t noise = 0;  // non-zero: random bytes from this seed, which no compression shrinks
  bool failInfo = false;
  // The page's first DAT_IMAGEINFO signals this name and waits until it is answered, so a test
  // can act between two pages.
  std::string pause;
  int faultStrip = -1;  // 0-based strip index of the fault
  StripFault fault = StripFault::kNone;
  // The scanner failed this page after `pixels` (whole lines, maybe none): they are sent, and
  // the strip after them fails, as a source fails the page it could not scan.
  bool failsAfterPixels = false;
};

enum class CapReply { kValue, kFail, kNullHandle, kEnumeration };
struct CapScript {
  CapReply reply = CapReply::kValue;
  uint32_t value = 0;
};

// Pages scanned through a scanner driver library, loaded by name, when the source is enabled:
// colour at one resolution, a window from the sheet's top left corner in 1/300 inch.
struct DriverScan {
  std::string library;  // empty: the scenario's own pages
  int dpi = 300;
  bool duplex = true;
  uint32_t width = 2480, length = 3508;

  // The side's pixels a line (whole bytes of 8) and its lines, as the driver is asked for them.
  uint32_t Pixels() const { return width * static_cast<uint32_t>(dpi) / 300 / 8 * 8; }
  uint32_t Lines() const { return length * static_cast<uint32_t>(dpi) / 300; }
};

// The memory transfer set-up that suits the driver's 24-bit sides: strips of whole lines, about
// a megabyte each.
tw::TW_SETUPMEMXFER DriverSetup(const DriverScan& scan);

struct Scenario {
  std::vector<SourceDef> sources;
  std::vector<uint16_t> events;  // TWMessage of each enable's event, the last one repeats
  std::vector<PageDef> pages;
  std::map<uint16_t, CapScript> caps;  // vendor capabilities and ICAP_BITDEPTHREDUCTION
  tw::TW_SETUPMEMXFER setup{1024, 65536, 4096};
  bool failOpenDsm = false;
  int failSetupCall = 0;  // the n-th DAT_SETUPMEMXFER fails (from 1; 0 none)
  bool logMenus = false;  // every enable logs the menu of the application's window
  DriverScan driver;
};

// The default: a kept source, one of a foreign maker and a "WIA" one; one XFERREADY with two
// 24-bit pages.
Scenario DefaultScenario();
// Lines of "key=value" ('#' starts a comment line); unknown keys are errors. A repeated
// source, event or page key adds to its list, which then replaces the default one:
//   source=ID|MAKER|FAMILY|PRODUCT[|fail]   a source; "fail": opening it fails
//   event=N                                 one enable's event (the last one repeats)
//   page=WIDTHxLENGTHxBPP[,key=value...]    a page (res, compression, frac, pattern=ramp,
//                                           noise=SEED, stream=FILE, info=fail, pause=NAME,
//                                           strip=K:cancel|failure|zero|overclaim)
//   cap=ID:VALUE|fail|null|enum             a capability's answer
//   setup=MIN,MAX,PREFERRED                 the DAT_SETUPMEMXFER answer (without it, a
//                                           scenario with a driver line answers DriverSetup)
//   setupfail=N                             the n-th DAT_SETUPMEMXFER fails
//   opendsm=fail                            opening the manager fails
//   menus=log                               every enable logs the menu items of the
//                                           parent's top-level window, "menu: File/Scan"
//   driver=LIBRARY[,DPI][,simplex|duplex][,WIDTHxLENGTH]   scan through a scanner driver
bool ParseScenario(const std::string& text, Scenario& out, std::string& error);

// The known pixel of the generated pattern; the whole uncompressed page, top-down rows.
std::vector<unsigned char> PatternPage(const PageDef& page);

class Environment {
 public:
  virtual ~Environment() = default;
  virtual void PostWake(void* parent) = 0;
  virtual bool IsWake(void* event, void* parent) = 0;
  virtual tw::TW_HANDLE Alloc(size_t bytes) = 0;
  virtual void* Lock(tw::TW_HANDLE h) = 0;
  virtual void Unlock(tw::TW_HANDLE h) = 0;
  virtual void Log(const std::string& line) = 0;
  // Logs the menu of the window that holds `parent`, as the application shows it.
  virtual void LogMenus(void* /*parent*/) {}
  // A page's pause: tells the test it is reached and returns once the test answers (or after
  // a bounded wait).
  virtual void Pause(const std::string& /*name*/) {}
  // Every side the driver delivers for the scan, in order; a side the driver failed is the
  // last one, marked failsAfterPixels, with the reason in `error`. False with the reason when
  // the scan could not start.
  virtual bool ScanWithDriver(const DriverScan&, std::vector<PageDef>&, std::string& error) {
    error = "no scanner driver here";
    return false;
  }
};

class FakeTwain {
 public:
  FakeTwain(Scenario scenario, Environment& env);
  tw::TW_UINT16 Entry(tw::TW_IDENTITY* origin, tw::TW_IDENTITY* dest, tw::TW_UINT32 dg,
                      tw::TW_UINT16 dat, tw::TW_UINT16 msg, tw::TW_MEMREF data);
  int State() const { return state_; }

 private:
  tw::TW_UINT16 Dispatch(tw::TW_IDENTITY* origin, tw::TW_IDENTITY* dest, tw::TW_UINT32 dg,
                         tw::TW_UINT16 dat, tw::TW_UINT16 msg, tw::TW_MEMREF data,
                         uint16_t& capId);
  tw::TW_UINT16 Identity(tw::TW_UINT16 msg, tw::TW_IDENTITY* id);
  tw::TW_UINT16 Capability(tw::TW_UINT16 msg, tw::TW_CAPABILITY* cap);
  tw::TW_UINT16 Reply(tw::TW_CAPABILITY* cap, uint32_t value, tw::TW_UINT16 type);
  tw::TW_UINT16 MemXfer(tw::TW_IMAGEMEMXFER* mx);
  tw::TW_UINT16 Fail(tw::TW_UINT16 cc);
  void FillIdentity(const SourceDef& s, tw::TW_IDENTITY* id) const;

  Scenario sc_;
  Environment& env_;
  bool dsmOpen_ = false;
  int state_ = 3;  // of the source: 3 closed, 4 open, 5 enabled, 6 pages ready, 7 transferring
  size_t walk_ = 0;
  const SourceDef* open_ = nullptr;
  void* parent_ = nullptr;
  size_t enables_ = 0;
  size_t page_ = 0;        // the page being transferred
  size_t paused_ = SIZE_MAX;  // the page whose pause was taken
  size_t pagesLeft_ = 0;
  size_t strip_ = 0;
  int setupCalls_ = 0;
  size_t sent_ = 0;        // bytes of the page sent so far
  std::vector<unsigned char> pageBytes_;
  uint16_t compression_ = tw::TWCP_NONE;
  tw::TW_UINT16 cc_ = tw::TWCC_SUCCESS;
};

}  // namespace faketwain
