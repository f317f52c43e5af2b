// The conversion of queued pages against a recording imaging and file fake.
#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "conversion.h"
#include "conversion_fakes.h"

namespace capture {
namespace {

using Lines = std::vector<std::string>;

const std::string kTmp = "T:\\tmp\\";
// The conversion's temporary file number `n`: its process's (the fake's 0x4d2) and its own.
std::string Tmp(int n, const std::string& suffix) {
  return kTmp + "zqm_000004d2_" + std::to_string(n) + suffix;
}
const std::string kIn = Tmp(1, ".tif");

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.logOn = 1;
    state_.saveOptions.folder = "C:\\scans";
    converter_.settings.tempFolder = kTmp;
    converter_.settings.exeFolder = "E:\\app\\";
    converter_.settings.scannerName = "RM-305XT";
  }
  FileIdentity Own(const std::string& path) {
    const uint64_t index = std::hash<std::string>()(path);
    host_.own[path] = index;
    host_.existing.insert(path);
    return {1, index, true};
  }
  // A page of 4 × 2 pixels, its buffer a full TIFF image.
  PageRecord Page(uint8_t type, int bpp, int number = 1, uint8_t compression = 0) {
    PageRecord p;
    p.width = 4, p.length = 2, p.bitsPerPixel = static_cast<uint8_t>(bpp);
    p.xResolution = 300, p.yResolution = 200;
    p.fileType = type;
    p.compression = compression;
    p.imageBytes = bpp == 1 ? 2 : 8 * (bpp / 8);
    const char* ext[] = {"bmp", "tif", "jpg", "gif", "pdf", "tif", "pdf"};
    p.pageFile = "C:\\scans\\doc_0000" + std::to_string(number) + "." + (compression == 6 ? "jpg" : ext[type]);
    if (type >= kTypeMultiTiff) p.documentFile = "C:\\scans\\doc_00001." + std::string(ext[type]);
    // The files the transfer made for the page, empty until the conversion fills them.
    if (type < kTypeMultiTiff || compression != 0) p.pageId = Own(p.pageFile);
    if (!p.documentFile.empty()) p.documentId = Own(p.documentFile);
    p.buffer.assign(TiffHeaderLength(bpp) + p.imageBytes, 0);
    p.buffer[TiffHeaderLength(bpp)] = 0x5A;  // the first pixel byte
    return p;
  }
  void Run(std::vector<PageRecord> pages) {
    for (PageRecord& p : pages) state_.pageRecords.Append(std::move(p));
    ASSERT_TRUE(state_.pageRecords.ClaimConversion());
    converter_.RunQueue();
    EXPECT_EQ(state_.pageRecords.Count(), 0u);
    EXPECT_EQ(state_.conversionBusy.load(), 0);
  }

  CaptureState state_;
  RecordingHost host_;
  Converter converter_{host_, host_, state_};
};

TEST_F(Conversion, ABitmapPageGoesThroughTheIntermediateAndTheTemporaryOutput) {
  Run({Page(kTypeBmp, 24)});
  const std::string out = Tmp(2, ".bmp");
  // Both made anew, the output held as this conversion's own while GDI+ writes it by name.
  EXPECT_EQ(host_.calls, (Lines{"create " + kIn + " 216", "create " + out + " 0", "load " + kIn,
                                "resolution 1 300x200", "hold " + out, "save 1 " + out + " bmp",
                                "release hold 1", "release 1", "removeown " + kIn,
                                "copy " + out + " C:\\scans\\doc_00001.bmp", "removeown " + out}));
  EXPECT_TRUE(host_.holds.empty());
  EXPECT_TRUE(host_.existing.count("C:\\scans\\doc_00001.bmp"));
  EXPECT_EQ(host_.ipLog, (Lines{"Into t_ip()", "Ready convert image", "Setting image mode(bmp)",
                                "Convert image finish", "Leave t_ip()"}));
  EXPECT_EQ(converter_.OutputPath(), "C:\\scans\\doc_00001.bmp");
}

