// The whole scan road: 300 dpi colour duplex A4 sheets from the simulated device through the
// I/O thread, the pipes and the image stages to ReadScanEx2, with the driver library loaded by
// name as a host loads it. In the same run: the simulator alone delivering the same device
// bytes through its access-library calls, and memcpy of the delivered bytes. Counters: pages
// per second, each job thread's busy share (CPU time / job time; the one near 1 bounds the
// road) and its share spent ready but waiting for a CPU, peak memory.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "rm305xt/rm305xt.h"
#include "sim/bus.h"
#include "sim/window.h"

namespace {

constexpr uint16_t kA4Width = 2480, kA4Length = 3508;  // 1/300 inch
constexpr uint32_t kSheetsPerJob = 10;
constexpr uint32_t kReadBlock = 2u << 20;
constexpr uint32_t kDeviceBlock = 2u << 20;  // the I/O thread's image READ length

std::vector<int> Threads() {
  std::vector<int> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') tids.push_back(std::atoi(e->d_name));
    closedir(d);
  }
  std::sort(tids.begin(), tids.end());
  return tids;
}

// CPU time of a thread of this process and its time ready to run but waiting for a CPU, in
// ns (0 once it is gone).
struct ThreadTimes {
  uint64_t cpu = 0, queued = 0;
};
ThreadTimes ReadThreadTimes(int tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  ThreadTimes t;
  f >> t.cpu >> t.queued;
  return t;
}

uint64_t OwnCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

double PeakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

struct Driver {
  std::unique_ptr<plat::DynamicLibrary> access, lib;
  decltype(&InitializeDriver) initializeDriver;
  decltype(&InitializeScanner) initializeScanner;
  decltype(&TerminateDriver) terminateDriver;
  decltype(&SelectDevice) selectDevice;
  decltype(&SetScanParameter) setScanParameter;
  decltype(&StartScanJob) startScanJob;
  decltype(&StartScan) startScan;
  decltype(&ReadScanEx2) readScanEx2;
  decltype(&StopScan) stopScan;
  decltype(&EndScanJob) endScanJob;
  decltype(&GetScannerAbilityEx) getScannerAbilityEx;
  double baselineMegabytes = 0;
  std::string error;

  template <class Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(lib->Symbol(name));
    if (!fn) error = std::string("no export ") + name;
  }

  // The driver with the simulator's scanner and a feeder that does not run out.
  bool Open() {
    access = plat::DynamicLibrary::Load(KQ_ACCESS_FILE_NAME);
    lib = plat::DynamicLibrary::Load(KQ_DRIVER_FILE_NAME);
    if (!access || !lib) return error = "cannot load the libraries", false;
    using LoadScenario = int (*)(const char*);
    auto load = reinterpret_cast<LoadScenario>(access->Symbol("NvUSBSim_LoadScenario"));
    const std::string path = plat::TempFolder() + "kq-scan-bench.scn";
    std::ofstream(path) << "device\nsheets 1000000\n";
    // The file stays: the simulator reads it again at every enumeration.
    if (!load || load(path.c_str()) != 1) return error = "cannot load the scenario", false;
    Bind(initializeDriver, "InitializeDriver");
    Bind(initializeScanner, "InitializeScanner");
    Bind(terminateDriver, "TerminateDriver");
    Bind(selectDevice, "SelectDevice");
    Bind(setScanParameter, "SetScanParameter");
    Bind(startScanJob, "StartScanJob");
    Bind(startScan, "StartScan");
    Bind(readScanEx2, "ReadScanEx2");
    Bind(stopScan, "StopScan");
    Bind(endScanJob, "EndScanJob");
    Bind(getScannerAbilityEx, "GetScannerAbilityEx");
    if (!error.empty()) return false;
    if (selectDevice("") != 1 || initializeDriver() != 1 || initializeScanner() != 1)
      return error = "the scanner does not start", false;
    baselineMegabytes = PeakMegabytes();
    return true;
  }
};

Driver& TheDriver() {
  static Driver d;
  static const bool opened = d.Open();
  (void)opened;
  return d;
}

