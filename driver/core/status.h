// Long (internal) and short (returned) status codes, the status table, and the process-wide
// last status and last message pairs.
#pragma once
#include <atomic>
#include <cstdint>

// Long codes the driver stores directly or tests for.
enum : uint32_t {
  kLongOk = 0,
  kLongDriverBusy = 2000,
  kLongParameterError = 2005,
  kLongNoMemory = 2006,
  kLongWarmUp = 2009,
  kLongNoScanner = 2019,
  kLongEndOfPage = 2022,
  kLongSystemError = 2023,
  kLongUnknown = 2999,
  kLongCalibrating = 3011,
};

// The small error base of every object that talks to the scanner: the long code of its last
// error (0 = none). Exports on several threads share the current transport, so the code is
// atomic: a reader sees one whole code, the last one stored.
class KQObj {
 public:
  KQObj() = default;
  ~KQObj() { dwLongStatus = dwReserved = 0; }
  KQObj(const KQObj& other) : dwLongStatus(other.GetLongStatus()), dwReserved(other.dwReserved) {}
  KQObj& operator=(const KQObj& other) {
    dwLongStatus = other.GetLongStatus();
    dwReserved = other.dwReserved;
    return *this;
  }

  // The short code for this object's long code.
  uint32_t GetReturnCode() const;
  uint32_t GetLongStatus() const { return dwLongStatus; }
  void SetLongStatus(uint32_t code) { dwLongStatus = code; }

 protected:
  std::atomic<uint32_t> dwLongStatus{0};
  uint32_t dwReserved = 0;
};

struct ErrorEntry {
  uint32_t dwStatus;      // short code
  uint32_t dwStatusLong;  // long code
  char text[32];
};

// The rows in their fixed order, ended by a row of 0xFFFF / 0xFFFF.
extern const ErrorEntry g_StatusTable[];

// Long code to short code: 3301..3399 give 103; else the first matching row; else 123.
uint32_t ShortCodeFor(uint32_t longCode);

// The last failure and the last non-fatal notice of the read path, process-wide. Every export
// may store them from any thread: they are kept under a small lock of their own (taken for the
// copy only, never while waiting for anything else), so a reader never sees a torn pair.
struct StatusPairs {
  uint32_t dwStatus = 0;
  uint32_t dwStatusLong = 0;
  uint32_t dwMessageStatus = 0;
  uint32_t dwMessageStatusLong = 0;
};

void StoreLastStatus(uint32_t shortCode, uint32_t longCode);
// Stores (short code, long code) of the object's long code.
void StoreLastStatusFrom(const KQObj& obj);
// Replaces the short code of the last status only, keeping its long code.
void StoreLastShortCode(uint32_t shortCode);
void StoreLastMessage(uint32_t shortCode, uint32_t longCode);
void ClearLastStatus();
void ClearLastMessage();
// A copy of both pairs, taken at once.
StatusPairs LastStatusPairs();