TEST_F(Conversion, EachImageTypeUsesItsEncoder) {
  struct Case {
    uint8_t type;
    int bpp;
    std::string save, mode;
  } cases[] = {
      {kTypeGif, 8, "save 1 " + Tmp(2, ".gif") + " gif", "Setting image mode(gif)"},
      {kTypeJpeg, 1, "save 1 " + Tmp(2, ".jpg") + " jpeg quality=50", "Setting image mode(jpg)"},
      {kTypeTiff, 24, "save 1 " + Tmp(2, ".tif") + " tiff compression=2",
       "Setting image mode(tif)"},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    Converter conv(host, host, state_);
    conv.settings = converter_.settings;
    state_.pageRecords.Append(Page(c.type, c.bpp));
    ASSERT_TRUE(state_.pageRecords.ClaimConversion());
    conv.RunQueue();
    EXPECT_EQ(host.With("save "), Lines{c.save});
    EXPECT_EQ(host.ipLog[2], c.mode);
    EXPECT_EQ(host.With("copy ").size(), 1u);
  }
}

// Files of another program (or another instance) in the temporary folder, under the names
// of the page and under the names this conversion would take first: each name found taken is
// passed by, and nothing there is opened, written or removed.
TEST_F(Conversion, AnotherProgramsTemporaryFilesAreNeverTouched) {
  const Lines peer = {kTmp + "doc_00001.gif", kTmp + "doc_00001.gif~.bmp", Tmp(1, ".tif"),
                      Tmp(3, ".gif")};
  for (const std::string& p : peer) host_.existing.insert(p);
  const std::string in = Tmp(2, ".tif"), out = Tmp(4, ".gif");
  host_.failSaves.insert(out);
  Run({Page(kTypeGif, 8)});
  for (const std::string& p : peer) {
    EXPECT_TRUE(host_.existing.count(p)) << p;
    for (const std::string& c : host_.calls)
      if ((c + " ").find(" " + p + " ") != std::string::npos)
        EXPECT_EQ(c.rfind("create ", 0), 0u) << c;
  }
  EXPECT_EQ(host_.With("create "),
            (Lines{"create " + Tmp(1, ".tif") + " 194", "create " + in + " 194",
                   "create " + Tmp(3, ".gif") + " 0", "create " + out + " 0"}));
  // A failed save: no page, and the conversion's own files are gone.
  EXPECT_FALSE(host_.existing.count("C:\\scans\\doc_00001.gif"));
  EXPECT_FALSE(host_.existing.count(in));
  EXPECT_FALSE(host_.existing.count(out));
  EXPECT_EQ(host_.ipLog[3], "GDI+ - Save GIF Fail.");
  EXPECT_EQ(host_.ipLog[4], out);
  EXPECT_EQ(host_.ipLog[5], "Save File Failed!");
}

TEST_F(Conversion, TiffCompressionBySettingsDepthAndReduction) {
  struct Case {
    int bpp;
    uint32_t reduction;
    std::string mode, filter;
    uint32_t expected;
  } cases[] = {
      {1, 0, "", "", kCompressionCcitt4}, {1, 3, "", "", kCompressionNone},
      {8, 0, "", "", kCompressionLzw},    {24, 0, "01", "", kCompressionNone},
      {24, 0, "2", "", kCompressionLzw},  {8, 0, "", "a, rm-305xt", kCompressionNone},
      {8, 0, "", "rm-305xtx", kCompressionLzw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + " " + c.mode + " " + c.filter);
    RecordingHost host;
    Converter conv(host, host, state_);
    conv.settings = converter_.settings;
    host.settings = {{"ZPMX_TIFF_MODE", c.mode}, {"ZPMX_TIFF_FILTER_SCANNER", c.filter}};
    PageRecord p = Page(kTypeTiff, c.bpp);
    p.bitDepthReduction = c.reduction;
    state_.pageRecords.Append(std::move(p));
    ASSERT_TRUE(state_.pageRecords.ClaimConversion());
    conv.RunQueue();
    EXPECT_EQ(host.With("save "), Lines{"save 1 " + Tmp(2, ".tif") +
                                        " tiff compression=" + std::to_string(c.expected)});
  }
}

TEST_F(Conversion, ATiffLargerThanTheRawImageIsWrittenOnceMoreUncompressed) {
  const std::string out = Tmp(2, ".tif");
  host_.lengths[out] = 9;  // above the 8 image bytes, also after the second save
  Run({Page(kTypeTiff, 8)});
  EXPECT_EQ(host_.With("save "), (Lines{"save 1 " + out + " tiff compression=2", "save 2 " + out + " tiff compression=6"}));
  EXPECT_EQ(host_.With("removeown " + out).size(), 1u);  // written over, removed after the copy
  host_.calls.clear();
  host_.lengths.clear();
  Run({Page(kTypeTiff, 8)});
  EXPECT_EQ(host_.With("save ").size(), 1u);
}

