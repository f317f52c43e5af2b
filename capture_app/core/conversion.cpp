#include "conversion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "file_naming.h"

namespace capture {

std::string TempFileName(const std::string& tempFolder, uint32_t processId, uint64_t number,
                         const std::string& suffix) {
  char name[48];
  std::snprintf(name, sizeof name, "zqm_%08x_%llu", static_cast<unsigned>(processId),
                static_cast<unsigned long long>(number));
  return tempFolder + name + suffix;
}

void Converter::Log(const std::string& line) {
  if (state_.logOn) host_.ConversionLog(line);
}

void Converter::LogIfFileMissing(const std::string& path) {
  if (state_.logOn && !host_.FileExists(path)) host_.ConversionLog("Can't find " + path + "!!");
}

void Converter::RunQueue() {
  PageQueue& queue = state_.pageRecords;
  Log("Into t_ip()");
  for (;;) {
    PageRecord* page = queue.Front();
    if (!page) {
      Log("Leave t_ip()");
      // Finding the queue empty ends the conversion, as the last thing it does: a page
      // appended meanwhile is still taken here or starts the next one.
      page = queue.FrontOrEnd();
      if (!page) return;
      Log("Into t_ip()");
    }
    Log("Ready convert image");
    // Each record leaves the queue however its conversion ends, so the pages behind it are
    // still saved.
    bool saved = false;
    try {
      saved = page->buffer.empty() || ConvertPage(*page);
    } catch (...) {
      Log("Get Exception...");
    }
    if (!saved) {
      // Not shown as saved: the transfer drops its entry once the scan has ended.
      Log("Save File Failed!");
      if (page->documentFile.empty() || page->compression != 0)
        host_.RemoveOwnFile(page->pageFile, page->pageId);
      queue.MarkUnsaved({page->pageFile, page->documentFile, page->pageIndex, false});
    }
    queue.PopFront();
    Log("Convert image finish");
  }
}

bool Converter::MakeTemp(const std::string& suffix, TempFile& file, const unsigned char* data,
                         size_t n) {
  file = {};
  // A name taken (another program's file) is never opened: the next number is tried.
  for (int tries = 0; tries < 1000; ++tries) {
    const std::string path =
        TempFileName(settings.tempFolder, host_.ProcessId(), ++tempNumber_, suffix);
    FileIdentity id;
    const Creation made = host_.CreateNewFile(path, data, n, id);
    if (made == Creation::kFailed) break;
    if (made == Creation::kCreated) {
      file = {path, id};
      return true;
    }
  }
  Log("Write File Failed!");
  return false;
}

void Converter::DropTemp(TempFile& file) {
  if (file.id.known)
    host_.RemoveOwnFile(file.path, file.id);
  else if (!file.path.empty())
    host_.DeleteFile(file.path);  // the transfer's, on Windows 9x
  file = {};
}

bool Converter::SaveHeld(ImageId image, const TempFile& file, Encoder encoder, EncoderParam param) {
  const int hold = host_.HoldOwnFile(file.path, file.id);
  if (!hold) return false;
  const bool saved = host_.SaveImage(image, file.path, encoder, param);
  host_.ReleaseHeldFile(hold);
  return saved;
}

int Converter::WritePdfPageHeld(const TempFile& image, const TempFile& pdf, uint32_t x,
                                uint32_t y) {
  if (image.path.empty()) return 0;
  const int hold = host_.HoldOwnFile(pdf.path, pdf.id);
  if (!hold) return 0;
  const int written = WritePdfPage(image.path, pdf.path, x, y);
  host_.ReleaseHeldFile(hold);
  return written;
}

bool Converter::ConvertPage(PageRecord& page) {
  if (page.compression != 0) return SaveCompressedPage(page);
  const uint8_t type = page.fileType;
  const bool single = type <= kTypePdf;
  const std::string final = single ? page.pageFile : page.documentFile;
  outputPath_ = final;
  // Read back at the end of the transfer, also when none of its pages gets this far.
  if (!single) TakeDocument(page, final, type == kTypeMultiPdf);
  // Every temporary file is one this conversion made anew: nothing in the temporary folder
  // that another program (or another instance) holds is opened, replaced or removed.
  TempFile in;
  if (state_.osClass == 1) {
    in.path = state_.saveOptions.folder + "\\~tmp.tif";
  } else {
    const size_t n = std::min<size_t>(TiffHeaderLength(page.bitsPerPixel) + page.imageBytes, page.buffer.size());
    if (!MakeTemp(".tif", in, page.buffer.data(), n)) return false;
  }
  TempFile out;
  if (single && !MakeTemp(std::string(".") + FileTypeExtension(type), out)) {
    DropTemp(in);
    return false;
  }
  bool saved = false;
  switch (type) {
    case kTypeBmp:
      saved = SaveSimple(page, in, out, Encoder::kBmp, "bmp", "GDI+ - Save BMP Fail.");
      break;
    case kTypeTiff:
      saved = SaveTiff(page, in, out);
      break;
    case kTypeJpeg:
      saved = SaveJpeg(page, in, out);
      break;
    case kTypeGif:
      saved = SaveSimple(page, in, out, Encoder::kGif, "gif", "GDI+ - Save GIF Fail.");
      break;
    case kTypePdf:
      saved = SavePdf(page, in, out);
      break;
    case kTypeMultiTiff:
      saved = SaveMultiPageTiff(page, in, final);
      break;
    case kTypeMultiPdf:
      saved = SaveMultiPagePdf(page, in, final);
      break;
    default:
      DropTemp(in);
      break;
  }
  if (single) {
    saved = saved && host_.CopyIntoOwnFile(out.path, final, page.pageId);
    DropTemp(out);
  }
  return saved;
}

bool Converter::SaveCompressedPage(PageRecord& page) {
  if (page.compression == 6) {
    const size_t n = std::min<size_t>(page.imageBytes, page.buffer.size());
    // The file may stay locked for a moment (a virus scanner); the retry ends.
    for (int tries = 0;; ++tries) {
      if (host_.WriteOwnFile(page.pageFile, page.pageId, page.buffer.data(), n)) return true;
      if (page.imageBytes == 0) return false;
      if (tries == 99) break;
      host_.Sleep(10);
    }
    Log("Write File Failed!");
    return false;
  }
  const size_t n = std::min<size_t>(kTiffHeaderBytes + page.imageBytes, page.buffer.size());
  return host_.WriteOwnFile(page.pageFile, page.pageId, page.buffer.data(), n);
}

bool Converter::SaveSimple(const PageRecord& page, TempFile& in, const TempFile& out, Encoder enc,
                           const char* what, const char* failText) {
  Log(std::string("Setting image mode(") + what + ")");
  ImageId img = host_.LoadImage(in.path);
  host_.SetResolution(img, page.xResolution, page.yResolution);
  const bool saved = SaveHeld(img, out, enc, {});
  if (!saved) {
    Log(failText);
    Log(out.path);
  }
  LogIfFileMissing(out.path);
  host_.ReleaseImage(img);
  DropTemp(in);
  return saved;
}

bool Converter::SaveTiff(const PageRecord& page, TempFile& in, const TempFile& out) {
  const bool plain = std::atoi(host_.ReadSetting("ZPMX_TIFF_MODE").c_str()) == 1 ||
                     IsListedScanner(host_.ReadSetting("ZPMX_TIFF_FILTER_SCANNER"), settings.scannerName);
  Log("Setting image mode(tif)");
  bool saved = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ImageId img = host_.LoadImage(in.path);
    uint32_t value;
    if (plain || attempt == 1) value = kCompressionNone;
    else if (page.bitsPerPixel == 1) value = page.bitDepthReduction == 0 ? kCompressionCcitt4 : kCompressionNone;
    else value = kCompressionLzw;
    host_.SetResolution(img, page.xResolution, page.yResolution);
    // The second attempt writes over the first in the same file of ours.
    saved = SaveHeld(img, out, Encoder::kTiff, {EncoderParam::kCompression, value});
    if (!saved) {
      Log("GDI+ - Save TIFF(G4) Fail.");
      Log(out.path);
    }
    LogIfFileMissing(out.path);
    host_.ReleaseImage(img);
    if (attempt == 1 || host_.FileLength(out.path) <= page.imageBytes) break;
  }
  DropTemp(in);
  return saved;
}

