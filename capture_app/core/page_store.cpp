/*
 * Lays out the fixed little-endian TIFF headers placed before page data, and runs the page queue
 * shared by the transfer and the conversion. WriteHeader fills one image directory of 13 entries
 * from a page and the HeaderFields set chosen by BuildTiffHeader or BuildG4TiffHeader. PageQueue
 * guards its records, the unsaved list and the waiter count with one mutex. It changes the shared
 * busy flag only under that lock and wakes WaitForRoom whenever a conversion ends.
 */
#include "page_store.h"

#include <cstring>
#include <utility>

namespace capture {

namespace {

constexpr uint16_t kShort = 3, kLong = 4, kRational = 5;

void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

struct HeaderFields {
  uint16_t bitsPerSample, bitsCount, compression, photometric, samples;
  uint32_t stripOffset;
};

void WriteHeader(const PageRecord& page, const HeaderFields& f, unsigned char* out) {
  unsigned char h[kRgbTiffHeaderBytes] = {};
  // II, 42 and first-directory offset 8 mark a little-endian TIFF; the 13 entries of 12 bytes
  // start at 10 and end at 166.
  h[0] = h[1] = 0x49;
  Put16(h + 2, 42);
  Put32(h + 4, 8);
  Put16(h + 8, 13);
  unsigned char* e = h + 10;
  auto entry = [&e](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put16(e, tag);
    Put16(e + 2, type);
    Put32(e + 4, count);
    // A short sits in the low two bytes of the value field; the rest stays zero from h's
    // initialiser.
    if (type == kShort) Put16(e + 8, static_cast<uint16_t>(value));
    else Put32(e + 8, value);
    e += 12;
  };
  entry(254, kLong, 1, 0);
  entry(256, kLong, 1, page.width);
  entry(257, kLong, 1, page.length);
  // Three samples do not fit in the entry, so its value is offset 186, where the three 8s are
  // written.
  if (f.bitsCount == 3) entry(258, kShort, 3, 0), Put32(e - 4, 186);
  else entry(258, kShort, 1, f.bitsPerSample);
  entry(259, kShort, 1, f.compression);
  entry(262, kShort, 1, f.photometric);
  entry(273, kLong, 1, f.stripOffset);
  entry(277, kShort, 1, f.samples);
  entry(278, kLong, 1, page.length);
  // This is the tenth entry, so its value field lands at 10 + 9 * 12 + 8 = 126, the
  // kStripByteCountsValue offset.
  entry(279, kLong, 1, page.imageBytes);
  // Rationals are stored outside the directory, after the 4-byte zero next-directory offset at
  // 166: x at 170 and y at 178, each a resolution over 1.
  entry(282, kRational, 1, 170);
  entry(283, kRational, 1, 178);
  // ResolutionUnit 2 means inches.
  entry(296, kShort, 1, 2);
  Put32(h + 166, 0);
  Put32(h + 170, page.xResolution);
  Put32(h + 174, 1);
  Put32(h + 178, page.yResolution);
  Put32(h + 182, 1);
  if (f.bitsCount == 3) Put16(h + 186, 8), Put16(h + 188, 8), Put16(h + 190, 8);
  std::memcpy(out, h, f.stripOffset);  // one move, as the header is complete
}

}  // namespace

size_t TiffHeaderLength(int bitsPerPixel) {
  return bitsPerPixel == 24 ? kRgbTiffHeaderBytes : kTiffHeaderBytes;
}

void BuildTiffHeader(const PageRecord& page, unsigned char* out) {
  // The strip offset equals the header length, so pixel data starts right after the header; 8-bit
  // and 1-bit pages use photometric 1, black is zero.
  if (page.bitsPerPixel == 24) WriteHeader(page, {8, 3, 1, 2, 3, 192}, out);
  else if (page.bitsPerPixel == 8) WriteHeader(page, {8, 1, 1, 1, 1, 186}, out);
  else WriteHeader(page, {1, 1, 1, 1, 1, 186}, out);
}

void BuildG4TiffHeader(const PageRecord& page, unsigned char* out) {
  // Compression 4 is Group 4 fax, and photometric 0 makes zero bits white.
  WriteHeader(page, {1, 1, 4, 0, 1, 186}, out);
}

std::vector<unsigned char> TiffHeader(const PageRecord& page) {
  std::vector<unsigned char> h(TiffHeaderLength(page.bitsPerPixel));
  BuildTiffHeader(page, h.data());
  return h;
}

void PageQueue::Append(PageRecord page) {
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back(std::move(page));
}

size_t PageQueue::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

PageRecord* PageQueue::Front() {
  std::lock_guard<std::mutex> lock(mu_);
  // The pointer survives Append because push_back on a deque leaves references to existing
  // elements valid.
  return records_.empty() ? nullptr : &records_.front();
}

PageRecord* PageQueue::FrontOrEnd() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!records_.empty()) return &records_.front();
  // Busy is cleared under the same lock as Append, so a page queued after this point finds busy at
  // 0 and can claim a new conversion.
  busy_ = 0;
  ended_.notify_all();
  return nullptr;
}

void PageQueue::PopFront() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!records_.empty()) records_.pop_front();
}

bool PageQueue::RemoveFront() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!records_.empty()) records_.pop_front();
  if (!records_.empty()) return true;
  busy_ = 0;
  ended_.notify_all();
  return false;
}

bool PageQueue::ClaimConversion() {
  std::lock_guard<std::mutex> lock(mu_);
  if (busy_ != 0) return false;
  busy_ = 1;
  return true;
}

void PageQueue::AbandonConversion() {
  std::lock_guard<std::mutex> lock(mu_);
  busy_ = 0;
  ended_.notify_all();
}

void PageQueue::WaitForRoom(size_t limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns at once when the queue is within the limit or no conversion runs, because only the end
  // of a conversion wakes the wait.
  if (records_.size() <= limit || busy_ == 0) return;
  ++waiters_;
  ended_.notify_all();  // lets a test see the waiter
  ended_.wait(lock, [this] { return busy_ == 0; });
  --waiters_;
}

int PageQueue::Waiters() {
  std::lock_guard<std::mutex> lock(mu_);
  return waiters_;
}

void PageQueue::MarkUnsaved(UnsavedPage page) {
  std::lock_guard<std::mutex> lock(mu_);
  unsaved_.push_back(std::move(page));
}

std::vector<UnsavedPage> PageQueue::TakeUnsaved() {
  std::lock_guard<std::mutex> lock(mu_);
  // Leaves the list empty, so each unsaved page is taken once.
  return std::exchange(unsaved_, {});
}

}  // namespace capture