TEST_F(Conversion, JpegQualityFromTheSettingAndTheJpegLibraryWhenPresent) {
  for (auto [text, quality] : {std::pair{"", 50}, {"abc", 0}, {"75", 75}}) {
    RecordingHost host;
    Converter conv(host, host, state_);
    conv.settings = converter_.settings;
    host.settings["zqm_jpg"] = text;
    state_.pageRecords.Append(Page(kTypeJpeg, 24));
    ASSERT_TRUE(state_.pageRecords.ClaimConversion());
    conv.RunQueue();
    EXPECT_EQ(host.With("save "),
              Lines{"save 1 " + Tmp(2, ".jpg") + " jpeg quality=" + std::to_string(quality)});
  }
  host_.existing.insert("E:\\app\\Lucidra.dll");
  Run({Page(kTypeJpeg, 24), Page(kTypeJpeg, 1, 2)});
  // The 24-bit page through the library, from its first pixel; the 1-bit page through the
  // imaging library.
  EXPECT_EQ(host_.With("jpeg "), (Lines{"jpeg load", "jpeg encode 24 first=90", "jpeg free data", "jpeg terminate", "jpeg unload"}));
  EXPECT_EQ(host_.With("writeown "), Lines{"writeown " + Tmp(2, ".jpg") + " 7"});
  EXPECT_TRUE(host_.existing.count("C:\\scans\\doc_00001.jpg"));
  EXPECT_EQ(host_.With("save "), Lines{"save 1 " + Tmp(4, ".jpg") + " jpeg quality=50"});
}

TEST_F(Conversion, AFailingJpegLibraryWritesNothingButIsReleased) {
  host_.existing.insert("E:\\app\\Lucidra.dll");
  for (auto [result, length] : {std::pair{1, 7u}, {0, 0u}}) {
    host_.calls.clear();
    host_.jpegResult = result;
    host_.jpegLength = length;
    Run({Page(kTypeJpeg, 8)});
    EXPECT_TRUE(host_.With("writeown").empty());
    EXPECT_EQ(host_.With("jpeg ").size(), 5u);
    EXPECT_FALSE(host_.existing.count("C:\\scans\\doc_00001.jpg"));
  }
  host_.calls.clear();
  host_.jpegLoads = false;
  Run({Page(kTypeJpeg, 8)});
  EXPECT_EQ(host_.With("jpeg "), Lines{"jpeg load"});
  // On Windows 9x the library is never used.
  host_.calls.clear();
  host_.jpegLoads = true;
  state_.osClass = 1;
  Run({Page(kTypeJpeg, 8)});
  EXPECT_TRUE(host_.With("jpeg ").empty());
  EXPECT_EQ(host_.With("load ")[0], "load C:\\scans\\~tmp.tif");  // the transfer's own file
  EXPECT_EQ(host_.With("create ").size(), 1u);                    // the output alone
  EXPECT_EQ(host_.With("delete "), Lines{"delete C:\\scans\\~tmp.tif"});
}

TEST_F(Conversion, PagesTheSourceCompressedAreSavedAsTheyCame) {
  host_.failWrites = 3;
  PageRecord jpeg = Page(kTypeBmp, 24, 1, 6);
  jpeg.imageBytes = 5;
  PageRecord g4 = Page(kTypeBmp, 1, 2, 5);
  g4.imageBytes = 1;
  Run({jpeg, g4});
  // Written into the files the transfer made, never removed and made again.
  EXPECT_EQ(host_.calls, (Lines{"writeown C:\\scans\\doc_00001.jpg 5", "sleep 10",
                                "writeown C:\\scans\\doc_00001.jpg 5", "sleep 10",
                                "writeown C:\\scans\\doc_00001.jpg 5", "sleep 10",
                                "writeown C:\\scans\\doc_00001.jpg 5",
                                "writeown C:\\scans\\doc_00002.bmp 187"}));
  // A file that never opens: the retry ends and the page is dropped.
  host_.calls.clear();
  host_.failWrites = 1000;
  Run({jpeg});
  EXPECT_EQ(host_.With("writeown ").size(), 100u);
  EXPECT_EQ(host_.ipLog[host_.ipLog.size() - 4], "Write File Failed!");
  EXPECT_EQ(host_.ipLog[host_.ipLog.size() - 3], "Save File Failed!");
  EXPECT_EQ(host_.With("removeown "), Lines{"removeown C:\\scans\\doc_00001.jpg"});
}