bool Converter::UseLucidra(const PageRecord& page) {
  return (page.bitsPerPixel == 8 || page.bitsPerPixel == 24) && state_.osClass != 1 &&
         host_.FileExists(settings.exeFolder + "Lucidra.dll");
}

bool Converter::SaveJpeg(const PageRecord& page, TempFile& in, const TempFile& out) {
  Log("Setting image mode(jpg)");
  bool saved = false;
  if (UseLucidra(page)) {
    saved = EncodeJpegWithLucidra(page, out.path, out.id);
  } else {
    ImageId img = host_.LoadImage(in.path);
    std::string q = host_.ReadSetting("zqm_jpg");
    const uint32_t quality = q.empty() ? 50 : static_cast<uint32_t>(std::atoi(q.c_str()));
    host_.SetResolution(img, page.xResolution, page.yResolution);
    saved = SaveHeld(img, out, Encoder::kJpeg, {EncoderParam::kQuality, quality});
    if (!saved) {
      Log("GDI+ - Save Jpeg Fail.");
      Log(out.path);
    }
    LogIfFileMissing(out.path);
    host_.ReleaseImage(img);
  }
  DropTemp(in);
  return saved;
}

// The page image handed to the image-to-PDF library, in a temporary file of its own; none
// when no file can be made for it.
Converter::TempFile Converter::WritePdfPageImage(const PageRecord& page, const TempFile& in,
                                                 const char* failText) {
  const bool vista = settings.systemClass == 3;
  const bool fax = !vista && page.bitsPerPixel == 1;
  TempFile image;
  if (UseLucidra(page)) {
    if (MakeTemp("~.jpg", image)) EncodeJpegWithLucidra(page, image.path, image.id);
    return image;
  }
  if (!MakeTemp(fax ? "~.tif" : "~.jpg", image)) return image;
  ImageId img = host_.LoadImage(in.path);
  bool ok =
      fax ? SaveHeld(img, image, Encoder::kTiff, {EncoderParam::kCompression, kCompressionCcitt4})
          : SaveHeld(img, image, Encoder::kJpeg, {EncoderParam::kQuality, 50});
  host_.ReleaseImage(img);
  if (!ok) {
    DropTemp(image);
    Log(failText);
    Log(outputPath_);
    // The fallback is a JPEG, so the page image takes a name of that kind.
    if (!MakeTemp("~.jpg", image)) return image;
    img = host_.LoadImage(in.path);
    SaveHeld(img, image, Encoder::kJpeg, {});
    host_.ReleaseImage(img);
  }
  return image;
}

