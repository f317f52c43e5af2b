// The language and settings file: profile reading rules, writing, the language texts.
#include "capture_test_support.h"
#include "ini_store.h"
#include "language.h"

namespace capture {
namespace {

TEST(CaptureIniFile, ReadsLikeTheProfileApi) {
  std::string path = CaptureTestFile("read.ini");
  IniFile ini(path);
  EXPECT_FALSE(ini.Exists());
  EXPECT_EQ(ini.Read("UI", "IDC_SaveFile"), "");
  WriteWholeFile(path,
                 "[ui]\r\n"
                 "  idc_savefile =  0  \r\n"
                 "IDC_SaveFile=1\r\n"  // a second key of the same name: the first wins
                 "Long=" + std::string(300, 'a') + "\r\n"
                 "[Default]\n"
                 "ScannerName=RM-305XT\n"
                 "[UI]\n"
                 "Other=later section\n");
  EXPECT_TRUE(ini.Exists());
  EXPECT_EQ(ini.Read("UI", "IDC_SaveFile"), "0");
  EXPECT_EQ(ini.Read("UI", "Long"), std::string(255, 'a'));
  EXPECT_EQ(ini.Read("DEFAULT", "scannername"), "RM-305XT");
  EXPECT_EQ(ini.Read("UI", "Other"), "");  // only the first [UI] counts
  EXPECT_EQ(ini.Read("Language", "IDC_001"), "");
  // Missing gives the fallback, present and empty gives "".
  WriteWholeFile(path, "[UI]\r\nEmpty=\r\nBlank =   \r\n[UI]\r\nLater=x\r\n");
  EXPECT_EQ(ini.Read("UI", "Empty", "dflt"), "");
  EXPECT_EQ(ini.Read("UI", "Blank", "dflt"), "");
  EXPECT_EQ(ini.Read("UI", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini.Read("UI", "Later", "dflt"), "dflt");
  EXPECT_EQ(ini.Read("Default", "Mode", "dflt"), "dflt");
  EXPECT_EQ(IniFile(path + ".none").Read("UI", "Empty", "dflt"), "dflt");
}

TEST(CaptureIniFile, WritesCreateReplaceAndAppend) {
  std::string path = CaptureTestFile("write.ini");
  IniFile ini(path);
  ASSERT_TRUE(ini.Write("UI", "IDC_SaveFile", "1"));
  ASSERT_TRUE(ini.Write("UI", "IDC_FileFormat", "3"));
  ASSERT_TRUE(ini.Write("Default", "Mode", "0"));
  ASSERT_TRUE(ini.Write("ui", "idc_savefile", "0"));  // replaces, keeps the stored key's name
  ASSERT_TRUE(ini.Write("UI", "alice_Path", "C:\\Scans\\Image"));
  EXPECT_EQ(ReadWholeFile(path),
            "[UI]\r\nIDC_SaveFile=0\r\nIDC_FileFormat=3\r\nalice_Path=C:\\Scans\\Image\r\n"
            "[Default]\r\nMode=0\r\n");
  EXPECT_EQ(ini.Read("UI", "alice_Path"), "C:\\Scans\\Image");
}

TEST(CaptureLanguage, DefaultsAndTranslations) {
  LanguageStrings texts;
  EXPECT_EQ(texts.Text(1), "Driver Type:");
  EXPECT_EQ(texts.Text(20), "Actual Size(100%)");
  EXPECT_EQ(texts.Text(21), "");  // IDC_021..IDC_024 have no text
  EXPECT_EQ(texts.Text(27), "Select Scanner Model");
  EXPECT_EQ(texts.Text(35), "Please install Adode Reader...");
  EXPECT_EQ(texts.Text(47), "Multi-page TIFF");
  EXPECT_EQ(LanguageKey(7), "IDC_007");

  std::string path = CaptureTestFile("lang.ini");
  WriteWholeFile(path, "[Language]\nIDC_007=Scannen\nIDC_022=vier\nIDC_047=" +
                           std::string(260, 'z') + "\n");
  IniFile ini(path);
  texts.Load(ini);
  EXPECT_EQ(texts.Text(7), "Scannen");
  EXPECT_EQ(texts.Text(22), "vier");
  EXPECT_EQ(texts.Text(47), std::string(255, 'z'));
  EXPECT_EQ(texts.Text(6), "Setup");  // missing: the English text

  // A blanked text stays blank; one that is missing again is English again.
  WriteWholeFile(path, "[Language]\nIDC_007=\nIDC_036=  \n[Default]\nIDC_006=\n");
  texts.Load(ini);
  EXPECT_EQ(texts.Text(7), "");
  EXPECT_EQ(texts.Text(36), "");
  EXPECT_EQ(texts.Text(6), "Setup");  // a key of another section
  EXPECT_EQ(texts.Text(47), "Multi-page TIFF");
  IniFile none(path + ".none");
  texts.Load(none);
  EXPECT_EQ(texts.Text(7), "Scan");
}

}  // namespace
}  // namespace capture