ScanParameter Request() {
  ScanParameter p{};
  p.ScanMode = 4;
  p.BitPerPixel = 24;
  p.ScanMethod = 4;  // both sides
  p.XRes = p.YRes = 300;
  p.Width = p.PixelNum = kA4Width;
  p.Length = p.LineNum = kA4Length;
  p.EnableBatchScan = 1;
  p.byPagesThisJob = 2 * kSheetsPerJob;
  return p;
}

constexpr uint64_t kSideBytes = uint64_t{kA4Width} * kA4Length * 3;

struct ThreadShare {
  uint64_t image = 0, io = 0, other = 0, reader = 0;
  uint64_t imageQueued = 0, ioQueued = 0;
};

void EndToEnd(benchmark::State& state) {
  Driver& d = TheDriver();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  const ScanParameter p = Request();
  std::vector<uint8_t> block(kReadBlock);
  uint64_t delivered = 0, pages = 0, wall = 0;
  ThreadShare cpu;
  for (auto _ : state) {
    if (d.setScanParameter(&p) != 1 || d.startScanJob() != 1)
      return state.SkipWithError("the job does not start");
    const std::vector<int> before = Threads();
    std::vector<int> job;
    std::map<int, ThreadTimes> last;
    const auto begin = std::chrono::steady_clock::now();
    const uint64_t ownBegin = OwnCpu();
    for (uint32_t page = 0; page < 2 * kSheetsPerJob; ++page) {
      if (d.startScan() != 1) return state.SkipWithError("StartScan failed");
      if (page == 0) {
        // The job's threads, in the order the job starts them: image processing, I/O.
        for (int t : Threads())
          if (!std::binary_search(before.begin(), before.end(), t)) job.push_back(t);
      }
      uint64_t got = 0;
      for (;;) {
        IOStatus2 s{};
        s.dwSize = sizeof s;
        s.dwFlags = 0x10000000u;
        s.pBuffer = block.data();
        s.dwBufferSize = kReadBlock;
        if (d.readScanEx2(&s) != 1) return state.SkipWithError("ReadScanEx2 failed");
        got += s.dwEffectiveSize;
        if (s.bStatus[0] & 0x02) break;
        if (got > 2 * kSideBytes) return state.SkipWithError("the page does not end");
      }
      if (got != kSideBytes) return state.SkipWithError("a page of the wrong size");
      delivered += got;
      ++pages;
      // The last value read while a thread lives is its time: the job's threads end with it.
      for (int t : job) {
        const ThreadTimes now = ReadThreadTimes(t);
        if (now.cpu >= last[t].cpu) last[t] = now;
      }
      d.stopScan();
    }
    d.endScanJob();
    cpu.reader += OwnCpu() - ownBegin;
    // Image processing starts first and I/O last; between them a de-multiplexing thread.
    for (size_t i = 0; i < job.size(); ++i) {
      const ThreadTimes& t = last[job[i]];
      if (i + 1 == job.size()) {
        cpu.io += t.cpu;
        cpu.ioQueued += t.queued;
      } else if (i == 0) {
        cpu.image += t.cpu;
        cpu.imageQueued += t.queued;
      } else {
        cpu.other += t.cpu;
      }
    }
    wall += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin)
                .count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(delivered));
  state.SetLabel("page");
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
  const double w = double(wall);
  state.counters["busy_io"] = cpu.io / w;
  state.counters["busy_image"] = cpu.image / w;
  state.counters["busy_reader"] = cpu.reader / w;
  if (cpu.other) state.counters["busy_other"] = cpu.other / w;
  // Ready but not running: the share a loaded machine takes away.
  state.counters["queued_io"] = cpu.ioQueued / w;
  state.counters["queued_image"] = cpu.imageQueued / w;
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["base_MB"] = d.baselineMegabytes;
}

// The window of the simulator alone: 300 dpi colour across the whole sensor, both sides of the
// longest sheet, with the driver's background lines, so the device draws its test sheet.
std::vector<uint8_t> DeviceWindow(uint32_t width, uint32_t lines) {
  std::vector<uint8_t> w(sim::kWindowDataSize);
  w[7] = sim::kWindowDescriptorSize;
  uint8_t* d = w.data() + sim::kWindowHeaderSize;
  auto be = [](uint8_t* at, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) at[i] = uint8_t(v);
  };
  be(d + 2, 300, 2);
  be(d + 4, 300, 2);
  be(d + 14, width * 4, 4);
  be(d + 18, lines * 4, 4);
  d[25] = 5;  // colour, 8 bits a channel
  d[26] = 8;
  const uint32_t lineBytes = width * 3, sideLines = lines + 11;
  be(d + 45, lineBytes & 0xFFFF, 2);
  d[59] = uint8_t(lineBytes >> 16);
  be(d + 47, (2 * sideLines) & 0xFFFF, 2);
  d[60] = uint8_t(2 * sideLines >> 16);
  d[57] = 0x10;  // both sides
  d[61] = 11;    // background lines
  return w;
}