bool Converter::SavePdf(const PageRecord& page, TempFile& in, const TempFile& out) {
  Log("Setting image mode(pdf)");
  bool saved = false;
  if (settings.pdfEngine == 1) {
    TempFile image = WritePdfPageImage(page, in, "GDI+ - Save Jepg for PDF Fail.");
    saved = WritePdfPageHeld(image, out, page.xResolution, page.yResolution) == 1;
    DropTemp(in);
    DropTemp(image);
  } else if (settings.pdfEngine == 2) {
    TempFile bmp;
    if (MakeTemp("~.bmp", bmp)) {
      ImageId img = host_.LoadImage(in.path);
      saved = SaveHeld(img, bmp, Encoder::kBmp, {});
      host_.ReleaseImage(img);
      // The library writes the page's document by name until it is ended: held all along.
      const int hold = host_.HoldOwnFile(out.path, out.id);
      saved = hold && WritePdfPage(bmp.path, out.path, page.xResolution, page.yResolution) == 1 &&
              saved;
      saved = ClosePdfCreatorDocument() && saved;  // one document per page
      if (hold) host_.ReleaseHeldFile(hold);
    }
    DropTemp(in);
    DropTemp(bmp);
  } else {
    DropTemp(in);
  }
  return saved;
}

void Converter::TakeDocument(const PageRecord& page, const std::string& final, bool pdf) {
  if (document_ == final && documentId_ == page.documentId) return;
  document_ = final;
  documentId_ = page.documentId;
  documentPdf_ = pdf;
  documentPages_.clear();
}