TEST_F(Conversion, RecordsWithoutBufferFailuresAndExceptionsLeaveTheQueue) {
  PageRecord empty = Page(kTypeBmp, 8, 1);
  empty.buffer.clear();
  bool thrown = false;
  host_.onLoad = [&](const std::string&) {
    if (!thrown) thrown = true, throw std::runtime_error("decoder");
  };
  Run({empty, Page(kTypeBmp, 8, 2), Page(kTypeBmp, 8, 3)});
  EXPECT_EQ(host_.ipLog,
            (Lines{"Into t_ip()", "Ready convert image", "Convert image finish",
                   "Ready convert image", "Setting image mode(bmp)", "Get Exception...",
                   "Save File Failed!", "Convert image finish", "Ready convert image",
                   "Setting image mode(bmp)", "Convert image finish", "Leave t_ip()"}));
  EXPECT_TRUE(host_.existing.count("C:\\scans\\doc_00003.bmp"));
  // No intermediate: the page is dropped, logged only when it cannot be created.
  host_.onLoad = nullptr;
  host_.calls.clear();
  host_.ipLog.clear();
  host_.failCreate.insert(Tmp(5, ".tif"));
  Run({Page(kTypeBmp, 8)});
  EXPECT_TRUE(host_.With("load ").empty());
  EXPECT_EQ(host_.ipLog[2], "Write File Failed!");
  // No output file: nothing is loaded and the intermediate goes.
  host_.failCreate = {Tmp(7, ".bmp")};
  host_.calls.clear();
  Run({Page(kTypeBmp, 8)});
  EXPECT_TRUE(host_.With("load ").empty());
  EXPECT_EQ(host_.With("removeown "),
            (Lines{"removeown " + Tmp(6, ".tif"), "removeown C:\\scans\\doc_00001.bmp"}));
}

