#include "conversion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "file_naming.h"

namespace capture {

std::string IntermediateName(const std::string& tempFolder, const LogTime& t) {
  char name[32];
  std::snprintf(name, sizeof name, "zqm_%02d%02d%02d%03d.tif", t.hour, t.minute, t.second, t.millisecond);
  return tempFolder + name;
}

std::string FileNamePart(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

bool Converter::ConvertPage(PageRecord& page) {
  if (page.compression != 0) return SaveCompressedPage(page);
  const uint8_t type = page.fileType;
  const bool single = type <= kTypePdf;
  const std::string final = single ? page.pageFile : page.documentFile;
  outputPath_ = final;
  const std::string out = settings.tempFolder + FileNamePart(final);
  // Nothing left over from an earlier run may stand in for a failed save. The page's own
  // file, made by the transfer, is only ever written once the page is complete.
  if (single) host_.RemoveFile(out);
  std::string in;
  if (state_.osClass == 1) {
    in = state_.saveOptions.folder + "\\~tmp.tif";
  } else {
    in = IntermediateName(settings.tempFolder, host_.LocalTime());
    const size_t n = std::min<size_t>(TiffHeaderLength(page.bitsPerPixel) + page.imageBytes, page.buffer.size());
    if (!host_.CreateEmptyFile(in)) {
      Log("Write File Failed!");
      return false;
    }
    if (!host_.WriteIntoFile(in, page.buffer.data(), n)) return false;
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
      saved = SaveMultiPageTiff(page, in, final, out);
      break;
    case kTypeMultiPdf:
      saved = SaveMultiPagePdf(page, in, final, out);
      break;
    default: host_.DeleteFile(in); break;
  }
  if (single) {
    saved = saved && host_.CopyIntoOwnFile(out, final, page.pageId);
    host_.DeleteFile(out);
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

bool Converter::SaveSimple(const PageRecord& page, const std::string& in, const std::string& out,
                           Encoder enc, const char* what, const char* failText) {
  Log(std::string("Setting image mode(") + what + ")");
  ImageId img = host_.LoadImage(in);
  host_.SetResolution(img, page.xResolution, page.yResolution);
  const bool saved = host_.SaveImage(img, out, enc, {});
  if (!saved) {
    Log(failText);
    Log(out);
  }
  LogIfFileMissing(out);
  host_.ReleaseImage(img);
  host_.DeleteFile(in);
  return saved;
}

bool Converter::SaveTiff(const PageRecord& page, const std::string& in, const std::string& out) {
  const bool plain = std::atoi(host_.ReadSetting("ZPMX_TIFF_MODE").c_str()) == 1 ||
                     IsListedScanner(host_.ReadSetting("ZPMX_TIFF_FILTER_SCANNER"), settings.scannerName);
  Log("Setting image mode(tif)");
  bool saved = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ImageId img = host_.LoadImage(in);
    uint32_t value;
    if (plain || attempt == 1) value = kCompressionNone;
    else if (page.bitsPerPixel == 1) value = page.bitDepthReduction == 0 ? kCompressionCcitt4 : kCompressionNone;
    else value = kCompressionLzw;
    host_.SetResolution(img, page.xResolution, page.yResolution);
    saved = host_.SaveImage(img, out, Encoder::kTiff, {EncoderParam::kCompression, value});
    if (!saved) {
      Log("GDI+ - Save TIFF(G4) Fail.");
      Log(out);
    }
    LogIfFileMissing(out);
    host_.ReleaseImage(img);
    if (attempt == 1 || host_.FileLength(out) <= page.imageBytes) break;
    host_.DeleteFile(out);
  }
  host_.DeleteFile(in);
  return saved;
}

bool Converter::UseLucidra(const PageRecord& page) {
  return (page.bitsPerPixel == 8 || page.bitsPerPixel == 24) && state_.osClass != 1 &&
         host_.FileExists(settings.exeFolder + "Lucidra.dll");
}

bool Converter::SaveJpeg(const PageRecord& page, const std::string& in, const std::string& out) {
  Log("Setting image mode(jpg)");
  bool saved = false;
  if (UseLucidra(page)) {
    saved = EncodeJpegWithLucidra(page, out);
  } else {
    ImageId img = host_.LoadImage(in);
    std::string q = host_.ReadSetting("zqm_jpg");
    const uint32_t quality = q.empty() ? 50 : static_cast<uint32_t>(std::atoi(q.c_str()));
    host_.SetResolution(img, page.xResolution, page.yResolution);
    saved = host_.SaveImage(img, out, Encoder::kJpeg, {EncoderParam::kQuality, quality});
    if (!saved) {
      Log("GDI+ - Save Jpeg Fail.");
      Log(out);
    }
    LogIfFileMissing(out);
    host_.ReleaseImage(img);
  }
  host_.DeleteFile(in);
  return saved;
}

// The page image handed to the image-to-PDF library; its name.
std::string Converter::WritePdfPageImage(const PageRecord& page, const std::string& in, const std::string& out,
                                         const char* failText) {
  const bool vista = settings.systemClass == 3;
  const bool fax = !vista && page.bitsPerPixel == 1;
  std::string image = out + (fax ? "~.tif" : "~.jpg");
  if (UseLucidra(page)) {
    EncodeJpegWithLucidra(page, image);
    return image;
  }
  ImageId img = host_.LoadImage(in);
  bool ok = fax ? host_.SaveImage(img, image, Encoder::kTiff, {EncoderParam::kCompression, kCompressionCcitt4})
                : host_.SaveImage(img, image, Encoder::kJpeg, {EncoderParam::kQuality, 50});
  host_.ReleaseImage(img);
  if (!ok) {
    host_.DeleteFile(image);
    Log(failText);
    Log(out);
    // The fallback is a JPEG, so the page image takes its name.
    image = out + "~.jpg";
    img = host_.LoadImage(in);
    host_.SaveImage(img, image, Encoder::kJpeg, {});
    host_.ReleaseImage(img);
  }
  return image;
}

bool Converter::SavePdf(const PageRecord& page, const std::string& in, const std::string& out) {
  Log("Setting image mode(pdf)");
  bool saved = false;
  if (settings.pdfEngine == 1) {
    std::string image = WritePdfPageImage(page, in, out, "GDI+ - Save Jepg for PDF Fail.");
    saved = WritePdfPage(image, out, page.xResolution, page.yResolution) == 1;
    host_.DeleteFile(in);
    host_.DeleteFile(image);
  } else if (settings.pdfEngine == 2) {
    std::string bmp = out + "~.bmp";
    ImageId img = host_.LoadImage(in);
    saved = host_.SaveImage(img, bmp, Encoder::kBmp, {});
    host_.ReleaseImage(img);
    saved = WritePdfPage(bmp, out, page.xResolution, page.yResolution) == 1 && saved;
    host_.DeleteFile(in);
    host_.DeleteFile(bmp);
    saved = ClosePdfCreatorDocument() && saved;  // one document per page
  } else {
    host_.DeleteFile(in);
  }
  return saved;
}

bool Converter::SaveMultiPageTiff(const PageRecord& page, const std::string& in,
                                  const std::string& final, const std::string& out) {
  Log("Setting image mode(m_tiff)");
  const bool first = multiDocument_ == 0;
  if (first) {
    // GDI+ writes the document by name until the job is finished: all that time the name
    // keeps the file this scan created.
    multiHold_ = host_.HoldOwnFile(final, page.documentId);
    if (!multiHold_) {
      Log("Not our document: " + final);
      host_.DeleteFile(in);
      return false;
    }
    multiHeldPath_ = final;
    multiFirstImage_ = in + ".tif";
    host_.RenameFile(in, multiFirstImage_);
    multiDocument_ = host_.LoadImage(multiFirstImage_);
  } else {
    multiFrame_ = host_.LoadImage(in);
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
  multiDocPath_ = first ? final : out;
  // The document number is fixed for the whole scan; the file counter moves on the
  // transfer's thread meanwhile.
  if (state_.documentNumber == 1) {
    multiFirstCopy_ = multiFirstImage_;
    multiFirstBits_ = page.bitsPerPixel;
  } else {
    host_.DeleteFile(in);
  }
  return saved;
}

bool Converter::SaveMultiPagePdf(const PageRecord& page, const std::string& in,
                                 const std::string& final, const std::string& out) {
  Log("Setting image mode(m_pdf)");
  std::string image;
  bool saved = true;
  if (settings.pdfEngine == 1) {
    image = WritePdfPageImage(page, in, out, "GDI+ - Save Jepg for M_PDF Fail.");
  } else if (settings.pdfEngine == 2) {
    image = out.substr(0, out.size() >= 4 ? out.size() - 4 : 0) + "~.bmp";
    ImageId img = host_.LoadImage(in);
    saved = host_.SaveImage(img, image, Encoder::kBmp, {});
    host_.ReleaseImage(img);
  }
  const bool begun = pdfDocument_ == final && pdfDocumentId_ == page.documentId;
  if (settings.pdfEngine == 2) {
    // The bitmap library writes its document by name, whole only at its end: it is built in
    // the temporary folder and copied into this scan's file then.
    if (!begun) {
      pdfDocument_ = final;
      pdfDocumentId_ = page.documentId;
      pdfBuilt_ = out;
      host_.RemoveFile(out);
    }
    saved = WritePdfPage(image, pdfBuilt_, page.xResolution, page.yResolution) == 1 && saved;
  } else if (!begun) {
    // The first page makes the document in the temporary folder, copied into the file this
    // scan created; the pages after it are added to that file while it is held as ours.
    host_.RemoveFile(out);
    saved = WritePdfPage(image, out, page.xResolution, page.yResolution) == 1 &&
            host_.CopyIntoOwnFile(out, final, page.documentId);
    host_.DeleteFile(out);
    if (saved) {
      pdfDocument_ = final;
      pdfDocumentId_ = page.documentId;
    }
  } else {
    const int hold = host_.HoldOwnFile(final, page.documentId);
    saved = hold != 0 && WritePdfPage(image, final, page.xResolution, page.yResolution) == 1;
    if (hold == 0)
      Log("Not our document: " + final);
    else
      host_.ReleaseHeldFile(hold);
  }
  host_.DeleteFile(in);
  if (!image.empty()) host_.DeleteFile(image);
  return saved;
}

void Converter::FinishMultiPageJob() {
  if (!multiFirstCopy_.empty() && state_.documentNumber == 1) {
    host_.ReleaseImage(multiDocument_);
    multiDocument_ = 0;
    // The document itself is written over while it is still held; nothing else is deleted.
    if (!(multiHold_ && multiDocPath_ == multiHeldPath_)) host_.DeleteFile(multiDocPath_);
    ImageId img = host_.LoadImage(multiFirstCopy_);
    EncoderParam p;
    if (multiFirstBits_ == 1) p = {EncoderParam::kCompression, kCompressionCcitt4};
    // The document's only page: when it cannot be written again, the page is lost.
    if (!host_.SaveImage(img, multiDocPath_, Encoder::kTiff, p) &&
        multiDocPath_ == multiHeldPath_) {
      Log("Save File Failed!");
      state_.pageRecords.MarkUnsaved({"", multiDocPath_, 0, true});
    }
    host_.ReleaseImage(img);
    host_.DeleteFile(multiFirstCopy_);
  }
  if (multiDocument_) host_.ReleaseImage(multiDocument_);
  if (multiFrame_) host_.ReleaseImage(multiFrame_);
  multiDocument_ = multiFrame_ = 0;
  if (multiHold_) host_.ReleaseHeldFile(multiHold_);
  multiHold_ = 0;
  multiHeldPath_.clear();
  if (!multiFirstImage_.empty()) host_.DeleteFile(multiFirstImage_);
  if (state_.logOn) {
    host_.ScanLog("=========== end of jobs ===========");
    host_.ConversionLog("=========== end of jobs ===========");
  }
  // The next job starts from nothing: an earlier document is never touched again.
  multiFirstImage_.clear();
  multiDocPath_.clear();
  multiFirstCopy_.clear();
  multiFirstBits_ = 0;
}

bool Converter::ClosePdfCreatorDocument() {
  return !libs_.PdfCreatorLoaded() || libs_.EndPdfDocument();
}

void Converter::EndTransfer(uint8_t fileType) {
  if (settings.pdfEngine == 2) {
    bool saved = ClosePdfCreatorDocument();
    if (!pdfBuilt_.empty()) {
      saved = saved && host_.CopyIntoOwnFile(pdfBuilt_, pdfDocument_, pdfDocumentId_);
      host_.DeleteFile(pdfBuilt_);
      if (!saved) {
        Log("Save File Failed!");
        host_.RemoveOwnFile(pdfDocument_, pdfDocumentId_);
        state_.pageRecords.MarkUnsaved({"", pdfDocument_, 0, true});
      }
    }
  }
  if (fileType == kTypeMultiTiff) FinishMultiPageJob();
  pdfDocument_.clear();
  pdfBuilt_.clear();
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

bool Converter::EncodeJpegWithLucidra(const PageRecord& page, const std::string& output) {
  const size_t header = TiffHeaderLength(page.bitsPerPixel);
  const uint64_t need = header + static_cast<uint64_t>(page.width) * page.length * (page.bitsPerPixel / 8);
  if (page.buffer.size() < need) return false;  // the encoder would read past the page
  if (!libs_.LoadJpegLibrary()) return false;
  JpegEncoderParams params =
      BuildJpegEncoderParams(page.width, page.length, page.bitsPerPixel, page.xResolution, page.yResolution);
  const unsigned char* data = nullptr;
  uint32_t length = 0;
  const bool written = libs_.JpegEncode(page.buffer.data() + header, params, data, length) == 0 &&
                       length > 0 && data && host_.WriteNewFile(output, data, length);
  libs_.JpegFree(data);
  libs_.JpegTerminate();
  libs_.UnloadJpegLibrary();
  return written;
}

}  // namespace capture
