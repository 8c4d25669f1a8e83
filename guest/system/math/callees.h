// Guest addresses the maths library calls in other libraries.
#pragma once

#include <cstdint>

inline constexpr uint32_t kPanicf = 0x800a17d8;            // (file, line, format, ...)
inline constexpr uint32_t kHeapFree = 0x800a3a38;          // (address)
inline constexpr uint32_t kPigmoLoadPosMatrix = 0x800e3054;  // (matrix, slot)
inline constexpr uint32_t kRegisterGlobalDestructor = 0x800b1d10;  // (object, destructor, node)
