#include "pdf_entries.h"

#include <cstdint>
#include <fstream>
#include <memory>

#include "boundary.h"
#include "pdf_writer.h"

namespace outlibs {

int ImageFileToPdf(const char* image, const char* pdf, PictureDecoder decode) noexcept {
  if (!image || !pdf) return 1;
  return AtBoundary(1, [&] {
    // Read whole in one block: a stream copy that runs out of memory stops early without a
    // word, and a cut-off picture must not become a page.
    std::ifstream in(image, std::ios::binary | std::ios::ate);
    if (!in) return 1;
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > SIZE_MAX) return 1;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size)) return 1;
    std::optional<PdfImage> page = JpegPageImage(bytes);
    if (!page) page = G4TiffPageImage(bytes);
    if (!page && decode) page = decode(image);
    return page && AppendPdfPage(pdf, *page) ? 0 : 1;
  });
}

int CreatorCreateDocument(const std::string& path, void** handle) noexcept {
  if (!handle) return 1;
  return AtBoundary(1, [&] {
    auto doc = std::make_unique<PdfDocumentWriter>();
    if (!doc->Create(path)) return 1;
    *handle = doc.release();
    return 0;
  });
}

int CreatorAddPage(void* handle, const DibView& bitmap) noexcept {
  auto* doc = static_cast<PdfDocumentWriter*>(handle);
  if (!doc) return 1;
  return AtBoundary(1, [&] {
    std::optional<PdfImage> image = DibPageImage(bitmap);
    if (!image) return 1;
    // A raw 300 dpi colour page is 26 MB; compressed it is a fraction, and still exact.
    FlateCompress(*image);
    return doc->AddPage(*image) ? 0 : 1;
  });
}

int CreatorEndDocument(void* handle) noexcept {
  std::unique_ptr<PdfDocumentWriter> doc(static_cast<PdfDocumentWriter*>(handle));
  if (!doc) return 1;
  return AtBoundary(1, [&] { return doc->Finish() ? 0 : 1; });
}

}  // namespace outlibs