TEST_F(Conversion, PdfPageImageOfTheImageToPdfLibrary) {
  converter_.settings.pdfEngine = 1;
  const std::string out = Tmp(2, ".pdf");
  struct Case {
    int osClass, bpp;
    bool lucidra;
    std::string image, how;
  } cases[] = {
      {2, 1, false, Tmp(3, "~.tif"), "save 1 " + Tmp(3, "~.tif") + " tiff compression=4"},
      {3, 1, false, Tmp(3, "~.jpg"), "save 1 " + Tmp(3, "~.jpg") + " jpeg quality=50"},
      {2, 24, false, Tmp(3, "~.jpg"), "save 1 " + Tmp(3, "~.jpg") + " jpeg quality=50"},
      {2, 24, true, Tmp(3, "~.jpg"), "jpeg encode 24 first=90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    RecordingHost host;
    Converter conv(host, host, state_);
    conv.settings = converter_.settings;
    conv.settings.systemClass = static_cast<uint8_t>(c.osClass);
    if (c.lucidra) host.existing.insert("E:\\app\\Lucidra.dll");
    state_.pageRecords.Append(Page(kTypePdf, c.bpp));
    ASSERT_TRUE(state_.pageRecords.ClaimConversion());
    conv.RunQueue();
    EXPECT_EQ(host.With(c.how).size(), 1u);
    EXPECT_EQ(host.With("image2pdf "), Lines{"image2pdf " + c.image + " " + out});
    EXPECT_EQ(host.With("removeown " + c.image).size(), 1u);
    EXPECT_EQ(host.With("hold " + out).size(), 1u);  // while the library writes it
    EXPECT_EQ(host.With("copy "), Lines{"copy " + out + " C:\\scans\\doc_00001.pdf"});
    EXPECT_TRUE(host.With("resolution").empty());
  }
}

TEST_F(Conversion, AFailedPdfPageImageFallsBackToPlainJpeg) {
  converter_.settings.pdfEngine = 1;
  const std::string out = Tmp(2, ".pdf");
  host_.failSaves.insert(Tmp(3, "~.tif"));
  Run({Page(kTypePdf, 1)});
  EXPECT_EQ(host_.With("save "), (Lines{"save 1 " + Tmp(3, "~.tif") + " tiff compression=4",
                                        "save 2 " + Tmp(4, "~.jpg") + " jpeg"}));
  EXPECT_EQ(host_.With("image2pdf "), Lines{"image2pdf " + Tmp(4, "~.jpg") + " " + out});
  EXPECT_EQ(host_.With("removeown " + Tmp(3, "~.tif")).size(), 1u);
  EXPECT_EQ(host_.With("removeown " + Tmp(4, "~.jpg")).size(), 1u);
  EXPECT_EQ(host_.ipLog[3], "GDI+ - Save Jepg for PDF Fail.");
}

TEST_F(Conversion, BitmapPdfLibraryOneDocumentPerPageOrPerTransfer) {
  converter_.settings.pdfEngine = 2;
  Run({Page(kTypePdf, 8, 1), Page(kTypePdf, 8, 2)});
  EXPECT_EQ(host_.With("creator "),
            (Lines{"creator load", "creator create " + Tmp(2, ".pdf"),
                   "creator add " + Tmp(3, "~.bmp") + " 300x200", "creator end", "creator load",
                   "creator create " + Tmp(5, ".pdf"),
                   "creator add " + Tmp(6, "~.bmp") + " 300x200", "creator end"}));
  host_.calls.clear();
  Run({Page(kTypeMultiPdf, 8, 1), Page(kTypeMultiPdf, 8, 1), Page(kTypeMultiPdf, 8, 1)});
  const std::string doc = "C:\\scans\\doc_00001.pdf";
  // Built in the scan's own document, held as its own from its creation to its end.
  EXPECT_EQ(host_.With("creator "), (Lines{"creator load", "creator create " + doc,
                                           "creator add " + Tmp(8, "~.bmp") + " 300x200",
                                           "creator add " + Tmp(10, "~.bmp") + " 300x200",
                                           "creator add " + Tmp(12, "~.bmp") + " 300x200"}));
  EXPECT_EQ(host_.With("hold " + doc).size(), 1u);
  EXPECT_EQ(host_.holds.size(), 1u);
  converter_.EndTransfer(kTypeMultiPdf);
  EXPECT_EQ(host_.With("creator end").size(), 1u);
  EXPECT_TRUE(host_.holds.empty());
  EXPECT_TRUE(host_.With("copy ").empty());
  EXPECT_EQ(host_.With("pdf pages "), Lines{"pdf pages " + doc});
  EXPECT_TRUE(state_.pageRecords.TakeUnsaved().empty());
  // A library that cannot be loaded is tried again for the next page and writes nothing.
  host_.calls.clear();
  host_.creatorLoads = false;
  Run({Page(kTypeMultiPdf, 8), Page(kTypeMultiPdf, 8)});
  EXPECT_EQ(host_.With("creator "), (Lines{"creator load", "creator load"}));
}

TEST_F(Conversion, WithoutPdfLibraryNothingIsWritten) {
  Run({Page(kTypePdf, 24), Page(kTypeMultiPdf, 24)});
  EXPECT_TRUE(host_.With("save ").empty());
  EXPECT_TRUE(host_.With("image2pdf").empty());
  EXPECT_TRUE(host_.With("creator").empty());
  EXPECT_FALSE(host_.existing.count("C:\\scans\\doc_00001.pdf"));
  for (const std::string& f : host_.existing)  // no temporary file is left behind
    EXPECT_EQ(f.find("zqm_"), std::string::npos) << f;
}

TEST_F(Conversion, MultiPageTiffAddsFramesAndFinishesTheJob) {
  state_.documentNumber = 2;
  std::vector<PageRecord> pages = {Page(kTypeMultiTiff, 8), Page(kTypeMultiTiff, 8), Page(kTypeMultiTiff, 8)};
  for (PageRecord& p : pages) {
    p.documentFile = "C:\\scans\\doc_00002.tif";
    p.documentId = Own(p.documentFile);
  }
  Run(pages);
  // The first page's intermediate backs the document; the later ones go at once.
  EXPECT_EQ(host_.With("removeown "),
            (Lines{"removeown " + Tmp(2, ".tif"), "removeown " + Tmp(3, ".tif")}));
  EXPECT_EQ(host_.With("save "), Lines{"save 1 C:\\scans\\doc_00002.tif tiff saveflag=18"});
  EXPECT_EQ(host_.With("saveadd "), (Lines{"saveadd 1 2 saveflag=23", "saveadd 1 3 saveflag=23"}));
  EXPECT_TRUE(host_.With("copy ").empty());
  host_.calls.clear();
  converter_.EndTransfer(kTypeMultiTiff);
  // The document stays held as the scan's own until GDI+ has let go of it.
  EXPECT_EQ(host_.calls, (Lines{"release 1", "release hold 1", "removeown " + kIn,
                                "tiff frames C:\\scans\\doc_00002.tif"}));
  EXPECT_TRUE(host_.holds.empty());
  EXPECT_EQ(host_.scanLog, Lines{"=========== end of jobs ==========="});
  EXPECT_EQ(host_.ipLog.back(), "=========== end of jobs ===========");
}

TEST_F(Conversion, ADocumentNumberedOneIsWrittenAgainFromItsFirstPage) {
  state_.documentNumber = 1;
  const std::string doc = "C:\\scans\\doc_00001.tif";
  Run({Page(kTypeMultiTiff, 1)});
  host_.calls.clear();
  converter_.FinishMultiPageJob();
  // Written over while still held as the scan's own file, never deleted by name.
  EXPECT_EQ(host_.calls,
            (Lines{"release 1", "load " + kIn, "save 2 " + doc + " tiff compression=4", "release 2",
                   "release hold 1", "removeown " + kIn, "tiff frames " + doc}));
  EXPECT_TRUE(state_.pageRecords.TakeUnsaved().empty());
  // A later scan numbered 1 whose pages all failed leaves that document alone.
  host_.calls.clear();
  converter_.FinishMultiPageJob();
  EXPECT_TRUE(host_.calls.empty());
  // Written again and failing there, so that nothing is left of it: the page is not shown as
  // saved, and the scan's empty document goes.
  PageRecord page = Page(kTypeMultiTiff, 8);
  page.pageIndex = 1;
  Run({page});
  host_.failSaves.insert(doc);
  host_.pagesOnDisk[doc] = 0;
  host_.calls.clear();
  converter_.FinishMultiPageJob();
  host_.failSaves.clear();
  host_.pagesOnDisk.clear();
  std::vector<UnsavedPage> lost = state_.pageRecords.TakeUnsaved();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].document, doc);
  EXPECT_EQ(lost[0].pageIndex, 1);
  EXPECT_EQ(host_.With("removeown " + doc).size(), 1u);
  // A document of more pages is kept as GDI+ wrote it: nothing is written again, in the
  // temporary folder or elsewhere.
  host_.calls.clear();
  Run({Page(kTypeMultiTiff, 24), Page(kTypeMultiTiff, 24)});
  EXPECT_EQ(host_.With("removeown "), Lines{"removeown " + Tmp(4, ".tif")});
  host_.calls.clear();
  converter_.FinishMultiPageJob();
  EXPECT_TRUE(host_.With("save ").empty());
  EXPECT_EQ(host_.With("removeown "), Lines{"removeown " + Tmp(3, ".tif")});
}