bool Converter::SaveMultiPageTiff(const PageRecord& page, TempFile& in, const std::string& final) {
  Log("Setting image mode(m_tiff)");
  const bool first = multiDocument_ == 0;
  if (first) {
    // GDI+ writes the document by name until the job is finished: all that time the name
    // keeps the file this scan created.
    multiHold_ = host_.HoldOwnFile(final, page.documentId);
    if (!multiHold_) {
      Log("Not our document: " + final);
      DropTemp(in);
      return false;
    }
    multiHeldPath_ = final;
    // The first page's intermediate backs the document image until the job ends.
    multiFirstImage_ = in;
    in = {};
    multiDocument_ = host_.LoadImage(multiFirstImage_.path);
  } else {
    multiFrame_ = host_.LoadImage(in.path);
  }
  bool saved;
  if (first) {
    Log("GDI+ - Into SaveAdd(EncoderValueMultiFrame)");
    saved = host_.SaveImage(multiDocument_, final, Encoder::kTiff,
                            {EncoderParam::kSaveFlag, kSaveFlagMultiFrame});
    if (!saved) {
      Log("GDI+ - SaveAdd(EncoderValueMultiFrame) Fail.");
      Log(final);
    } else {
      Log("GDI+ - Into SaveAdd(EncoderValueMultiFrame) OK.");
    }
  } else {
    Log("GDI+ - Into SaveAdd(EncoderValueFrameDimensionPage)");
    saved = host_.SaveAddFrame(multiDocument_, multiFrame_,
                               {EncoderParam::kSaveFlag, kSaveFlagFrameDimensionPage});
    if (!saved)
      Log("GDI+ - SaveAdd(EncoderValueFrameDimensionPage) Fail.");
    else
      Log("GDI+ - Into SaveAdd(EncoderValueFrameDimensionPage) OK.");
  }
  host_.ReleaseImage(multiFrame_);
  multiFrame_ = 0;
  multiLastWasFirst_ = first;
  // The document number is fixed for the whole scan; the file counter moves on the
  // transfer's thread meanwhile. A document numbered 1 of one page is written again from its
  // first page at the end.
  multiRewrite_ = state_.documentNumber == 1;
  if (multiRewrite_) multiFirstBits_ = page.bitsPerPixel;
  DropTemp(in);
  if (saved) documentPages_.push_back({page.pageFile, page.documentFile, page.pageIndex, false});
  return saved;
}

bool Converter::SaveMultiPagePdf(const PageRecord& page, TempFile& in, const std::string& final) {
  Log("Setting image mode(m_pdf)");
  TempFile image;
  bool saved = true;
  if (settings.pdfEngine == 1) {
    image = WritePdfPageImage(page, in, "GDI+ - Save Jepg for M_PDF Fail.");
  } else if (settings.pdfEngine == 2 && MakeTemp("~.bmp", image)) {
    ImageId img = host_.LoadImage(in.path);
    saved = SaveHeld(img, image, Encoder::kBmp, {});
    host_.ReleaseImage(img);
  }
  // Both libraries write the document by name, in the file the scan created for it: a page
  // written whole before a failure stays in it.
  if (settings.pdfEngine == 2) {
    const bool begun = pdfHold_ && pdfDocument_ == final && pdfDocumentId_ == page.documentId;
    if (!begun) {
      // Held from its creation to its end, while the library keeps writing it.
      if (pdfHold_) host_.ReleaseHeldFile(pdfHold_);
      pdfHold_ = host_.HoldOwnFile(final, page.documentId);
      pdfDocument_ = final;
      pdfDocumentId_ = page.documentId;
    }
    if (!pdfHold_) Log("Not our document: " + final);
    saved = pdfHold_ && WritePdfPage(image.path, final, page.xResolution, page.yResolution) == 1 &&
            saved;
  } else {
    const int hold = host_.HoldOwnFile(final, page.documentId);
    saved = hold != 0 && !image.path.empty() &&
            WritePdfPage(image.path, final, page.xResolution, page.yResolution) == 1;
    if (hold == 0)
      Log("Not our document: " + final);
    else
      host_.ReleaseHeldFile(hold);
  }
  DropTemp(in);
  DropTemp(image);
  if (saved) documentPages_.push_back({page.pageFile, page.documentFile, page.pageIndex, false});
  return saved;
}

void Converter::CheckDocument() {
  if (document_.empty()) return;
  const int pages = host_.SavedPages(document_, documentId_, documentPdf_);
  // A name that holds another file by now (the document moved aside), or a document in a form
  // not read here (another program's update), tells nothing of it: it stays as it is.
  if (pages < 0) Log("Document not read back: " + document_);
  if (pages >= 0) {
    bool lost = false;
    for (size_t i = static_cast<size_t>(pages); i < documentPages_.size(); ++i) {
      state_.pageRecords.MarkUnsaved(documentPages_[i]);
      lost = true;
    }
    if (lost) Log("Save File Failed!");
    if (pages == 0) host_.RemoveOwnFile(document_, documentId_);
  }
  document_.clear();
  documentId_ = FileIdentity{};
  documentPages_.clear();
}

