// Guest addresses the graphics library's region callbacks call.
#pragma once

#include <cstdint>

// Texture-object accessors.
inline constexpr uint32_t kGetWordAt20 = 0x800e0c54;           // (texture object) -> format code
inline constexpr uint32_t kPigmoGetTexObjMipmap = 0x800e0c74;  // (texture object) -> 0/1
