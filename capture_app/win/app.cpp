// Tamrisk.exe: start-up in its fixed order, then the main frame's message loop.
#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>

#include "main_frame.h"
#include "prompt_dialog.h"
#include "scanner_dialog.h"
#include "../res/resource.h"

namespace capture::win {
namespace {

// GDI+ for the whole process, shut down once at exit (also after exit()).
class GdiplusSession {
 public:
  // Runs during static initialisation, before WinMain. started_ records whether startup succeeded,
  // so the destructor shuts down only a session that really began.
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    started_ = Gdiplus::GdiplusStartup(&token_, &input, nullptr) == Gdiplus::Ok;
  }
  ~GdiplusSession() {
    if (started_) Gdiplus::GdiplusShutdown(token_);
    started_ = false;
  }

 private:
  ULONG_PTR token_ = 0;
  bool started_ = false;
};
// A file-scope instance: constructed before Run and destroyed at process exit.
GdiplusSession g_gdiplus;

std::string g_appName;

int Run() {
  LANGID lang = GetSystemDefaultLangID();
  g_appName = FrameworkAppName(lang);
  g_closeUiMessage = RegisterWindowMessageA(kCloseMessageName);
  // With the close-others command line, the registered message is broadcast to every top-level
  // window and this instance exits before any further start-up. Another instance recognises it
  // because registering the same name gives the same message value.
  if (IsCloseOthersCommand(GetCommandLineA())) {
    SendMessageA(HWND_BROADCAST, g_closeUiMessage, kCloseWParam, kCloseLParam);
    return 0;
  }
  OleInitialize(nullptr);  // the folder browser and the document view's browser control
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES | ICC_COOL_CLASSES | ICC_LISTVIEW_CLASSES |
                                           ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  ReadTempPath();
  g_state.title = EditionTitle(lang);
  DetectPdfReader();
  DetectPdfEngine();
  g_texts.Load(g_ini);
  // Needs g_texts loaded and DetectPdfReader already run. The prompt appears only when no PDF
  // viewer was found and the stored "showagain" value allows it.
  if (!g_pdfViewerPresent && ShowPdfPromptAtStart(g_ini.Read("UI", "showagain"))) {
    PromptDialog prompt(0);
    prompt.DoModal(nullptr, IDD_PROMPT);
  }
  g_osClass = GetOsClass();
  g_state.osClass = g_osClass;
  ReadSharedRegistrySettings();
  {
    ScannerSelectDialog dialog;
    // Cancelling the scanner choice ends the program with 0 before any frame exists.
    if (dialog.DoModal(nullptr, IDD_SELECT_SCANNER) == IDCANCEL) return 0;
  }
  // Static, so the frame lives on until process exit rather than ending with Run's scope.
  static MainFrame frame;
  if (!frame.CreateFrame()) return 1;
  g_listView->OnInitialUpdate();
  ShowWindow(frame.Handle(), SW_SHOWMAXIMIZED);
  ShowWindow(frame.Handle(), SW_SHOW);
  UpdateWindow(frame.Handle());
  return RunMessageLoop();
}

}  // namespace
}  // namespace capture::win

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return capture::win::Run(); }
