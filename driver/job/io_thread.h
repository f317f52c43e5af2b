// The one thread that talks to the scanner during a job: prepares it once, then scans and
// reads every page into the I/O pipes as packets, ending each page with a release packet and
// the job with the release packet that carries bLastPacket.
#pragma once
#include <cstdint>

// The stage a failing step of the thread was in: 0 job set-up, 1 page set-up, 2 reading,
// 3 page end (4: finished).
enum IOThreadStage : uint32_t {
  kStageJobSetup = 0,
  kStagePageSetup = 1,
  kStageReading = 2,
  kStagePageEnd = 3,
  kStageFinished = 4,
};

// The SET WINDOW cache across jobs: whether a window went out, and gamma after it.
extern uint8_t g_WindowSent;
extern uint8_t g_GammaSent;

unsigned IOThread(void* arg);
