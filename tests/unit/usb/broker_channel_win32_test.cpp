// The process's broker receive thread under Windows: a thread that ends at once is started
// again by the next request, so broker mode is not lost for the rest of the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "usb/broker_client.h"
#include "usb/service_message.h"

namespace {

std::atomic<bool> g_refuse{false};

// Once refusing, no window of this class can be made.
LRESULT CALLBACK RefusingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE && g_refuse.load()) return FALSE;
  return ::DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Waits (generously bounded) until the receiver runs its loop.
bool WaitReady(broker::ClientChannel& channel) {
  for (int i = 0; i < 3000 && !channel.ReceiverReady(); ++i) ::Sleep(10);
  return channel.ReceiverReady();
}

TEST(BrokerReceiveThread, AThreadThatEndsAtOnceIsStartedAgain) {
  broker::ClientChannel& channel = broker::PlatformClientChannel();
  const std::string name = broker::ClientWindowName(0);
  HINSTANCE instance = ::GetModuleHandleA(nullptr);
  // The receiver's first window name taken as a class that refuses windows, held by a window
  // of another title: the receiver picks the name, cannot make its window and ends at once.
  WNDCLASSA wc = {};
  wc.lpfnWndProc = &RefusingProc;
  wc.hInstance = instance;
  wc.lpszClassName = name.c_str();
  ASSERT_NE(::RegisterClassA(&wc), 0);
  HWND holder = ::CreateWindowExA(0, name.c_str(), "holder", 0, 0, 0, 1, 1, nullptr, nullptr,
                                  instance, nullptr);
  ASSERT_NE(holder, nullptr);
  g_refuse = true;

  ASSERT_TRUE(channel.StartReceiver());
  channel.WaitReceiverEnd(30000);
  EXPECT_FALSE(channel.ReceiverReady());

  // The name is free again: the next start makes a new thread, which gets its window.
  g_refuse = false;
  ::DestroyWindow(holder);
  ASSERT_TRUE(::UnregisterClassA(name.c_str(), instance));
  ASSERT_TRUE(channel.StartReceiver());
  EXPECT_TRUE(WaitReady(channel));
  EXPECT_EQ(channel.ReceiverName(), name);

  // Closing its window ends it, as the service does.
  HWND window = ::FindWindowA(name.c_str(), name.c_str());
  ASSERT_NE(window, nullptr);
  ::PostMessageA(window, WM_CLOSE, 0, 0);
  channel.WaitReceiverEnd(30000);
  EXPECT_FALSE(channel.ReceiverReady());
}

}  // namespace
