// Page start and end inside a running job, and the page state shared with the page reading
// exports.
#pragma once
#include <cstdint>

class Pipe;

// Where the host's reading stands (reset by each page start, and by a continuous job start).
struct PageReadState {
  uint32_t state = 0;      // 0 next header, 1 after an end of page, 4 rear page, 5 rear done
  uint32_t currentType = 0;
  uint32_t previousType = 0;
  uint64_t pendingBytes = 0;  // payload bytes of the current packet not yet delivered
  uint64_t frontBytes = 0;
  uint64_t rearBytes = 0;     // rear bytes of the page waiting in the rear pipe
  uint8_t endOfPage = 0;      // the page has ended; further reads deliver padding
  uint8_t pageStart = 0;
  uint8_t continuousFirst = 0;
  uint8_t adfStatus = 0;
  Pipe* frontPipe = nullptr;
  Pipe* rearPipe = nullptr;
  // A notice read from a header, waiting for the host.
  uint8_t messagePending = 0;
  uint32_t messageStatus = 0;
  uint32_t messageStatusLong = 0;
  // The forward record of a page-sequential duplex sheet.
  uint8_t forwardPending = 0;
  uint32_t forwardCount = 0;
  uint8_t forwardIsStatus = 0;  // else a notice
  uint8_t forwardRaised = 0;
  uint32_t forwardStatus = 0;
  uint32_t forwardStatusLong = 0;
  // Padding bytes delivered per side since the page ended: keeps a colour pattern's phase.
  uint64_t paddingPhase[2] = {0, 0};
  // The driver was shut down under the page: its reads fail until a new page starts.
  uint8_t aborted = 0;
};
extern PageReadState g_ReadState;

extern uint8_t bRearPagePending;
extern uint8_t bLastADFStatus;
extern uint8_t bRearADFStatus;
extern uint8_t bForwardToRear;
extern uint8_t bForwardAsMessage;
extern uint32_t g_ForwardStatus;
extern uint32_t g_ForwardStatusLong;
extern uint8_t bStopScanFails;
// The host opened a page with StartScan and has not ended it with StopScan: reads belong to it,
// and no other page starts meanwhile.
extern uint8_t bHostPageOpen;
// The last MICR result: 16-byte header and 80 data bytes.
extern uint8_t g_MicrData[96];

// Traces the 80 MICR data bytes in lines of 16: hex, then letters and digits as they are.
void DumpMicr(const uint8_t* data);

// Resets the reading state for a page; 1.
int32_t StartPage();
// 1 when the page ended without a failure status; clearing APjobWorking ends the job.
int32_t EndPage();
// The continuous reading state at a continuous job's start.
void ResetContinuousReadState();