// The simulator alone: the device pages the driver's window asks for (the whole sensor width
// and the longest sheet, both sides in alternate READs), read in the I/O thread's blocks
// through the access library's calls, for as many sheets.
void SimulatorAlone(benchmark::State& state) {
  Driver& d = TheDriver();
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  ScannerAbilityEx a{};
  if (d.getScannerAbilityEx(&a) != 1) return state.SkipWithError("no ability record");
  const uint32_t width = a.wInquiry85, lines = a.wInquiry87;  // feeder maximum, 1/300 inch
  sim::Scenario scenario;
  std::string error;
  if (!sim::Scenario::Parse("device\nsheets 1000000\n", &scenario, &error))
    return state.SkipWithError(error.c_str());
  sim::Bus bus(scenario);
  const int h = 1;
  bus.ConnectToDevice(h);
  std::vector<uint8_t> block(kDeviceBlock);
  auto command = [&](std::initializer_list<uint8_t> cdb) {
    uint8_t b[10] = {};
    std::copy(cdb.begin(), cdb.end(), b);
    return bus.VenderCmdSetData(h, 0, b, 10);
  };
  {
    std::vector<uint8_t> window = DeviceWindow(width, lines);
    std::vector<uint8_t> set = {0x24, 0, 0, 0, 0, 0, 0, 0, uint8_t(window.size()), 0};
    set.insert(set.end(), window.begin(), window.end());
    uint8_t status[4] = {1};
    bus.VenderCmdSetData(h, 0, set.data(), static_cast<uint32_t>(set.size()));
    bus.VenderCmdGetData(h, 1, status, 4);
    if (status[0] != 0) return state.SkipWithError("the device refuses the window");
  }
  uint64_t bytes = 0, pages = 0;
  for (auto _ : state) {
    for (uint32_t sheet = 0; sheet < kSheetsPerJob; ++sheet) {
      uint8_t status[4];
      command({0x1B});
      bus.VenderCmdGetData(h, 1, status, 4);
      for (;;) {
        command({0x28, 0, 0, 0, 0, 0, uint8_t(kDeviceBlock >> 16), uint8_t(kDeviceBlock >> 8),
                 uint8_t(kDeviceBlock)});
        uint8_t record[24];
        bus.VenderCmdGetData(h, 2, record, 24);
        uint32_t st, n1, n2, addr;
        std::memcpy(&st, record, 4);
        std::memcpy(&n1, record + 12, 4);
        std::memcpy(&n2, record + 16, 4);
        std::memcpy(&addr, record + 20, 4);
        if (st != 1) break;  // end of the sheet
        const uint32_t n = n1 * n2;
        bus.MemoryRead(h, addr, n, block.data());
        bus.VenderCmdGetData(h, 1, status, 4);
        bytes += n;
      }
      pages += 2;
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel("device");
  state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

// memcpy of the delivered bytes, page by page between two page buffers.
void MemcpyPages(benchmark::State& state) {
  std::vector<uint8_t> from(kSideBytes, 1), to(kSideBytes);
  for (auto _ : state) {
    for (uint32_t page = 0; page < 2 * kSheetsPerJob; ++page) {
      std::memcpy(to.data(), from.data(), from.size());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kSheetsPerJob * kSideBytes));
  state.SetLabel("page");
}

BENCHMARK(EndToEnd)->Name("scan/duplex_colour_300dpi_A4")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(SimulatorAlone)->Name("simulator_alone/duplex_colour_300dpi_A4")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MemcpyPages)->Name("memcpy/duplex_colour_300dpi_A4")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (TheDriver().terminateDriver) TheDriver().terminateDriver();
  benchmark::Shutdown();
  return 0;
}
