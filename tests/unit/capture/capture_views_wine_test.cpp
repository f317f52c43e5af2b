// Tamrisk.exe's thumbnail list, right-pane views and folder browser under Wine, with the fake
// TWAIN_32.DLL delivering known pages.
#include "capture_wine_support.h"

#include <shlobj.h>

#include <memory>

#include "fake_source.h"

namespace {
using namespace capture_wine;

constexpr uint32_t kGrey = 0x949494;

// The fake source's pixel (x, y) of a 24-bit page as 0xRRGGBB.
uint32_t PagePixel(const std::vector<unsigned char>& page, uint32_t width, uint32_t x, uint32_t y) {
  const unsigned char* p = &page[(static_cast<size_t>(y) * width + x) * 3];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// The image-to-PDF library beside the program: a PDF page that cannot be written is not kept.
void WithPdfLibrary(Instance& app) {
  CopyFileA((ExeFolder() + "Ve2VIR.dll").c_str(), (app.Folder() + "Ve2VIR.dll").c_str(), FALSE);
}

// Starts the program past its selection dialog and returns the main frame, restored to a
// known place: without a window manager a maximised frame's screen pixels lag behind its
// window rectangle, which screen grabs would then misread.
HWND OpenFrame(Instance& app) {
  if (!app.Start()) return nullptr;
  HWND dialog = app.WaitDialog(L"Select Scanner Model");
  if (!dialog) return nullptr;
  Click(dialog, IDOK);
  HWND frame = app.WaitFrame();
  if (!frame) return nullptr;
  ShowWindow(frame, SW_RESTORE);
  SetWindowPos(frame, HWND_TOP, 0, 0, 1000, 740, SWP_SHOWWINDOW);
  SendWait(frame, WM_NULL, 0, 0);
  return frame;
}

// A scan from the toolbar, waited for until the source is closed again.
bool Scan(Instance& app, HWND frame) {
  size_t before = app.Calls().size();
  PostMessageW(frame, WM_COMMAND, 25002, 0);
  return WaitFor([&] { return app.Calls().find("MSG=0x0402", before) != std::string::npos; });
}

std::string BmpFile(int w, int h, uint32_t (*pixel)(int, int)) {
  const int stride = (w * 3 + 3) & ~3;
  std::string bytes(static_cast<size_t>(stride) * static_cast<size_t>(h), '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = pixel(x, y);
      char* p = &bytes[static_cast<size_t>(h - 1 - y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 3];
      p[0] = static_cast<char>(c & 0xFF);
      p[1] = static_cast<char>((c >> 8) & 0xFF);
      p[2] = static_cast<char>(c >> 16);
    }
  BITMAPINFOHEADER ih{sizeof ih, w, h, 1, 24, BI_RGB, static_cast<DWORD>(bytes.size()), 0, 0, 0, 0};
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof ih + bytes.size()), 0, 0,
                      static_cast<DWORD>(sizeof fh + sizeof ih)};
  return std::string(reinterpret_cast<const char*>(&fh), sizeof fh) +
         std::string(reinterpret_cast<const char*>(&ih), sizeof ih) + bytes;
}

// Files dropped on a window of another process: the drop block is made in that process.
void DropFile(HWND target, const std::string& path, std::unique_ptr<Remote>& keep) {
  std::string block(sizeof(DROPFILES), '\0');
  DROPFILES df{};
  df.pFiles = sizeof df;
  std::memcpy(block.data(), &df, sizeof df);
  block += path;
  block.append(2, '\0');
  keep = std::make_unique<Remote>(target, block.size());
  keep->Put(block.data(), block.size());
  SendWait(target, WM_DROPFILES, reinterpret_cast<WPARAM>(keep->At()), 0);
}

TEST(CaptureViewsWine, TransferredPageIsFittedShownAtActualSizeAndPanned) {
  // Saving off: the last transferred page is previewed straight from memory.
  Instance app("preview", std::string(kQuietIni) + "IDC_SaveFile=0\r\n",
               "page=1200x900x24\nsetup=1024,262144,262144\n");
  HWND frame = OpenFrame(app);
  ASSERT_TRUE(frame);
  HWND preview = FindChild(frame, L"KqImagePreview");
  ASSERT_TRUE(preview);
  ASSERT_TRUE(Scan(app, frame)) << app.Calls();
  faketwain::PageDef def;
  def.width = 1200;
  def.length = 900;
  def.bpp = 24;
  const std::vector<unsigned char> page = faketwain::PatternPage(def);

  // Fit page: the whole page at the top-left corner, aspect kept, grey beside it.
  // Pixels of the grab that differ from the page scrolled to (dx, dy), over the visible part.
  auto wrongPixels = [&](const std::vector<uint32_t>& px, int w, int h, int dx, int dy) {
    int wrong = 0;
    for (int y = 0; y < h && y + dy < 900; ++y)
      for (int x = 0; x < w && x + dx < 1200; ++x)
        if (px[static_cast<size_t>(y * w + x)] != PagePixel(page, 1200, uint32_t(x + dx), uint32_t(y + dy))) ++wrong;
    return wrong;
  };
  int w = 0, h = 0;
  std::vector<uint32_t> px =
      GrabWhen(preview, w, h, [&](const std::vector<uint32_t>& p) { return p[0] == PagePixel(page, 1200, 0, 0); });
  ASSERT_GT(w, 100);
  ASSERT_GT(h, 100);
  EXPECT_FALSE(GetWindowLongW(preview, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
  const bool tall = w >= h * 1200 / 900;  // the pane is wider than the page's shape
  const int fw = tall ? h * 1200 / 900 : w, fh = tall ? h : w * 900 / 1200;
  EXPECT_EQ(px[0], PagePixel(page, 1200, 0, 0));
  for (int y = 0; y < fh; y += 7) EXPECT_NE(px[static_cast<size_t>(y * w + fw - 1)], kGrey) << y;
  if (tall) {
    for (int y = 0; y < h; y += 7)
      if (fw < w) EXPECT_EQ(px[static_cast<size_t>(y * w + fw)], kGrey) << y;
  } else {
    for (int x = 0; x < w; x += 7)
      if (fh < h) EXPECT_EQ(px[static_cast<size_t>(fh * w + x)], kGrey) << x;
  }
  Screenshot(frame, app.Folder() + "preview_fit.bmp");

  // Actual size: one page pixel per screen pixel, with both scroll bars.
  SendWait(frame, WM_COMMAND, 25004, 0);
  LONG style = GetWindowLongW(preview, GWL_STYLE);
  EXPECT_TRUE((style & WS_HSCROLL) && (style & WS_VSCROLL));
  px = GrabWhen(preview, w, h, [&](const std::vector<uint32_t>& p) { return wrongPixels(p, w, h, 0, 0) == 0; });
  EXPECT_EQ(wrongPixels(px, w, h, 0, 0), 0);
  Screenshot(frame, app.Folder() + "preview_actual.bmp");

  // Dragging pans against the pointer; the wheel adds its 35 pixels to the view's own step.
  SendWait(preview, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(300, 300));
  SendWait(preview, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(250, 260));
  SendWait(preview, WM_LBUTTONUP, 0, MAKELPARAM(250, 260));
  px = GrabWhen(preview, w, h, [&](const std::vector<uint32_t>& p) { return wrongPixels(p, w, h, 50, 40) == 0; });
  EXPECT_EQ(wrongPixels(px, w, h, 50, 40), 0);
  SendWait(preview, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  const int wheeled = 40 + 35 + 3 * 9;  // 35, then three lines of 9
  px = GrabWhen(preview, w, h, [&](const std::vector<uint32_t>& p) { return wrongPixels(p, w, h, 50, wheeled) == 0; });
  EXPECT_EQ(wrongPixels(px, w, h, 50, wheeled), 0);

  // A dropped image file is drawn from the file, not from the page held in memory.
  std::string dropped = app.Folder() + "dropped.bmp";
  std::ofstream(dropped, std::ios::binary)
      << BmpFile(30, 20, [](int x, int y) { return uint32_t(0x102030 + x * 0x010000 + y * 0x000100); });
  std::unique_ptr<Remote> drop;
  DropFile(preview, dropped, drop);
  px = GrabWhen(preview, w, h, [](const std::vector<uint32_t>& p) { return p[0] == 0x102030u; });
  EXPECT_EQ(px[0], 0x102030u);
  EXPECT_EQ(px[static_cast<size_t>(19 * w + 29)], 0x102030u + 29 * 0x010000 + 19 * 0x100);
  EXPECT_EQ(px[static_cast<size_t>(30)], kGrey);
  EXPECT_EQ(px[static_cast<size_t>(20 * w)], kGrey);
  EXPECT_FALSE(GetWindowLongW(preview, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL));
  // Fitted, the file fills the pane's height or width.
  SendWait(frame, WM_COMMAND, 25003, 0);
  const int dw = w >= h * 30 / 20 ? h * 30 / 20 : w, dh = w >= h * 30 / 20 ? h : w * 20 / 30;
  px = GrabWhen(preview, w, h, [&](const std::vector<uint32_t>& p) {
    return p[static_cast<size_t>((dh - 1) * w + dw - 1)] != kGrey;
  });
  EXPECT_EQ(px[0], 0x102030u);
  EXPECT_NE(px[static_cast<size_t>((dh - 1) * w + dw - 1)], kGrey);
  EXPECT_EQ(px[static_cast<size_t>((h - 1) * w + w - 1)], dw < w || dh < h ? kGrey : px[0]);
  SendWait(frame, WM_COMMAND, 25004, 0);
  // A dropped folder is ignored.
  std::unique_ptr<Remote> folderDrop;
  DropFile(preview, app.Folder(), folderDrop);
  px = GrabClient(preview, w, h);
  EXPECT_EQ(px[0], 0x102030u);

  PostMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(), 0u);
}

TEST(CaptureViewsWine, ThumbnailsListEveryPageAndASelectionShowsItsDetails) {
  // File-format row 3 is PDF; without a PDF viewer a selected PDF page empties the preview.
  Instance app("thumbs", std::string(kQuietIni) + "IDC_FileFormat=3\r\n");
  WithPdfLibrary(app);
  HWND frame = OpenFrame(app);
  ASSERT_TRUE(frame);
  HWND path = FindChild(frame, L"Edit");
  HWND list = FindChild(frame, L"SysListView32");
  HWND status = FindChild(frame, L"msctls_statusbar32");
  ASSERT_TRUE(path && list && status);
  EmptyFolder(app.Folder() + "scans");
  std::string scans = app.Folder() + "scans\\Page";
  SetWindowTextA(path, scans.c_str());
  ASSERT_TRUE(Scan(app, frame)) << app.Calls();
  ASSERT_TRUE(WaitFor([&] { return SendWait(list, LVM_GETITEMCOUNT, 0, 0) == 2; }));
  EXPECT_EQ(ListItemText(list, 0), "Page_00001.pdf");
  EXPECT_EQ(ListItemText(list, 1), "Page_00002.pdf");
  // The newest item is selected without the focus, which leaves the status bar alone.
  EXPECT_EQ(SendWait(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED);
  EXPECT_EQ(LOWORD(SendWait(status, SB_GETTEXTLENGTHA, 0, 0)), 0);

  // The first thumbnail is the 64 x 48 page scaled to 80 x 60, centred in its grey cell.
  RECT icon = ListItemRect(list, 0, LVIR_ICON);
  int w = 0, h = 0;
  // The width and height of what is not grey in the item's icon rectangle.
  auto drawn = [&](const std::vector<uint32_t>& px) {
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = std::max<int>(0, icon.top); y < std::min<int>(h, icon.bottom); ++y)
      for (int x = std::max<int>(0, icon.left); x < std::min<int>(w, icon.right); ++x)
        if (px[static_cast<size_t>(y * w + x)] != kGrey) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    return std::make_pair(right - left + 1, bottom - top + 1);
  };
  std::vector<uint32_t> px =
      GrabWhen(list, w, h, [&](const std::vector<uint32_t>& p) { return drawn(p) == std::make_pair(80, 60); });
  EXPECT_EQ(drawn(px), std::make_pair(80, 60));
  Screenshot(frame, app.Folder() + "thumbnails.bmp");

  // A user's selection (selected and focused) shows the entry's details; the preview, showing a
  // dropped picture until then, is emptied.
  HWND preview = FindChild(frame, L"KqImagePreview");
  ASSERT_TRUE(preview);
  std::string dropped = app.Folder() + "dropped.bmp";
  std::ofstream(dropped, std::ios::binary) << BmpFile(8, 8, [](int, int) { return 0x2040A0u; });
  std::unique_ptr<Remote> drop;
  DropFile(preview, dropped, drop);
  px = GrabWhen(preview, w, h, [](const std::vector<uint32_t>& p) { return p[0] == 0x2040A0u; });
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(px[0], 0x2040A0u);
  SetListItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  std::string text = StatusText(status);
  const std::string expected =
      "File Name:Page_00001.pdf, Image Type:Color, Width:64, Length:48, Resolution:200 dpi, Image Size:";
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find(" Kbytes"), std::string::npos) << text;
  EXPECT_EQ(FindChild(frame, L"KqImagePreview"), preview);
  EXPECT_FALSE(FindChild(frame, L"KqDocumentView"));
  auto allGrey = [](const std::vector<uint32_t>& p) {
    return std::all_of(p.begin(), p.end(), [](uint32_t c) { return c == kGrey; });
  };
  px = GrabWhen(preview, w, h, allGrey);
  EXPECT_TRUE(!px.empty() && allGrey(px));

  // A second scan with saving on appends its pages after the first ones.
  ASSERT_TRUE(Scan(app, frame));
  ASSERT_TRUE(WaitFor([&] { return SendWait(list, LVM_GETITEMCOUNT, 0, 0) == 4; }));
  EXPECT_EQ(ListItemText(list, 0), "Page_00001.pdf");
  EXPECT_EQ(ListItemText(list, 3).substr(0, 5), "Page_");
  PostMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(), 0u);
}

// The PDF viewer detection sees this key in the prefix while the test runs.
class PdfViewerKey {
 public:
  PdfViewerKey() {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) == ERROR_SUCCESS)
      RegCloseKey(key);
  }
  ~PdfViewerKey() { RegDeleteKeyA(HKEY_CURRENT_USER, kKey); }

 private:
  static constexpr char kKey[] = "Software\\Adobe\\Acrobat Reader";
};