// A multi-page document is read back once it is ended: a page counts as saved only when the
// document holds it, a library's answers aside, and a document that holds no page goes.
TEST_F(Conversion, AnEndedDocumentHoldsEveryPageShownSaved) {
  struct Case {
    const char* name;
    uint8_t type, engine;
    int libraryTakes;  // pages the library takes before it fails (-1: all)
    int onDisk;        // pages read back (-1: the name holds another file by now)
    std::vector<int> unsaved;
    bool removed;
  } cases[] = {
      // GDI+ answered Ok for a frame it could not write.
      {"tiff: a frame missing", kTypeMultiTiff, 0, -1, 2, {3}, false},
      {"tiff: nothing written", kTypeMultiTiff, 0, -1, 0, {1, 2, 3}, true},
      {"image library: a page missing", kTypeMultiPdf, 1, -1, 1, {2, 3}, false},
      {"image library: every page failed", kTypeMultiPdf, 1, 0, 0, {1, 2, 3}, true},
      // The bitmap library ended the document behind its last whole page and says the end
      // failed: the pages before stay saved.
      {"bitmap library: ended behind page 2", kTypeMultiPdf, 2, 2, 2, {3}, false},
      {"bitmap library: nothing written", kTypeMultiPdf, 2, -1, 0, {1, 2, 3}, true},
      {"bitmap library: every page failed", kTypeMultiPdf, 2, 0, 0, {1, 2, 3}, true},
      {"document moved aside", kTypeMultiPdf, 1, -1, -1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    Converter conv(host, host, state_);
    conv.settings = converter_.settings;
    conv.settings.pdfEngine = c.engine;
    std::vector<PageRecord> pages;
    for (int i = 1; i <= 3; ++i) {
      PageRecord p = Page(c.type, 8);
      p.pageIndex = i;
      p.pageFile = "C:\\scans\\doc_00001(" + std::to_string(i) + ")";
      host.own[p.documentFile] = p.documentId.index;
      pages.push_back(p);
    }
    const std::string doc = pages[0].documentFile;
    if (c.engine == 1 && c.libraryTakes == 0) host.failPdf.insert(doc);
    host.creatorAdds = c.libraryTakes;
    host.creatorEnds = c.libraryTakes < 0;
    if (c.onDisk >= 0) host.pagesOnDisk[doc] = c.onDisk;
    for (PageRecord& p : pages) state_.pageRecords.Append(std::move(p));
    ASSERT_TRUE(state_.pageRecords.ClaimConversion());
    conv.RunQueue();
    if (c.onDisk < 0) host.own[doc] = 7;  // moved aside after its pages went in: another file
    conv.EndTransfer(c.type);
    std::vector<int> unsaved;
    for (const UnsavedPage& u : state_.pageRecords.TakeUnsaved()) {
      EXPECT_FALSE(u.wholeDocument);
      EXPECT_EQ(u.document, doc);
      EXPECT_EQ(u.file, "C:\\scans\\doc_00001(" + std::to_string(u.pageIndex) + ")");
      unsaved.push_back(u.pageIndex);
    }
    std::sort(unsaved.begin(), unsaved.end());
    EXPECT_EQ(unsaved, c.unsaved);
    EXPECT_EQ(host.With("removeown " + doc).size(), c.removed ? 1u : 0u);
    EXPECT_EQ(host.With(c.type == kTypeMultiTiff ? "tiff frames " : "pdf pages ").size(), 1u);
    EXPECT_TRUE(host.holds.empty());
  }
}

// The document a transfer created when its first page arrived, no page of which reached the
// conversion (each failed in the transfer): read back at the transfer's end and removed as the
// scan's own empty file; another file under its name by now, or a document of pages, stays.
TEST_F(Conversion, ADocumentNoPageReachedIsReadBackAtTheTransfersEnd) {
  struct Case {
    const char* name;
    uint8_t type;
    int onDisk;  // pages read back; -1: the name holds another file by now
    bool removed;
  } cases[] = {
      {"tiff, empty", kTypeMultiTiff, 0, true},
      {"pdf, empty", kTypeMultiPdf, 0, true},
      {"pdf, another file by now", kTypeMultiPdf, -1, false},
      {"pdf, a page in it", kTypeMultiPdf, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc =
        c.type == kTypeMultiTiff ? "C:\\scans\\doc_00001.tif" : "C:\\scans\\doc_00001.pdf";
    host_.calls.clear();
    state_.scanDocument = doc;
    state_.scanDocumentId = Own(doc);
    if (c.onDisk < 0) host_.own[doc] = 7;  // replaced by another program's file
    if (c.onDisk >= 0) host_.pagesOnDisk[doc] = c.onDisk;
    converter_.settings.pdfEngine = 1;
    converter_.EndTransfer(c.type);
    EXPECT_EQ(host_.With(c.type == kTypeMultiTiff ? "tiff frames " : "pdf pages ").size(), 1u);
    EXPECT_EQ(host_.With("removeown " + doc).size(), c.removed ? 1u : 0u);
    EXPECT_TRUE(state_.pageRecords.TakeUnsaved().empty());
    EXPECT_TRUE(state_.scanDocument.empty());
    // Once only: a later transfer that creates no document reads nothing back.
    host_.calls.clear();
    converter_.EndTransfer(c.type);
    EXPECT_TRUE(host_.With("removeown ").empty());
    host_.pagesOnDisk.clear();
  }
}

}  // namespace
}  // namespace capture
