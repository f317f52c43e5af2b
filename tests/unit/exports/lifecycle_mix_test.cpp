// Sixteen threads mixing the lifecycle exports with every other export against one simulated
// scanner: a host with a UI thread and a scan thread overlaps them. Each thread makes a fixed
// number of calls; every call must answer 1, or 0 with a failure pair the mix can give.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/driver_state.h"
#include "rm305xt/rm305xt.h"
#include "sim_scenario.h"

namespace {

constexpr int kThreads = 16;
constexpr int kCallsPerThread = 150;

// What the failing calls of the mix may leave: no scanner (between TerminateDriver and
// InitializeScanner), busy, a refused (empty) scan parameter, or a pair cleared at once by a lifecycle export on
// another thread (the last status is process-wide).
bool ProperFailure(uint32_t shortCode, uint32_t longCode) {
  struct Pair {
    uint32_t s, l;
  };
  for (Pair p : {Pair{129, 2019}, Pair{150, 2000}, Pair{151, 2005}, Pair{0, 0}})
    if (p.s == shortCode && p.l == longCode) return true;
  return false;
}

std::atomic<int> g_badAnswers{0};
std::atomic<int> g_badPairs{0};
std::atomic<int> g_ones{0};

int32_t CallExport(int which) {
  switch (which) {
    case 0: return InitializeScanner();
    case 1: return TerminateDriver();
    case 2: return InitializeDriver();
    case 3: return SelectDevice("");
    case 4: return ResetScanner();
    case 5:
    case 6: {
      DeviceInfo* infos = nullptr;
      uint32_t count = 0;
      int32_t ret = GetDeviceList(&infos, &count, which - 5);
      // Touch every entry the list gave: a freed list shows here under ASan.
      size_t sum = 0;
      for (uint32_t i = 0; i < count; ++i) sum += std::strlen(infos[i].szName);
      if (ret == 1 && count > 0 && sum == 0) ret = -1;
      DestroyDeviceList(infos);
      return ret;
    }
    case 7: {
      int32_t v = 0;
      return GetScannerStatusEx(0, 0, 0, &v);
    }
    case 8: {
      int32_t v = 0;
      return GetLastStatusCode(0, &v);
    }
    case 9: {
      NVMData nvm{};
      return ReadNVMData(&nvm);
    }
    case 10: {
      OVNVMBlock block{};
      return ReadOVNVMData(&block);
    }
    default: {
      ScanParameter p{};
      return SetScanParameter(&p);
    }
  }
}
constexpr int kExports = 12;

void Mix(int thread) {
  for (int call = 0; call < kCallsPerThread; ++call) {
    // Spread differently per thread so that every pair of exports meets.
    const int which = (call * (thread + 1) + thread) % kExports;
    const int32_t ret = CallExport(which);
    if (ret == 1) {
      ++g_ones;
    } else if (ret == 0) {
      const StatusPairs pair = LastStatusPairs();
      if (!ProperFailure(pair.dwStatus, pair.dwStatusLong)) ++g_badPairs;
    } else {
      ++g_badAnswers;
    }
  }
}

TEST(LifecycleMix, SixteenThreadsOverlappingTheLifecycleExports) {
  ASSERT_TRUE(LoadSimScenario("one_scanner"));
  ASSERT_EQ(InitializeDriver(), 1);
  ASSERT_EQ(InitializeScanner(), 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(Mix, t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_badAnswers.load(), 0);
  EXPECT_EQ(g_badPairs.load(), 0);
  EXPECT_GT(g_ones.load(), 0);

  // The driver is whole afterwards.
  ASSERT_EQ(InitializeDriver(), 1);
  ASSERT_EQ(InitializeScanner(), 1);
  DeviceInfo* infos = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(GetDeviceList(&infos, &count, 0), 1);
  EXPECT_EQ(count, 1u);
  DestroyDeviceList(infos);
  EXPECT_EQ(TerminateDriver(), 1);
}

}  // namespace