TEST(CaptureViewsWine, PdfPagesOpenTheDocumentViewAndAScanBringsThePreviewBack) {
  PdfViewerKey viewer;
  Instance app("pdfview", std::string(kQuietIni) + "IDC_FileFormat=3\r\n");
  WithPdfLibrary(app);
  HWND frame = OpenFrame(app);
  ASSERT_TRUE(frame);
  HWND path = FindChild(frame, L"Edit");
  HWND list = FindChild(frame, L"SysListView32");
  ASSERT_TRUE(path && list);
  EmptyFolder(app.Folder() + "docs#1");
  std::string scans = app.Folder() + "docs#1\\Page";
  SetWindowTextA(path, scans.c_str());
  ASSERT_TRUE(Scan(app, frame));
  ASSERT_TRUE(WaitFor([&] { return SendWait(list, LVM_GETITEMCOUNT, 0, 0) == 2; }));
  std::ofstream(app.Folder() + "docs#1\\Page_00002.pdf", std::ios::binary) << "%PDF-1.4\n%%EOF\n";
  SetListItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  HWND doc = FindChild(frame, L"KqDocumentView");
  ASSERT_TRUE(doc);
  EXPECT_FALSE(FindChild(frame, L"KqImagePreview"));
  // The system's browser control sits in the view, even for a file it cannot show.
  EXPECT_TRUE(FindChild(doc, L"Shell Embedding"));
  std::wstring url = Text(doc);
  std::string folder = app.Folder();
  std::wstring expected = L"file:///" + std::wstring(folder.begin(), folder.end()) + L"docs%231\\Page_00002.pdf";
  EXPECT_EQ(url, expected);
  // The Scan command puts the image preview back first.
  ASSERT_TRUE(Scan(app, frame));
  EXPECT_TRUE(FindChild(frame, L"KqImagePreview"));
  EXPECT_FALSE(FindChild(frame, L"KqDocumentView"));
  PostMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(), 0u);
}

