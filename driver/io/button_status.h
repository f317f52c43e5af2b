// The push-button record the scanner answers to a READ of data type 0xA1 (a host record).
#pragma once
#include <cstddef>

#include "rm305xt/rm305xt.h"

static_assert(sizeof(ButtonStatus) == 16);
static_assert(offsetof(ButtonStatus, ButtonIndex) == 1);
static_assert(offsetof(ButtonStatus, FuncNum) == 6);
static_assert(offsetof(ButtonStatus, reserved) == 7);
