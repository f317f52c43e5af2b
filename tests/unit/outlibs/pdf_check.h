// A structural check of a PDF file: every cross-reference section (following /Prev) points
// at its objects, every stream's /Length ends at its "endstream", the page tree's /Count
// matches its pages and each kid is referred to by its object's generation; and the image of
// each page, in page order.
#pragma once

#include <string>
#include <vector>

struct CheckedImage {
  int width = 0, height = 0, bitsPerComponent = 0;
  int rotate = 0;          // the page's /Rotate, its own or the nearest node's above it
  std::string filter;      // "", "DCTDecode", "CCITTFaxDecode" or "FlateDecode"
  std::string colorSpace;  // "DeviceGray", "DeviceRGB" or "Indexed"
  std::string dictionary;
  std::string data;
};

struct PdfCheck {
  std::string error;  // empty when the file is sound
  int count = 0;      // the page tree's /Count
  std::vector<CheckedImage> pages;
};

PdfCheck CheckPdf(const std::string& bytes);

// The image's samples: a FlateDecode stream inflated, any other as stored; empty when the
// stream does not inflate.
std::string ImageSamples(const CheckedImage& image);

// Damaged and hostile forms of `own`, a document of two or more pages written by appending:
// offsets past the end, counts and numbers that wrap, a foreign document, cut-off copies; and
// documents in the writer's layout with more than it writes itself (trailer entries, a page
// tree of two levels).
struct DamagedDocument {
  const char* name;
  std::string bytes;
  // The document a reader finds in `bytes`, its newest complete revision, which an append
  // keeps whole; empty when the file is none the writer may append to and must stay as it is.
  std::string before;
  // Entries the appended update carries on, in its trailer or its page tree.
  std::vector<std::string> updateKeeps;
};
std::vector<DamagedDocument> DamagedDocuments(const std::string& own);

// What is wrong with `after`, the file once a page `width` wide was appended to `c.bytes` by a
// call that answered `written`; empty when nothing is.
std::string DamagedOutcome(const DamagedDocument& c, bool written, const std::string& after,
                           int width);
