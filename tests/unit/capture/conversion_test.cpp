// The conversion of queued pages against a recording imaging and file fake.
#include <stdexcept>

#include <gtest/gtest.h>

#include "conversion.h"
#include "conversion_fakes.h"

namespace capture {
namespace {

using Lines = std::vector<std::string>;

const std::string kTmp = "T:\\tmp\\";
const std::string kIn = "T:\\tmp\\zqm_090807006.tif";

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
  EXPECT_EQ(host_.calls, (Lines{"remove T:\\tmp\\doc_00001.bmp", "create " + kIn,
                                "write " + kIn + " 216", "load " + kIn, "resolution 1 300x200",
                                "save 1 T:\\tmp\\doc_00001.bmp bmp", "release 1", "delete " + kIn,
                                "copy T:\\tmp\\doc_00001.bmp C:\\scans\\doc_00001.bmp",
                                "delete T:\\tmp\\doc_00001.bmp"}));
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
      {kTypeGif, 8, "save 1 T:\\tmp\\doc_00001.gif gif", "Setting image mode(gif)"},
      {kTypeJpeg, 1, "save 1 T:\\tmp\\doc_00001.jpg jpeg quality=50", "Setting image mode(jpg)"},
      {kTypeTiff, 24, "save 1 T:\\tmp\\doc_00001.tif tiff compression=2", "Setting image mode(tif)"},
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

TEST_F(Conversion, AFailedSaveLeavesNoFileEvenWithAStaleTemporaryOutput) {
  host_.existing.insert(kTmp + "doc_00001.gif");  // from an earlier run
  host_.failSaves.insert(kTmp + "doc_00001.gif");
  Run({Page(kTypeGif, 8)});
  EXPECT_FALSE(host_.existing.count("C:\\scans\\doc_00001.gif"));
  EXPECT_EQ(host_.ipLog[3], "GDI+ - Save GIF Fail.");
  EXPECT_EQ(host_.ipLog[4], kTmp + "doc_00001.gif");
  EXPECT_EQ(host_.ipLog[5], "Can't find " + kTmp + "doc_00001.gif!!");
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
    EXPECT_EQ(host.With("save "), Lines{"save 1 T:\\tmp\\doc_00001.tif tiff compression=" + std::to_string(c.expected)});
  }
}

TEST_F(Conversion, ATiffLargerThanTheRawImageIsWrittenOnceMoreUncompressed) {
  const std::string out = kTmp + "doc_00001.tif";
  host_.lengths[out] = 9;  // above the 8 image bytes, also after the second save
  Run({Page(kTypeTiff, 8)});
  EXPECT_EQ(host_.With("save "), (Lines{"save 1 " + out + " tiff compression=2", "save 2 " + out + " tiff compression=6"}));
  EXPECT_EQ(host_.With("delete " + out).size(), 2u);  // before the retry, after the copy
  host_.calls.clear();
  host_.lengths[out] = 8;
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
    EXPECT_EQ(host.With("save "), Lines{"save 1 T:\\tmp\\doc_00001.jpg jpeg quality=" + std::to_string(quality)});
  }
  host_.existing.insert("E:\\app\\Lucidra.dll");
  Run({Page(kTypeJpeg, 24), Page(kTypeJpeg, 1, 2)});
  // The 24-bit page through the library, from its first pixel; the 1-bit page through the
  // imaging library.
  EXPECT_EQ(host_.With("jpeg "), (Lines{"jpeg load", "jpeg encode 24 first=90", "jpeg free data", "jpeg terminate", "jpeg unload"}));
  EXPECT_EQ(host_.written[kTmp + "doc_00001.jpg"].size(), 7u);
  EXPECT_TRUE(host_.existing.count("C:\\scans\\doc_00001.jpg"));
  EXPECT_EQ(host_.With("save "), Lines{"save 1 T:\\tmp\\doc_00002.jpg jpeg quality=50"});
}

