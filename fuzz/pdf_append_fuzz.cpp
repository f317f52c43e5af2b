// A file found where the PDF library appends its page: read as a document of ours (the layout
// reader and the append's reading of the file's end), then a page appended to it. Whatever the
// bytes, a file the append refuses is left exactly as it was; a document that was sound, or a
// new one in an empty file, reads back sound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdf_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<outlibs::PdfLayout> layout = outlibs::ReadPdfLayout(bytes);
  if (layout) {
    for (int kid : layout->kids) (void)outlibs::PdfObjectText(bytes, *layout, kid);
  }
  // One file per run, removed at its end.
  static const struct RunFile {
    std::string path = "/tmp/kq_pdf_append_fuzz_" + std::to_string(getpid()) + ".pdf";
    ~RunFile() { std::remove(path.c_str()); }
  } file;
  const std::string& path = file.path;
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  outlibs::PdfImage page;
  page.width = 3;
  page.height = 2;
  page.color = outlibs::PdfImage::Color::kRgb;
  page.data.assign(18, 0x55);
  const bool appended = outlibs::AppendPdfPage(path, page);
  std::string written;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) written.append(buf, n);
    std::fclose(f);
  }
  if (!appended) {
    if (written != bytes || bytes.empty()) std::abort();
    return 0;
  }
  // The update is read back with the document it was appended to.
  if ((layout || bytes.empty()) && !outlibs::ReadPdfLayout(written)) std::abort();
  return 0;
}
