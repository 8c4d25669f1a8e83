// Guest addresses this library calls in other subsystems. Every library
// folder has a header like this one: one named constant per callee.
#pragma once

#include <cstdint>

inline constexpr uint32_t kHeapNew = 0x800a39f8;  // r3 = size; returns a block of the current heap or 0
