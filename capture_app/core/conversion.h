// The conversion of queued pages into the chosen output type: the decisions of every file
// type, the temporary files, the multi-page TIFF document and the PDF documents, read back
// once ended. The system behind it (files, the imaging library, the output libraries) is
// reached through the interfaces below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_state.h"
#include "file_naming.h"
#include "jpeg_params.h"
#include "scan_log.h"

namespace capture {

enum class Encoder { kBmp, kTiff, kJpeg, kGif };

struct EncoderParam {
  enum Kind { kNone, kCompression, kQuality, kSaveFlag } kind = kNone;
  uint32_t value = 0;
};

// Encoder parameter values.
constexpr uint32_t kCompressionLzw = 2, kCompressionCcitt4 = 4, kCompressionNone = 6;
constexpr uint32_t kSaveFlagMultiFrame = 18, kSaveFlagFrameDimensionPage = 23;

using ImageId = int;  // 0: none

class ConversionHost {
 public:
  virtual ~ConversionHost() = default;
  // Imaging: an image loaded from a file (0 when it cannot be), its resolution properties,
  // saving with one encoder and at most one parameter, adding a frame to a multi-frame save.
  virtual ImageId LoadImage(const std::string& path) = 0;
  virtual void SetResolution(ImageId image, uint32_t x, uint32_t y) = 0;
  virtual bool SaveImage(ImageId image, const std::string& path, Encoder encoder, EncoderParam param) = 0;
  virtual bool SaveAddFrame(ImageId document, ImageId frame, EncoderParam param) = 0;
  virtual void ReleaseImage(ImageId image) = 0;
  // Files.
  // A file made anew with these bytes, never one that exists; its identity in `id`.
  virtual Creation CreateNewFile(const std::string& path, const unsigned char* data, size_t n,
                                 FileIdentity& id) = 0;
  virtual void DeleteFile(const std::string& path) = 0;
  // The file this scan created, while its name still holds it (never through a link): these
  // bytes written over it, or another file's bytes copied into it.
  virtual bool WriteOwnFile(const std::string& path, const FileIdentity& id,
                            const unsigned char* data, size_t n) = 0;
  virtual bool CopyIntoOwnFile(const std::string& from, const std::string& to,
                               const FileIdentity& id) = 0;
  // Keeps the file this scan created under its name (nobody renames, deletes or replaces it)
  // while a library writes it by name; 0 when the name holds another file by now.
  virtual int HoldOwnFile(const std::string& path, const FileIdentity& id) = 0;
  virtual void ReleaseHeldFile(int hold) = 0;
  // Deletes the file this scan created; whatever else the name holds by now stays.
  virtual void RemoveOwnFile(const std::string& path, const FileIdentity& id) = 0;
  // The pages a reader finds in the document this scan created (PdfPageCount or
  // TiffFrameCount of document_pages.h); -1 when the name holds another file by now or the
  // document is in a form not read (kPagesUnread).
  virtual int SavedPages(const std::string& path, const FileIdentity& id, bool pdf) = 0;
  virtual uint64_t FileLength(const std::string& path) = 0;  // 0 when it cannot be read
  virtual bool FileExists(const std::string& path) = 0;
  // Makes the names of this process's temporary files its own.
  virtual uint32_t ProcessId() = 0;
  virtual void Sleep(unsigned milliseconds) = 0;
  // A value of the shared settings key as text; empty when missing.
  virtual std::string ReadSetting(const std::string& name) = 0;
  // Called only while logging is on.
  virtual void ConversionLog(const std::string& line) = 0;
  virtual void ScanLog(const std::string& line) = 0;
};

// The JPEG and PDF libraries beside the program.
class OutputLibraries {
 public:
  virtual ~OutputLibraries() = default;
  // The JPEG library for one page, by name; false when it cannot be loaded.
  virtual bool LoadJpegLibrary() = 0;
  // Non-zero when the encoder fails or has no entry point; `data`/`length` as it returned.
  virtual int JpegEncode(const unsigned char* pixels, const JpegEncoderParams& params,
                         const unsigned char*& data, uint32_t& length) = 0;
  virtual void JpegFree(const unsigned char* data) = 0;  // nothing without the entry point
  virtual void JpegTerminate() = 0;                      // nothing without the entry point
  virtual void UnloadJpegLibrary() = 0;
  // The image-to-PDF library loaded, called and freed; false when it cannot be loaded or
  // reports that the page was not written.
  virtual bool ImageToPdf(const std::string& image, const std::string& pdf) = 0;
  // The bitmap PDF library: loaded with its entry points (false when it cannot be), the
  // document created, a bitmap file added as a page, the document ended and the library freed;
  // false where the library reports a failure.
  virtual bool LoadPdfCreator() = 0;
  virtual bool PdfCreatorLoaded() = 0;
  virtual bool CreatePdfDocument(const std::string& pdf) = 0;
  virtual bool AddPdfBitmap(const std::string& bitmapFile, uint32_t x, uint32_t y) = 0;
  virtual bool EndPdfDocument() = 0;
};

struct ConversionSettings {
  std::string tempFolder;  // with its trailing backslash
  std::string exeFolder;   // with its trailing backslash
  std::string scannerName;
  uint8_t pdfEngine = 0;   // 0 none, 1 image-to-PDF library, 2 bitmap PDF library
  // The system's class for the PDF page images (3: Windows 6.0 and 6.1); whether pages take
  // the Windows 9x road is the capture state's class, shared with the transfer.
  uint8_t systemClass = 0;
};

class Converter {
 public:
  Converter(ConversionHost& host, OutputLibraries& libs, CaptureState& state)
      : host_(host), libs_(libs), state_(state) {}
  ConversionSettings settings;

