// The USB host client's entry points that it hands out by address.
#pragma once

#include <cstdint>

// The completion of every request, in the client's block of the
// host-callback range.
inline constexpr uint32_t kUsbRequestDone = 0x817F0400;