// Every item of a tree in another process, depth first, each expanded before its children.
HTREEITEM FindTreeItem(HWND tree, HTREEITEM item, const std::function<bool(const std::string&)>& match,
                       int depth = 0) {
  for (; item; item = reinterpret_cast<HTREEITEM>(SendWait(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    Remote mem(tree, sizeof(TVITEMA) + 260);
    TVITEMA tv{};
    tv.mask = TVIF_TEXT | TVIF_HANDLE;
    tv.hItem = item;
    tv.pszText = mem.At(sizeof tv);
    tv.cchTextMax = 259;
    mem.Put(&tv, sizeof tv);
    SendWait(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(mem.At()));
    char text[260] = {};
    mem.Get(text, 259, sizeof tv);
    if (match(text)) return item;
    if (depth < 2) {
      SendWait(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
      HTREEITEM child = reinterpret_cast<HTREEITEM>(SendWait(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(item)));
      if (HTREEITEM found = FindTreeItem(tree, child, match, depth + 1)) return found;
    }
  }
  return nullptr;
}

TEST(CaptureViewsWine, FolderBrowserPutsTheChosenFolderIntoThePathBox) {
  Instance app("browse", kQuietIni);
  HWND frame = OpenFrame(app);
  ASSERT_TRUE(frame);
  HWND path = FindChild(frame, L"Edit");
  ASSERT_TRUE(path);
  const std::wstring before = Text(path);

  // Cancelled: nothing changes.
  PostMessageW(frame, WM_COMMAND, 25012, 0);
  HWND browser = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (browser = TopWindow(app.Pid(), L"#32770")) != nullptr; }));
  Click(browser, IDCANCEL);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(browser); }));
  EXPECT_EQ(Text(path), before);

  // A drive's root: the root followed directly by "Image".
  PostMessageW(frame, WM_COMMAND, 25012, 0);
  ASSERT_TRUE(WaitFor([&] { return (browser = TopWindow(app.Pid(), L"#32770")) != nullptr; }));
  HWND tree = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (tree = FindChild(browser, L"SysTreeView32")) != nullptr; }));
  HTREEITEM root = reinterpret_cast<HTREEITEM>(SendWait(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
  HTREEITEM drive = FindTreeItem(tree, root, [](const std::string& t) { return t.find("(C:)") != std::string::npos; });
  ASSERT_TRUE(drive);
  SendWait(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(drive));
  Click(browser, IDOK);
  ASSERT_TRUE(WaitFor([&] { return !IsWindow(browser); }));
  EXPECT_EQ(Text(path), L"C:\\Image");
  PostMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.WaitExit(), 0u);
  EXPECT_EQ(app.IniValue("UI", UserPathKey().c_str()), "C:\\Image");
}

}  // namespace