  // Converts and saves queued pages until the queue is empty; the conversion-busy flag is
  // cleared, under the queue's lock, when it finds the queue empty.
  void RunQueue();
  // End of a transfer, after the conversion has finished: the bitmap PDF library's document
  // is ended, and a multi-page TIFF job finished.
  void EndTransfer(uint8_t fileType);
  void FinishMultiPageJob();
  bool ClosePdfCreatorDocument();
  // 1 when the page was written, 0 when the chosen library cannot be loaded or fails.
  int WritePdfPage(const std::string& image, const std::string& pdf, uint32_t x, uint32_t y);
  // Into the file this conversion created for the JPEG.
  bool EncodeJpegWithLucidra(const PageRecord& page, const std::string& output,
                             const FileIdentity& id);
  const std::string& OutputPath() const { return outputPath_; }

 private:
  // A file of this conversion in the temporary folder: its name holds the process and a
  // number of its own, and it was created anew. An empty path: none. The intermediate TIFF
  // on Windows 9x is the transfer's file, of no known identity.
  struct TempFile {
    std::string path;
    FileIdentity id;
  };
  void Log(const std::string& line);
  void LogIfFileMissing(const std::string& path);
  bool MakeTemp(const std::string& suffix, TempFile& file, const unsigned char* data = nullptr,
                size_t n = 0);
  void DropTemp(TempFile& file);
  // An image saved by name into a temporary file of ours, held as ours meanwhile.
  bool SaveHeld(ImageId image, const TempFile& file, Encoder encoder, EncoderParam param);
  int WritePdfPageHeld(const TempFile& image, const TempFile& pdf, uint32_t x, uint32_t y);
  bool ConvertPage(PageRecord& page);
  bool SaveCompressedPage(PageRecord& page);
  bool UseLucidra(const PageRecord& page);
  bool SaveSimple(const PageRecord& page, TempFile& in, const TempFile& out, Encoder enc,
                  const char* what, const char* failText);
  bool SaveTiff(const PageRecord& page, TempFile& in, const TempFile& out);
  bool SaveJpeg(const PageRecord& page, TempFile& in, const TempFile& out);
  TempFile WritePdfPageImage(const PageRecord& page, const TempFile& in, const char* failText);
  bool SavePdf(const PageRecord& page, TempFile& in, const TempFile& out);
  bool SaveMultiPageTiff(const PageRecord& page, TempFile& in, const std::string& final);
  bool SaveMultiPagePdf(const PageRecord& page, TempFile& in, const std::string& final);
  // The document a page of a multi-page type goes into; a new one starts its list of pages.
  void TakeDocument(const PageRecord& page, const std::string& final, bool pdf);
  // The ended document read back: the pages counted saved that it does not hold are not
  // shown as saved, and a document of no page is removed.
  void CheckDocument();

  ConversionHost& host_;
  OutputLibraries& libs_;
  CaptureState& state_;
  std::string outputPath_;
  uint64_t tempNumber_ = 0;
  // The open multi-page TIFF document.
  ImageId multiDocument_ = 0, multiFrame_ = 0;
  TempFile multiFirstImage_;  // the first page's intermediate, which backs the document image
  bool multiLastWasFirst_ = false, multiRewrite_ = false;
  int multiFirstBits_ = 0;
  // The document the multi-page TIFF is saved into, kept this scan's file while GDI+ writes it.
  int multiHold_ = 0;
  std::string multiHeldPath_;
  // The multi-page PDF of the bitmap library, held as this scan's file from its creation to
  // its end.
  std::string pdfDocument_;
  FileIdentity pdfDocumentId_;
  int pdfHold_ = 0;
  // The multi-page document of this transfer and its pages counted saved, in order.
  std::string document_;
  FileIdentity documentId_;
  bool documentPdf_ = false;
  std::vector<UnsavedPage> documentPages_;
};

// The name of a temporary file of the process: folder + "zqm_<process id, hex>_<number>" +
// suffix.
std::string TempFileName(const std::string& tempFolder, uint32_t processId, uint64_t number,
                         const std::string& suffix);

}  // namespace capture
