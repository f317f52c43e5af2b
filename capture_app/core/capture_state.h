// The program-wide values the capture application's parts share. The user-interface thread
// owns all of them except the conversion-busy flag, which the conversion worker clears.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "page_store.h"

namespace capture {

// File types of the saved output.
enum FileType : uint8_t {
  kTypeBmp = 0,
  kTypeTiff = 1,
  kTypeJpeg = 2,
  kTypeGif = 3,
  kTypePdf = 4,
  kTypeMultiTiff = 5,
  kTypeMultiPdf = 6,
};

struct SaveOptions {
  int savingOn = 1;
  uint8_t fileType = 1;  // until the first Scan: the restored file-format box row
  std::string folder;
  std::string prefix;
};

struct CaptureState {
  std::string title;  // the program title: window, TWAIN identity, message boxes
  int acquireRunning = 0;
  int scanBusy = 0;
  uint8_t twainHiddenMode = 0;
  uint8_t actualSizeMode = 0;
  SaveOptions saveOptions;
  int logOn = 0;
  std::string logFolder;
  std::atomic<int> conversionBusy{0};
  // 64-bit so that no folder content can make the counter wrap onto existing pages.
  uint64_t fileCounter = 0;
  uint64_t documentNumber = 0;
  // The multi-page document this transfer created before its first page was received; read
  // back at the transfer's end also when none of its pages reached the conversion.
  std::string scanDocument;
  FileIdentity scanDocumentId;
  int osClass = 2;  // 1: Windows 9x
  // The scan module's pages: the one being transferred, the queue, the saved pages.
  PageRecord currentPage;
  FileListEntry currentFileEntry;
  std::vector<FileListEntry> fileList;
  std::string pageTempPath;
  PageQueue pageRecords{conversionBusy};
};

}  // namespace capture