void Converter::FinishMultiPageJob() {
  if (multiDocument_) host_.ReleaseImage(multiDocument_);
  if (multiFrame_) host_.ReleaseImage(multiFrame_);
  multiDocument_ = multiFrame_ = 0;
  if (multiRewrite_ && multiLastWasFirst_ && multiHold_ && !multiFirstImage_.path.empty()) {
    // The document's only page, written over while the document is still held.
    ImageId img = host_.LoadImage(multiFirstImage_.path);
    EncoderParam p;
    if (multiFirstBits_ == 1) p = {EncoderParam::kCompression, kCompressionCcitt4};
    if (!host_.SaveImage(img, multiHeldPath_, Encoder::kTiff, p)) Log("Save File Failed!");
    host_.ReleaseImage(img);
  }
  if (multiHold_) host_.ReleaseHeldFile(multiHold_);
  multiHold_ = 0;
  multiHeldPath_.clear();
  DropTemp(multiFirstImage_);
  CheckDocument();
  if (state_.logOn) {
    host_.ScanLog("=========== end of jobs ===========");
    host_.ConversionLog("=========== end of jobs ===========");
  }
  // The next job starts from nothing: an earlier document is never touched again.
  multiLastWasFirst_ = multiRewrite_ = false;
  multiFirstBits_ = 0;
}

bool Converter::ClosePdfCreatorDocument() {
  return !libs_.PdfCreatorLoaded() || libs_.EndPdfDocument();
}

void Converter::EndTransfer(uint8_t fileType) {
  // The document the transfer created holds what its pages put into it, none when every page
  // failed before its conversion: it is read back (and removed when empty) all the same.
  if (document_.empty() && !state_.scanDocument.empty() &&
      (fileType == kTypeMultiTiff || fileType == kTypeMultiPdf)) {
    document_ = state_.scanDocument;
    documentId_ = state_.scanDocumentId;
    documentPdf_ = fileType == kTypeMultiPdf;
    documentPages_.clear();
  }
  state_.scanDocument.clear();
  state_.scanDocumentId = FileIdentity{};
  if (settings.pdfEngine == 2) {
    // A library that ended the document behind its last whole page answers failure here;
    // what the document holds is read back below.
    if (!ClosePdfCreatorDocument()) Log("Save File Failed!");
    if (pdfHold_) host_.ReleaseHeldFile(pdfHold_);
    pdfHold_ = 0;
  }
  if (fileType == kTypeMultiTiff) FinishMultiPageJob();
  CheckDocument();
  pdfDocument_.clear();
  pdfDocumentId_ = FileIdentity{};
}

int Converter::WritePdfPage(const std::string& image, const std::string& pdf, uint32_t x, uint32_t y) {
  if (settings.pdfEngine == 1) return libs_.ImageToPdf(image, pdf) ? 1 : 0;
  if (settings.pdfEngine == 2) {
    if (!libs_.PdfCreatorLoaded()) {
      if (!libs_.LoadPdfCreator()) return 0;
      if (!libs_.CreatePdfDocument(pdf)) return 0;
    }
    return libs_.AddPdfBitmap(image, x, y) ? 1 : 0;
  }
  return 0;
}

bool Converter::EncodeJpegWithLucidra(const PageRecord& page, const std::string& output,
                                      const FileIdentity& id) {
  const size_t header = TiffHeaderLength(page.bitsPerPixel);
  const uint64_t need = header + static_cast<uint64_t>(page.width) * page.length * (page.bitsPerPixel / 8);
  if (page.buffer.size() < need) return false;  // the encoder would read past the page
  if (!libs_.LoadJpegLibrary()) return false;
  JpegEncoderParams params =
      BuildJpegEncoderParams(page.width, page.length, page.bitsPerPixel, page.xResolution, page.yResolution);
  const unsigned char* data = nullptr;
  uint32_t length = 0;
  const bool written = libs_.JpegEncode(page.buffer.data() + header, params, data, length) == 0 &&
                       length > 0 && data && host_.WriteOwnFile(output, id, data, length);
  libs_.JpegFree(data);
  libs_.JpegTerminate();
  libs_.UnloadJpegLibrary();
  return written;
}

}  // namespace capture
