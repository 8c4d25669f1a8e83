// Access to the buffers that audio command lists and voice blocks name.
//
// Those addresses are physical (the top three bits are dropped) and reach
// main memory through the cached window at 0x80000000, the second memory
// through 0x90000000. An address outside both memories is never touched:
// reads there give 0 and writes are dropped, so a stray pointer in a list
// cannot fault the host.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/guest_memory.h"

namespace audio_memory {

inline uint32_t physical(uint32_t address) { return address & 0x1FFFFFFF; }

// True when the `size` bytes from the physical address lie inside one memory.
inline bool mapped(uint32_t phys, uint32_t size) {
  uint64_t end = uint64_t(phys) + size;
  if (end <= kMainMemorySize) return true;
  return phys >= 0x10000000u && end <= 0x10000000u + uint64_t(kSecondMemorySize);
}

inline uint8_t loadU8(uint32_t address) {
  uint32_t p = physical(address);
  return mapped(p, 1) ? memRead8(0x80000000u | p) : 0;
}
inline uint16_t loadU16(uint32_t address) {
  uint32_t p = physical(address);
  return mapped(p, 2) ? memRead16(0x80000000u | p) : 0;
}
inline uint32_t loadU32(uint32_t address) {
  uint32_t p = physical(address);
  return mapped(p, 4) ? memRead32(0x80000000u | p) : 0;
}
inline void storeU16(uint32_t address, uint16_t value) {
  uint32_t p = physical(address);
  if (mapped(p, 2)) memWrite16(0x80000000u | p, value);
}
inline void storeU32(uint32_t address, uint32_t value) {
  uint32_t p = physical(address);
  if (mapped(p, 4)) memWrite32(0x80000000u | p, value);
}
// Copies raw bytes; the unmapped part of the range reads as zeros.
inline void loadBytes(uint32_t address, void* out, uint32_t size) {
  uint32_t p = physical(address);
  if (mapped(p, size)) {
    std::memcpy(out, guestPtr(0x80000000u | p), size);
    return;
  }
  auto* bytes = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = loadU8(address + i);
}
inline void storeBytes(uint32_t address, const void* in, uint32_t size) {
  uint32_t p = physical(address);
  if (mapped(p, size)) std::memcpy(guestPtr(0x80000000u | p), in, size);
}

// Wrapping 32-bit arithmetic (the mixer's buses wrap by design).
inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t low32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
inline int16_t clamp16(int64_t v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace audio_memory
