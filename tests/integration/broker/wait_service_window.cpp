// Waits until the broker service's window exists: the service reports itself running before
// its window is made, and a host started in between would not find it. Exit 0 when found.
#include <windows.h>

int main() {
  for (int i = 0; i < 600; ++i) {
    if (::FindWindowW(L"Pocketra_Service", L"Pocketra_Service")) return 0;
    ::Sleep(100);
  }
  return 1;
}
