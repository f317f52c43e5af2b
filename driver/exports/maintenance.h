// Reads and sends of one data type under one hold of the device lock, for exports that report
// the transport's codes themselves (the last status pair is not touched).
#pragma once
#include <cstdint>

// READ with byte 3 = 0. True, or false with the transport's short and long codes in the
// outputs (129 / 2019 without a current scanner).
bool LockedRead(uint8_t* buffer, uint32_t length, uint8_t type, uint16_t qualifier,
                uint32_t* shortCode, uint32_t* longCode);
bool LockedSend(const uint8_t* buffer, uint32_t length, uint8_t type, uint16_t qualifier,
                uint32_t* shortCode, uint32_t* longCode);
