// The padding colours: what the background step derives and the host's reads fill a page
// with after its end.
#pragma once
#include <cstdint>

// Padding colour per side (3 bytes), used after a page's end.
extern uint8_t g_FrontPaddingColor[3];
extern uint8_t g_RearPaddingColor[3];
// The padding colours as one consistent pair; the I/O thread sets them during a job.
void GetPaddingColours(uint8_t front[3], uint8_t rear[3]);
void SetPaddingColours(const uint8_t front[3], const uint8_t rear[3]);
