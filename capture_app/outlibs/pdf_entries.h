// The entries of the two PDF libraries apart from their platform. Every call answers 0 or 1
// and never throws.
#pragma once

#include <optional>
#include <string>

#include "page_images.h"

namespace outlibs {

// Ve2VIR.dll: the image file becomes a page appended to the PDF file (AppendPdfPage), or the
// only page of a new one when there is no file or an empty one. A JPEG is embedded as it is,
// a one-strip Group 4 TIFF as its fax data, anything else as `decode` reads it (which may be
// null). 0 when written.
using PictureDecoder = std::optional<PdfImage> (*)(const char* path);
int ImageFileToPdf(const char* image, const char* pdf, PictureDecoder decode) noexcept;

// fpcreator_img.dll: a document handle is a PdfDocumentWriter, each page a bitmap's rows
// stored Flate-compressed.

// 0 and the new document in *handle; 1, *handle as it was, when the file cannot be created.
int CreatorCreateDocument(const std::string& path, void** handle) noexcept;
// 0 when the bitmap became the document's next page; 1 for a bitmap that is none, and for a
// page that could not be written (a full disk), after which the document ends behind its last
// whole page and takes no more.
int CreatorAddPage(void* handle, const DibView& bitmap) noexcept;
// Finishes and frees the document; 0 when the file is complete with every page added.
int CreatorEndDocument(void* handle) noexcept;

}  // namespace outlibs
