// The push-button record the scanner answers to a READ of data type 0xA1.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct ButtonStatus {
  uint8_t PressState;
  uint8_t ButtonIndex[5];
  uint8_t FuncNum;
  uint8_t reserved[9];  // bytes 8-15 are handed on as zero
};
#pragma pack(pop)
static_assert(sizeof(ButtonStatus) == 16);
static_assert(offsetof(ButtonStatus, ButtonIndex) == 1);
static_assert(offsetof(ButtonStatus, FuncNum) == 6);
static_assert(offsetof(ButtonStatus, reserved) == 7);
