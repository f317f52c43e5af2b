// The USB chip's image-ready record, read with vendor command 2. Host byte order.
#pragma once
#include <cstddef>
#include <cstdint>

struct DataInformation {
  uint32_t Status;  // 0 not ready, 1 ready, 2 aborted, 3 end of page
  uint32_t Reserved1;
  uint32_t Reserved2;
  uint32_t A;
  uint32_t B;       // the ready block is A x B bytes
  uint32_t Addr;    // chip memory address of the block
};
static_assert(sizeof(DataInformation) == 24);
static_assert(offsetof(DataInformation, Status) == 0);
static_assert(offsetof(DataInformation, Reserved1) == 4);
static_assert(offsetof(DataInformation, Reserved2) == 8);
static_assert(offsetof(DataInformation, A) == 12);
static_assert(offsetof(DataInformation, B) == 16);
static_assert(offsetof(DataInformation, Addr) == 20);

enum DataInformationStatus : uint32_t {
  kInfoNotReady = 0,
  kInfoReady = 1,
  kInfoAborted = 2,
  kInfoEndOfPage = 3,
};
