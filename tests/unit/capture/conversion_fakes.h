// A recording stand-in for the files, the imaging library and the output libraries the
// conversion works with: every call becomes one line of text.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "conversion.h"

namespace capture {

// Fakes both the conversion host and the output libraries: most calls append one text line to
// `calls` through Add, and the public fields script what each call returns. Saved, created and
// converted files join `existing`, so later FileExists, LoadImage and CopyIntoOwnFile calls see
// them. Each file the fake creates gets an identity index recorded in `own`, and the own-file
// methods act only when the identity handed back carries that same index. Image ids, hold numbers
// and identity indexes come from private counters that only rise, so none of them repeats within
// one host.
class RecordingHost : public ConversionHost, public OutputLibraries {
 public:
  // Scripted behaviour.
  std::set<std::string> failSaves;     // paths whose save fails
  std::set<std::string> failCreate;    // paths that cannot be created
  // Each WriteOwnFile counts this down before the identity is checked, so while it is positive
  // even a write to an own file fails.
  int failWrites = 0;                  // WriteOwnFile fails this many times first
  std::set<std::string> existing;      // files that exist (saved files are added)
  // Lengths FileLength reports; a path not listed reads as 0.
  std::map<std::string, uint64_t> lengths;
  std::map<std::string, std::string> settings;
  // Runs before the load is recorded, so a throw leaves no "load" line in `calls`.
  std::function<void(const std::string&)> onLoad;  // may throw
  // Returned unchanged by JpegEncode; jpegLength is the length it reports alongside the fixed
  // encoded buffer.
  int jpegResult = 0;
  uint32_t jpegLength = 7;
  bool jpegLoads = true, creatorLoads = true;
  std::set<std::string> failPdf;        // documents the image-to-PDF library fails on
  // AddPdfBitmap tests the value and then decrements it, so 2 lets two adds succeed and fails the
  // third; -1 only moves further below zero and never fails.
  int creatorAdds = -1;                 // bitmaps the bitmap library takes (-1: all)
  bool creatorEnds = true;              // whether it ends its document
  std::map<std::string, uint64_t> own;  // files the scan created, by identity index
  std::set<int> holds;                  // held now
  // SavedPages answers 1000 for an own file not listed here.
  std::map<std::string, int> pagesOnDisk;  // a document read back (else every page is there)

  std::vector<std::string> calls;
  std::vector<std::string> ipLog, scanLog;

  // Keeps the calls that begin with the given text, in call order; With("save ") yields the save
  // lines but not the "saveadd" ones.
  std::vector<std::string> With(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.rfind(part, 0) == 0) out.push_back(c);
    return out;
  }

  static std::string Name(Encoder e) {
    switch (e) {
      case Encoder::kBmp: return "bmp";
      case Encoder::kTiff: return "tiff";
      case Encoder::kJpeg: return "jpeg";
      case Encoder::kGif: return "gif";
    }
    return "?";
  }
  static std::string Param(EncoderParam p) {
    switch (p.kind) {
      case EncoderParam::kNone: return "";
      case EncoderParam::kCompression: return " compression=" + std::to_string(p.value);
      case EncoderParam::kQuality: return " quality=" + std::to_string(p.value);
      case EncoderParam::kSaveFlag: return " saveflag=" + std::to_string(p.value);
    }
    return "";
  }

  void Add(const std::string& s) {
    std::lock_guard<std::mutex> l(mu_);
    calls.push_back(s);
  }

