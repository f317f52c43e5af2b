// The information windows of the built library under Windows: each appears with its texts and
// closes; the list can be shown again in the same process.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using ShowSupportDevicesFn = int32_t (*)(void*, void*);
using ShowInfoFn = int32_t (*)(void*);

// Waits for a top-level window; gives up after a minute (the test then fails).
HWND WaitForWindow(const char* className, const char* title) {
  for (int i = 0; i < 6000; ++i) {
    if (HWND w = FindWindowA(className, title)) return w;
    Sleep(10);
  }
  return nullptr;
}

std::string WindowText(HWND w) {
  char text[256] = {};
  GetWindowTextA(w, text, sizeof text);
  return text;
}

class InfoWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(KQ_DRIVER_FILE_NAME);
    ASSERT_NE(module_, nullptr);
    showList_ = reinterpret_cast<ShowSupportDevicesFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "ShowSupportDevices")));
    showInfo_ = reinterpret_cast<ShowInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "ShowInfo")));
    ASSERT_TRUE(showList_ && showInfo_);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  ShowSupportDevicesFn showList_ = nullptr;
  ShowInfoFn showInfo_ = nullptr;
};

TEST_F(InfoWindows, SupportedDeviceListShowsItsItemsAndClosesTwice) {
  for (int round = 0; round < 2; ++round) {
    std::vector<std::string> items;
    std::atomic<int32_t> secondCall{-1};
    std::thread closer([&] {
      HWND w = WaitForWindow("KqDrv2006Dlg", "Supported Device List");
      if (!w) return;
      // A second list while this one is shown is refused at once.
      secondCall = showList_(nullptr, module_);
      // The window exists before its items are filled in: wait for them (a minute at most).
      HWND list = GetDlgItem(w, 7001);
      LRESULT n = 0;
      for (int i = 0; i < 6000 && (n = SendMessageA(list, LB_GETCOUNT, 0, 0)) <= 0; ++i) {
        Sleep(10);
        if (!list) list = GetDlgItem(w, 7001);
      }
      for (LRESULT i = 0; i < n; ++i) {
        char text[256] = {};
        SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        items.push_back(text);
      }
      PostMessageA(w, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(showList_(nullptr, module_), 0);
    closer.join();
    EXPECT_EQ(secondCall.load(), 0) << round;
    EXPECT_EQ(items,
              (std::vector<std::string>{"1: USB 3A53:0305(CRM305XT)", " Total Item = 1"}))
        << round;
    EXPECT_EQ(FindWindowA("KqDrv2006Dlg", nullptr), nullptr);
  }
}

TEST_F(InfoWindows, InfoBoxShowsTheAttachedCount) {
  std::string text;
  std::thread closer([&] {
    HWND box = WaitForWindow(nullptr, "Info");
    if (!box) return;
    text = WindowText(GetDlgItem(box, 0xFFFF));
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(showInfo_(nullptr), IDOK);
  closer.join();
  EXPECT_EQ(text.rfind("Attached process:1\nCompileDate:", 0), 0u) << text;
}

}  // namespace
