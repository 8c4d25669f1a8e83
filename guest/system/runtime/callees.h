// Guest addresses the runtime library calls in other subsystems.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMonitorFillBytes = 0x800c3f40;  // r3 = destination, r4 = byte value, r5 = count
inline constexpr uint32_t kHeapFreeArray = 0x800a3b04;     // r3 = block start (array minus 16); operator delete[]