  // Image ids start at 1, and 0 means the path was not in `existing`; SaveImage refuses id 0.
  ImageId LoadImage(const std::string& path) override {
    if (onLoad) onLoad(path);
    Add("load " + path);
    if (!existing.count(path)) return 0;
    images_[++nextImage_] = path;
    return nextImage_;
  }
  void SetResolution(ImageId img, uint32_t x, uint32_t y) override {
    Add("resolution " + std::to_string(img) + " " + std::to_string(x) + "x" + std::to_string(y));
  }
  // The attempt is recorded even when it fails; only a success makes the path exist.
  bool SaveImage(ImageId img, const std::string& path, Encoder e, EncoderParam p) override {
    Add("save " + std::to_string(img) + " " + path + " " + Name(e) + Param(p));
    if (img == 0 || failSaves.count(path)) return false;
    existing.insert(path);
    return true;
  }
  // Succeeds whenever both ids are nonzero; nothing is added to `existing`.
  bool SaveAddFrame(ImageId doc, ImageId frame, EncoderParam p) override {
    Add("saveadd " + std::to_string(doc) + " " + std::to_string(frame) + Param(p));
    return doc != 0 && frame != 0;
  }
  void ReleaseImage(ImageId img) override { Add("release " + std::to_string(img)); }
  // failCreate is checked before `existing`, so a path in both yields kFailed. The first created
  // file gets index 1048577, one above 1 << 20. With null data the stored contents are empty,
  // though the logged length is n.
  Creation CreateNewFile(const std::string& path, const unsigned char* data, size_t n,
                         FileIdentity& id) override {
    Add("create " + path + " " + std::to_string(n));
    if (failCreate.count(path)) return Creation::kFailed;
    if (existing.count(path)) return Creation::kTaken;
    id = {1, ++nextIndex_, true};
    own[path] = id.index;
    existing.insert(path);
    written[path] = std::string(reinterpret_cast<const char*>(data), data ? n : 0);
    return Creation::kCreated;
  }
  void DeleteFile(const std::string& path) override {
    Add("delete " + path);
    existing.erase(path);
  }
  // Own files: those in `own`, by their identity's index.
  bool Ours(const std::string& path, const FileIdentity& id) const {
    auto it = own.find(path);
    return id.known && it != own.end() && it->second == id.index;
  }
  bool WriteOwnFile(const std::string& path, const FileIdentity& id, const unsigned char* data,
                    size_t n) override {
    Add("writeown " + path + " " + std::to_string(n));
    if (failWrites > 0) {
      --failWrites;
      return false;
    }
    if (!Ours(path, id)) return false;
    written[path] = std::string(reinterpret_cast<const char*>(data), n);
    existing.insert(path);
    return true;
  }
  bool CopyIntoOwnFile(const std::string& from, const std::string& to,
                       const FileIdentity& id) override {
    Add("copy " + from + " " + to);
    if (!existing.count(from) || !Ours(to, id)) return false;
    existing.insert(to);
    return true;
  }
  // Hold numbers start at 1; 0 tells the caller the file is not its own.
  int HoldOwnFile(const std::string& path, const FileIdentity& id) override {
    Add("hold " + path);
    if (!Ours(path, id)) return 0;
    holds.insert(++nextHold_);
    return nextHold_;
  }
  void ReleaseHeldFile(int hold) override {
    Add("release hold " + std::to_string(hold));
    holds.erase(hold);
  }
  // A foreign file is logged but stays in `existing`.
  void RemoveOwnFile(const std::string& path, const FileIdentity& id) override {
    Add("removeown " + path);
    if (Ours(path, id)) existing.erase(path);
  }
  // Answers -1 for a file that is not its own, before looking at pagesOnDisk.
  int SavedPages(const std::string& path, const FileIdentity& id, bool pdf) override {
    Add(std::string(pdf ? "pdf pages " : "tiff frames ") + path);
    if (!Ours(path, id)) return -1;
    auto it = pagesOnDisk.find(path);
    return it == pagesOnDisk.end() ? 1000 : it->second;
  }
  uint64_t FileLength(const std::string& path) override {
    auto it = lengths.find(path);
    return it == lengths.end() ? 0 : it->second;
  }
  bool FileExists(const std::string& path) override { return existing.count(path) != 0; }
  uint32_t ProcessId() override { return 0x4d2; }
  void Sleep(unsigned ms) override { Add("sleep " + std::to_string(ms)); }
  std::string ReadSetting(const std::string& name) override {
    auto it = settings.find(name);
    return it == settings.end() ? "" : it->second;
  }
  void ConversionLog(const std::string& line) override { ipLog.push_back(line); }
  void ScanLog(const std::string& line) override { scanLog.push_back(line); }

  bool LoadJpegLibrary() override {
    Add("jpeg load");
    return jpegLoads;
  }
  int JpegEncode(const unsigned char* pixels, const JpegEncoderParams& p, const unsigned char*& data,
                 uint32_t& length) override {
    // Logs element 30 of the parameters and the first pixel byte, so pixels must point at readable
    // data.
    Add("jpeg encode " + std::to_string(p[30]) + " first=" + std::to_string(pixels[0]));
    data = encoded_;
    length = jpegLength;
    return jpegResult;
  }
  // Only the null check is logged; the buffer belongs to this fake and is not freed.
  void JpegFree(const unsigned char* data) override { Add(data ? "jpeg free data" : "jpeg free null"); }
  void JpegTerminate() override { Add("jpeg terminate"); }
  void UnloadJpegLibrary() override { Add("jpeg unload"); }
  bool ImageToPdf(const std::string& image, const std::string& pdf) override {
    Add("image2pdf " + image + " " + pdf);
    if (failPdf.count(pdf)) return false;
    existing.insert(pdf);
    return true;
  }
  bool LoadPdfCreator() override {
    Add("creator load");
    creatorLoaded_ = creatorLoads;
    return creatorLoads;
  }
  bool PdfCreatorLoaded() override { return creatorLoaded_; }
  bool CreatePdfDocument(const std::string& pdf) override {
    Add("creator create " + pdf);
    creatorDocument_ = pdf;
    return true;
  }
  bool AddPdfBitmap(const std::string& bmp, uint32_t x, uint32_t y) override {
    Add("creator add " + bmp + " " + std::to_string(x) + "x" + std::to_string(y));
    return creatorAdds-- != 0;
  }
  // The creator counts as unloaded even when ending fails; the document joins `existing` only on
  // success.
  bool EndPdfDocument() override {
    Add("creator end");
    creatorLoaded_ = false;
    if (!creatorEnds) return false;
    existing.insert(creatorDocument_);
    return true;
  }

  // File contents by path, filled by CreateNewFile and WriteOwnFile; CopyIntoOwnFile adds nothing
  // here.
  std::map<std::string, std::string> written;

 private:
  std::mutex mu_;
  std::map<ImageId, std::string> images_;
  ImageId nextImage_ = 0;
  bool creatorLoaded_ = false;
  std::string creatorDocument_;
  int nextHold_ = 0;
  uint64_t nextIndex_ = 1u << 20;
  unsigned char encoded_[8] = {0xFF, 0xD8, 1, 2, 3, 4, 0xFF, 0xD9};
};

}  // namespace capture
