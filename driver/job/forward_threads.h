// The threads between the I/O thread and the host's reads: the de-multiplexer, which splits an
// interleaved duplex stream into a front and a rear pipe, and the image-processing thread,
// which runs each block through its side's ImageProcess. Both end after the job's last
// release packet.
#pragma once
#include <cstdint>

class ImageProcess;
class Pipe;

struct DeMuxPipes {
  Pipe* inFront;
  Pipe* outFront;
  Pipe* outRear;
};
struct DeMuxLayout {
  uint32_t unit = 0;       // interleave unit in bytes
  uint32_t kind = 1;       // duplex transfer kind 1..3
  bool endless = false;    // the rear pipe grows instead of blocking the writer
  bool exchanged = false;  // the stream sends the rear unit first
};
struct ImagePipes {
  Pipe* inFront;
  Pipe* inRear;
  Pipe* outFront;
  Pipe* outRear;
};

// The loops themselves, over the given pipes and scratch buffer.
void RunDeMultiplexer(const DeMuxPipes& pipes, const DeMuxLayout& layout, uint8_t* scratch,
                      uint32_t scratchSize);
// lineBytes: the stages' input line; a block that ends inside a line hands the rest of that
// line to the side's next block (0: blocks are taken as they come).
void RunImageProcessSimplex(const ImagePipes& pipes, ImageProcess& front, uint8_t* work,
                            uint32_t workSize, uint32_t lineBytes = 0);
void RunImageProcessDuplex(const ImagePipes& pipes, ImageProcess& front, ImageProcess& rear,
                           uint8_t* work, uint32_t workSize, uint32_t lineBytes = 0);

// Thread procedures over the running job's pipes and buffers.
unsigned DeMuxThread(void*);
unsigned ImageProcessThread(void*);
