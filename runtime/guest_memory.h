// The guest address space: a 4 GB host window in which guest address a lives
// at guestBase + a. Main memory (24 MB) appears at 0x00000000, 0x80000000 and
// 0xC0000000, the second memory (64 MB) at 0x10000000, 0x90000000 and
// 0xD0000000, a private 16 KB scratch area at 0xE0000000; everything else
// faults. Guest data is big-endian.
//
// Two families of accessors:
//   read32 / write32 ...       the normal choice: an address in the hardware
//                              range 0xCC000000-0xCFFFFFFF goes to the register
//                              routines instead of memory;
//   memRead32 / memWrite32 ... straight to memory, for accesses that cannot hit
//                              the registers (guest stack frames, small data).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "runtime/devices.h"

inline constexpr uint32_t kMainMemorySize = 0x01800000;    // 24 MB
inline constexpr uint32_t kSecondMemorySize = 0x04000000;  // 64 MB
inline constexpr uint32_t kScratchAddress = 0xE0000000;
inline constexpr uint32_t kScratchSize = 0x4000;
// Guest memory the game never uses: the top 64 KB of second memory, inside
// the range the console's I/O OS keeps for itself (above 0x93600000).
// Translated code keeps there the few globals and tables whose place in the
// executable's data is not known.
inline constexpr uint32_t kHostDataArea = 0x93FF0000;
inline constexpr uint32_t kHostDataAreaSize = 0x10000;
// Inaccessible bytes past the 4 GB window, so that an access that starts
// near 0xFFFFFFFF faults instead of reaching host memory.
inline constexpr uint64_t kGuestGuardSize = 0x10000;

// Host pointer of guest address 0. The 4 GB of address space are reserved
// (without access) while the program initialises, so that the pointer is a
// constant the compiler need not reload after every guest store; null when
// that reservation failed. Nothing is mapped there before reserveGuestMemory.
extern uint8_t* const guestBase;

// Maps the memories into the window and logs one line; ends the program on
// failure. Called once at start-up.
void reserveGuestMemory();

// True once reserveGuestMemory has mapped the window.
bool guestMemoryReady();

// Returns all of guest memory to zero, touching only the pages in use.
void zeroGuestMemory();

// Host pointer for a buffer address the guest may pass in any view of main or
// second memory: guestBase + (address & 0x1FFFFFFF).
inline uint8_t* guestPtr(uint32_t address) { return guestBase + (address & 0x1FFFFFFF); }

// For buffers whose address and length come from the guest: the bytes of
// main or second memory from guestPtr(address) on, at most size; 0 when the
// address lies in neither.
uint64_t mappedGuestBytes(uint32_t address, uint64_t size);
// True when all size bytes from guestPtr(address) lie in main or second memory.
inline bool guestRangeMapped(uint32_t address, uint64_t size) {
  return size == 0 || mappedGuestBytes(address, size) == size;
}

// The guest C string at address: bytes up to the first zero, at most maxLength.
std::string readGuestString(uint32_t address, uint64_t maxLength);

// 0xCC000000 <= address <= 0xCFFFFFFF, as one add and compare.
inline bool isHardwareAddress(uint32_t address) { return address + 0x34000000u < 0x04000000u; }

namespace guest_memory_detail {
template <class T>
using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
             std::conditional_t<sizeof(T) == 2, uint16_t,
             std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

template <class U>
inline U swap(U v) {
  if constexpr (sizeof(U) == 1) return v;
  else if constexpr (sizeof(U) == 2) return __builtin_bswap16(v);
  else if constexpr (sizeof(U) == 4) return __builtin_bswap32(v);
  else return __builtin_bswap64(v);
}
}  // namespace guest_memory_detail

// Plain memory access, big-endian, any of the integer types, float or double.
template <class T>
inline T memRead(uint32_t address) {
  using U = guest_memory_detail::Bits<T>;
  U raw;
  std::memcpy(&raw, guestBase + address, sizeof raw);
  return std::bit_cast<T>(guest_memory_detail::swap(raw));
}

template <class T>
inline void memWrite(uint32_t address, T value) {
  using U = guest_memory_detail::Bits<T>;
  U raw = guest_memory_detail::swap(std::bit_cast<U>(value));
  std::memcpy(guestBase + address, &raw, sizeof raw);
}

namespace guest_memory_detail {
[[gnu::noinline, gnu::cold]] uint64_t hardwareRead(uint32_t address, unsigned size);
[[gnu::noinline, gnu::cold]] void hardwareWrite(uint32_t address, unsigned size, uint64_t bits);
}  // namespace guest_memory_detail

// Routed access: the hardware range reaches the register routines by width
// (a 64-bit access as two 32-bit ones, high word first).
template <class T>
inline T read(uint32_t address) {
  using U = guest_memory_detail::Bits<T>;
  if (isHardwareAddress(address)) [[unlikely]]
    return std::bit_cast<T>(U(guest_memory_detail::hardwareRead(address, sizeof(T))));
  return memRead<T>(address);
}

template <class T>
inline void write(uint32_t address, T value) {
  using U = guest_memory_detail::Bits<T>;
  if (isHardwareAddress(address)) [[unlikely]] {
    guest_memory_detail::hardwareWrite(address, sizeof(T), std::bit_cast<U>(value));
    return;
  }
  memWrite<T>(address, value);
}

inline uint8_t read8(uint32_t a) { return read<uint8_t>(a); }
inline uint16_t read16(uint32_t a) { return read<uint16_t>(a); }
inline uint32_t read32(uint32_t a) { return read<uint32_t>(a); }
inline uint64_t read64(uint32_t a) { return read<uint64_t>(a); }
inline float readF32(uint32_t a) { return read<float>(a); }
inline double readF64(uint32_t a) { return read<double>(a); }
inline void write8(uint32_t a, uint8_t v) { write<uint8_t>(a, v); }
inline void write16(uint32_t a, uint16_t v) { write<uint16_t>(a, v); }
inline void write32(uint32_t a, uint32_t v) { write<uint32_t>(a, v); }
inline void write64(uint32_t a, uint64_t v) { write<uint64_t>(a, v); }
inline void writeF32(uint32_t a, float v) { write<float>(a, v); }
inline void writeF64(uint32_t a, double v) { write<double>(a, v); }

inline uint8_t memRead8(uint32_t a) { return memRead<uint8_t>(a); }
inline uint16_t memRead16(uint32_t a) { return memRead<uint16_t>(a); }
inline uint32_t memRead32(uint32_t a) { return memRead<uint32_t>(a); }
inline uint64_t memRead64(uint32_t a) { return memRead<uint64_t>(a); }
inline void memWrite8(uint32_t a, uint8_t v) { memWrite<uint8_t>(a, v); }
inline void memWrite16(uint32_t a, uint16_t v) { memWrite<uint16_t>(a, v); }
inline void memWrite32(uint32_t a, uint32_t v) { memWrite<uint32_t>(a, v); }
inline void memWrite64(uint32_t a, uint64_t v) { memWrite<uint64_t>(a, v); }

// A field of a guest record, named by its byte offset:
//   struct KernelThread { static constexpr GuestField<uint16_t> state{0x2C8}; };
//   if (KernelThread::state.get(thread) == 2) KernelThread::state.set(thread, 1);
template <class T>
struct GuestField {
  uint32_t offset;
  T get(uint32_t base) const { return read<T>(base + offset); }
  void set(uint32_t base, T value) const { write<T>(base + offset, value); }
  uint32_t at(uint32_t base) const { return base + offset; }
};