TEST_F(Conversion, AFailingJpegLibraryWritesNothingButIsReleased) {
  host_.existing.insert("E:\\app\\Lucidra.dll");
  for (auto [result, length] : {std::pair{1, 7u}, {0, 0u}}) {
    host_.calls.clear();
    host_.jpegResult = result;
    host_.jpegLength = length;
    Run({Page(kTypeJpeg, 8)});
    EXPECT_TRUE(host_.With("writenew").empty());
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
  EXPECT_TRUE(host_.With("create ").empty());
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
  host_.failCreate.insert(kIn);
  Run({Page(kTypeBmp, 8)});
  EXPECT_TRUE(host_.With("load ").empty());
  EXPECT_EQ(host_.ipLog[2], "Write File Failed!");
  host_.failCreate.clear();
  host_.failWrites = 1;
  host_.ipLog.clear();
  Run({Page(kTypeBmp, 8)});
  EXPECT_TRUE(host_.With("load ").empty());
  EXPECT_EQ(host_.ipLog.size(), 5u);
}

TEST_F(Conversion, PdfPageImageOfTheImageToPdfLibrary) {
  converter_.settings.pdfEngine = 1;
  const std::string out = kTmp + "doc_00001.pdf";
  struct Case {
    int osClass, bpp;
    bool lucidra;
    std::string image, how;
  } cases[] = {
      {2, 1, false, out + "~.tif", "save 1 " + out + "~.tif tiff compression=4"},
      {3, 1, false, out + "~.jpg", "save 1 " + out + "~.jpg jpeg quality=50"},
      {2, 24, false, out + "~.jpg", "save 1 " + out + "~.jpg jpeg quality=50"},
      {2, 24, true, out + "~.jpg", "jpeg encode 24 first=90"},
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
    EXPECT_EQ(host.With("delete " + c.image).size(), 1u);
    EXPECT_EQ(host.With("copy "), Lines{"copy " + out + " C:\\scans\\doc_00001.pdf"});
    EXPECT_TRUE(host.With("resolution").empty());
  }
}

TEST_F(Conversion, AFailedPdfPageImageFallsBackToPlainJpeg) {
  converter_.settings.pdfEngine = 1;
  const std::string out = kTmp + "doc_00001.pdf";
  host_.failSaves.insert(out + "~.tif");
  Run({Page(kTypePdf, 1)});
  EXPECT_EQ(host_.With("save "), (Lines{"save 1 " + out + "~.tif tiff compression=4", "save 2 " + out + "~.jpg jpeg"}));
  EXPECT_EQ(host_.With("image2pdf "), Lines{"image2pdf " + out + "~.jpg " + out});
  EXPECT_EQ(host_.With("delete " + out + "~.jpg").size(), 1u);
  EXPECT_EQ(host_.ipLog[3], "GDI+ - Save Jepg for PDF Fail.");
}

TEST_F(Conversion, BitmapPdfLibraryOneDocumentPerPageOrPerTransfer) {
  converter_.settings.pdfEngine = 2;
  Run({Page(kTypePdf, 8, 1), Page(kTypePdf, 8, 2)});
  EXPECT_EQ(host_.With("creator "),
            (Lines{"creator load", "creator create " + kTmp + "doc_00001.pdf", "creator add " + kTmp + "doc_00001.pdf~.bmp 300x200",
                   "creator end", "creator load", "creator create " + kTmp + "doc_00002.pdf",
                   "creator add " + kTmp + "doc_00002.pdf~.bmp 300x200", "creator end"}));
  host_.calls.clear();
  Run({Page(kTypeMultiPdf, 8, 1), Page(kTypeMultiPdf, 8, 1), Page(kTypeMultiPdf, 8, 1)});
  const std::string add = "creator add " + kTmp + "doc_00001~.bmp 300x200";
  // Built in the temporary folder, copied into the scan's own document once it is ended.
  EXPECT_EQ(host_.With("creator "),
            (Lines{"creator load", "creator create " + kTmp + "doc_00001.pdf", add, add, add}));
  EXPECT_TRUE(host_.With("copy ").empty());
  converter_.EndTransfer(kTypeMultiPdf);
  EXPECT_EQ(host_.With("creator end").size(), 1u);
  EXPECT_EQ(host_.With("copy "), Lines{"copy " + kTmp + "doc_00001.pdf C:\\scans\\doc_00001.pdf"});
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
  EXPECT_TRUE(host_.With("delete " + kIn).size() >= 2);  // no intermediate is left behind
}

TEST_F(Conversion, MultiPageTiffAddsFramesAndFinishesTheJob) {
  state_.documentNumber = 2;
  host_.time = {1, 2, 3, 4};
  const std::string in = kTmp + "zqm_010203004.tif";
  std::vector<PageRecord> pages = {Page(kTypeMultiTiff, 8), Page(kTypeMultiTiff, 8), Page(kTypeMultiTiff, 8)};
  for (PageRecord& p : pages) {
    p.documentFile = "C:\\scans\\doc_00002.tif";
    p.documentId = Own(p.documentFile);
  }
  Run(pages);
  EXPECT_EQ(host_.With("rename "), Lines{"rename " + in + " " + in + ".tif"});
  EXPECT_EQ(host_.With("save "), Lines{"save 1 C:\\scans\\doc_00002.tif tiff saveflag=18"});
  EXPECT_EQ(host_.With("saveadd "), (Lines{"saveadd 1 2 saveflag=23", "saveadd 1 3 saveflag=23"}));
  EXPECT_TRUE(host_.With("copy ").empty());
  host_.calls.clear();
  converter_.EndTransfer(kTypeMultiTiff);
  // The document stays held as the scan's own until GDI+ has let go of it.
  EXPECT_EQ(host_.calls, (Lines{"release 1", "release hold 1", "delete " + in + ".tif"}));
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
  EXPECT_EQ(
      host_.calls,
      (Lines{"release 1", "load " + kIn + ".tif", "save 2 " + doc + " tiff compression=4",
             "release 2", "delete " + kIn + ".tif", "release hold 1", "delete " + kIn + ".tif"}));
  EXPECT_TRUE(state_.pageRecords.TakeUnsaved().empty());
  // A later scan numbered 1 whose pages all failed leaves that document alone.
  host_.calls.clear();
  converter_.FinishMultiPageJob();
  EXPECT_TRUE(host_.calls.empty());
  // Written again and failing there: the document's page is not shown as saved.
  Run({Page(kTypeMultiTiff, 8)});
  host_.failSaves.insert(doc);
  converter_.FinishMultiPageJob();
  host_.failSaves.clear();
  std::vector<UnsavedPage> lost = state_.pageRecords.TakeUnsaved();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].document, doc);
  EXPECT_TRUE(lost[0].wholeDocument);
  host_.calls.clear();
  // A later page's intermediate stays; a document of pages beyond the first keeps them.
  Run({Page(kTypeMultiTiff, 24), Page(kTypeMultiTiff, 24)});
  EXPECT_EQ(host_.With("delete " + kIn).size(), 0u);
  host_.calls.clear();
  converter_.FinishMultiPageJob();
  // The plain TIFF of the first page lands under the last page's name.
  Lines saves = host_.With("save ");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].substr(saves[0].find(' ', 5)), " " + kTmp + "doc_00001.tif tiff");
}

}  // namespace
}  // namespace capture
