// File naming and numbering, the scanner filter list, thumbnail texts, the log's bytes.
#include <set>

#include "capture_test_support.h"
#include "file_naming.h"
#include "scan_log.h"

namespace capture {
namespace {

TEST(CaptureNaming, NamesUseAtLeastFiveDigits) {
  EXPECT_EQ(NumberedName("C:\\Scans", "Image", 7, "bmp"), "C:\\Scans\\Image_00007.bmp");
  EXPECT_EQ(NumberedName("C:\\Scans", "Image", 1234567, "tif"), "C:\\Scans\\Image_1234567.tif");
  EXPECT_EQ(NumberedName("C:", "null", 100000, "jpg"), "C:\\null_100000.jpg");
  EXPECT_EQ(DocumentPageName("C:\\Scans", "Doc", 3, 4, "tif"), "C:\\Scans\\Doc3_00004.tif");
  EXPECT_EQ(NumberedName("D:", "x", 5000000000ull, "pdf"), "D:\\x_5000000000.pdf");
  const char* ext[] = {"bmp", "tif", "jpg", "gif", "pdf", "tif", "pdf"};
  for (uint8_t t = 0; t < 7; ++t) EXPECT_STREQ(FileTypeExtension(t), ext[t]);
  EXPECT_EQ(NextFileNumberPattern("C:\\Scans", "Image"), "C:\\Scans\\Image_*.*");
}

TEST(CaptureNaming, NextFileNumber) {
  struct Case {
    std::vector<std::string> names;
    uint64_t next;
  } cases[] = {
      {{}, 0},
      {{"Image_00007.bmp", "Image_00012.pdf"}, 12},  // any extension counts
      {{"Image_abc.tif"}, 0},
      {{"Image_00009"}, 0},                      // no dot: skipped
      {{"Image_00003.tar.gz"}, 3},               // cut at the last dot: "Image_00003.tar"
      {{"Image_-1.tif", "Image_00004.tif"}, 4},  // a sign is no digit
      {{"Image_2_00031.tif"}, 31},               // the last underscore
      {{"Image_12x.tif"}, 12},
      {{"Image_18446744073709551615.tif"}, UINT64_MAX},
      // Beyond 64 bits a number is no counter's: it does not count, the others still do.
      {{"Image_18446744073709551616.tif"}, 0},
      {{"Image_20261217153000123456.jpg", "Image_00002.bmp"}, 2},
      {{"Image_00000000000000000000000042.tif"}, 42},  // leading zeros are no size
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextFileNumber(c.names), c.next) << (c.names.empty() ? "" : c.names[0]);
}

// A name another program took since the folder was listed moves on to the next number; a
// creation that fails otherwise stops there; the last number is never passed.
TEST(CaptureNaming, ReserveFreeNumberSkipsTakenNamesOnly) {
  constexpr uint64_t kMax = UINT64_MAX;
  struct Case {
    const char* what;
    uint64_t from;
    std::set<uint64_t> taken, failing;
    Creation result;
    uint64_t number;
    size_t tries;  // numbers asked, one by one from `from`
  } cases[] = {
      {"free at once", 5, {}, {}, Creation::kCreated, 5, 1},
      {"two taken", 5, {5, 6, 9}, {}, Creation::kCreated, 7, 3},
      {"a failure is not skipped", 5, {5}, {6}, Creation::kFailed, 6, 2},
      {"the last number free", kMax - 1, {kMax - 1}, {}, Creation::kCreated, kMax, 2},
      {"every number to the last taken",
       kMax - 2,
       {kMax - 2, kMax - 1, kMax},
       {},
       Creation::kTaken,
       kMax,
       3},
      {"only the last asked", kMax, {kMax}, {}, Creation::kTaken, kMax, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> asked;
    NumberReservation r = ReserveFreeNumber(c.from, [&](uint64_t n) {
      asked.push_back(n);
      if (asked.size() > 10) return Creation::kFailed;  // a wrap would go on forever
      return c.taken.count(n)     ? Creation::kTaken
             : c.failing.count(n) ? Creation::kFailed
                                  : Creation::kCreated;
    });
    EXPECT_EQ(r.result, c.result) << c.what;
    EXPECT_EQ(r.number, c.number) << c.what;
    ASSERT_EQ(asked.size(), c.tries) << c.what;
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], c.from + i) << c.what;
  }
}

TEST(CaptureNaming, FilterListOfScanners) {
  struct Case {
    const char* list;
    const char* name;
    bool listed;
  } cases[] = {
      {"rx-100, scan pro", "Scan Pro", true},
      {"rx-100, scan pro", "Scan", true},  // a blank ends an occurrence
      {"rx-100, scan pro", "pro", true},
      {"rx-100, scan pro", "rx", false},
      {"rx-100,RX", "rx", true},  // the second occurrence counts
      {"rx-100", "x-100", true},  // the character before is not examined
      {"", "rx-100", false},
      {"rx-100", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsListedScanner(c.list, c.name), c.listed) << c.name;
}

TEST(CaptureNaming, ThumbnailLabelAndStatus) {
  EXPECT_EQ(ThumbnailLabel("C:\\S\\Scan1_00003.pdf", "C:\\S\\Scan_00003.pdf", 2), "Scan_00003(2).pdf");
  EXPECT_EQ(ThumbnailLabel("C:\\S\\Scan_00004.jpg", "", 1), "Scan_00004.jpg");
  EXPECT_EQ(ThumbnailLabel("Scan_00004.jpg", "", 1), "Scan_00004.jpg");
  // A long browsed folder does not cut the parts.
  std::string deep = "C:\\" + std::string(300, 'd') + "\\Image_00001.tif";
  EXPECT_EQ(ThumbnailLabel(deep, deep, 1), "Image_00001(1).tif");

  EXPECT_EQ(ThumbnailStatus("C:\\S\\Image_00001.tif", 1, 1000, 1400, 200, 20480),
            "File Name:Image_00001.tif, Image Type:B&W, Width:1000, Length:1400, "
            "Resolution:200 dpi, Image Size:20.48 Kbytes");
  EXPECT_NE(ThumbnailStatus("a", 8, 1, 1, 1, 0).find("Image Type:Gray,"), std::string::npos);
  EXPECT_NE(ThumbnailStatus("a", 24, 1, 1, 1, 5).find("Image Type:Color,"), std::string::npos);
  EXPECT_NE(ThumbnailStatus("a", 4, 1, 1, 1, 0).find("Image Type:, Width"), std::string::npos);
  EXPECT_NE(ThumbnailStatus("a", 8, 1, 1, 1, 0).find("Image Size:0.00 Kbytes"), std::string::npos);
}

TEST(CaptureNaming, SplitPathParts) {
  SplitPath p = SplitWindowsPath("C:\\a\\b.c\\name.ext");
  EXPECT_EQ(p.drive, "C:");
  EXPECT_EQ(p.dir, "\\a\\b.c\\");
  EXPECT_EQ(p.name, "name");
  EXPECT_EQ(p.ext, ".ext");
  SplitPath q = SplitWindowsPath("noext");
  EXPECT_EQ(q.name, "noext");
  EXPECT_EQ(q.ext, "");
}

TEST(CaptureNaming, RegistryTextEndsAtTheFirstNulOrTheBytesReturned) {
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(RegistryValueText(unterminated, 4), "abcd");
  EXPECT_EQ(RegistryValueText("ab\0cd", 5), "ab");
  EXPECT_EQ(RegistryValueText("", 0), "");
}

TEST(CaptureLog, LineBytesAndAppending) {
  EXPECT_EQ(FormatLogLine({9, 5, 3, 7}, "TransferImage: in"), "09.05.03.007\tTransferImage: in\r\r\n");
  std::string path = CaptureTestFile("zpmx_scan.log");
  std::string folder = path.substr(0, path.size() - std::string(kScanLogName).size());
  AppendLogLine(folder, kScanLogName, {23, 59, 59, 999}, "one");
  AppendLogLine(folder, kScanLogName, {0, 0, 0, 0}, "two");
  EXPECT_EQ(ReadWholeFile(path), "23.59.59.999\tone\r\r\n00.00.00.000\ttwo\r\r\n");
  // No separator is added: a folder without its trailing separator names another file.
  std::string glued = CaptureTestFile("logszpmx_ip.log");
  AppendLogLine(glued.substr(0, glued.size() - std::string(kConversionLogName).size()),
                kConversionLogName, {1, 2, 3, 4}, "x");
  EXPECT_EQ(ReadWholeFile(glued), "01.02.03.004\tx\r\r\n");
  AppendLogLine(folder + "missing/", kScanLogName, {1, 2, 3, 4}, "lost");  // no crash, no file
}

}  // namespace
}  // namespace capture
