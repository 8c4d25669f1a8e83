// Paired-single quantised loads and stores (psq_l, psq_st and their forms)
// and the routed 64-bit load.
//
// A GQR selects, separately for loads and stores, how an element lies in
// memory: an IEEE single (types 0-3) or a scaled 8- or 16-bit integer
// (4 u8, 5 u16, 6 s8, 7 s16). The caller computes the effective address and
// updates the base register itself; these routines convert, access memory
// big-endian and send every element in the hardware range to the register
// routine of its width, the first element before the second.
//
// All of it is inline: each translation unit carries its own copy, which the
// compiler reduces for the constant arguments of its calls and may inline.
// The GQR0 and pairs-only wrappers below name the reduced forms.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "runtime/cpu_context.h"
#include "runtime/devices.h"
#include "runtime/guest_fpu.h"
#include "runtime/guest_memory.h"

// Scale factors by the GQR's 6-bit scale field, a two's-complement s from
// -32 to 31: a store multiplies by 2^s, a load by 2^-s, so a value stored and
// loaded through the same settings comes back in its own units.
inline constexpr float kPsqStoreScale[64] = {
    0x1p0f, 0x1p1f, 0x1p2f, 0x1p3f, 0x1p4f, 0x1p5f, 0x1p6f, 0x1p7f,
    0x1p8f, 0x1p9f, 0x1p10f, 0x1p11f, 0x1p12f, 0x1p13f, 0x1p14f, 0x1p15f,
    0x1p16f, 0x1p17f, 0x1p18f, 0x1p19f, 0x1p20f, 0x1p21f, 0x1p22f, 0x1p23f,
    0x1p24f, 0x1p25f, 0x1p26f, 0x1p27f, 0x1p28f, 0x1p29f, 0x1p30f, 0x1p31f,
    0x1p-32f, 0x1p-31f, 0x1p-30f, 0x1p-29f, 0x1p-28f, 0x1p-27f, 0x1p-26f, 0x1p-25f,
    0x1p-24f, 0x1p-23f, 0x1p-22f, 0x1p-21f, 0x1p-20f, 0x1p-19f, 0x1p-18f, 0x1p-17f,
    0x1p-16f, 0x1p-15f, 0x1p-14f, 0x1p-13f, 0x1p-12f, 0x1p-11f, 0x1p-10f, 0x1p-9f,
    0x1p-8f, 0x1p-7f, 0x1p-6f, 0x1p-5f, 0x1p-4f, 0x1p-3f, 0x1p-2f, 0x1p-1f,
};

inline constexpr float kPsqLoadScale[64] = {
    0x1p0f, 0x1p-1f, 0x1p-2f, 0x1p-3f, 0x1p-4f, 0x1p-5f, 0x1p-6f, 0x1p-7f,
    0x1p-8f, 0x1p-9f, 0x1p-10f, 0x1p-11f, 0x1p-12f, 0x1p-13f, 0x1p-14f, 0x1p-15f,
    0x1p-16f, 0x1p-17f, 0x1p-18f, 0x1p-19f, 0x1p-20f, 0x1p-21f, 0x1p-22f, 0x1p-23f,
    0x1p-24f, 0x1p-25f, 0x1p-26f, 0x1p-27f, 0x1p-28f, 0x1p-29f, 0x1p-30f, 0x1p-31f,
    0x1p32f, 0x1p31f, 0x1p30f, 0x1p29f, 0x1p28f, 0x1p27f, 0x1p26f, 0x1p25f,
    0x1p24f, 0x1p23f, 0x1p22f, 0x1p21f, 0x1p20f, 0x1p19f, 0x1p18f, 0x1p17f,
    0x1p16f, 0x1p15f, 0x1p14f, 0x1p13f, 0x1p12f, 0x1p11f, 0x1p10f, 0x1p9f,
    0x1p8f, 0x1p7f, 0x1p6f, 0x1p5f, 0x1p4f, 0x1p3f, 0x1p2f, 0x1p1f,
};

namespace psq_detail {

// One single to memory, or its bit pattern to a 32-bit register.
inline void storeFloat(uint32_t address, float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  if (isHardwareAddress(address)) [[unlikely]] {
    mmioWrite32(address, bits);
    return;
  }
  memWrite<uint32_t>(address, bits);
}

inline float loadFloat(uint32_t address) {
  if (isHardwareAddress(address)) [[unlikely]] return std::bit_cast<float>(mmioRead32(address));
  return memRead<float>(address);
}

// One scaled integer element; T is the element type (uint8_t, uint16_t,
// int8_t or int16_t).
template <class T>
inline void storeInteger(uint32_t address, float value, float scale) {
  using U = std::make_unsigned_t<T>;
  constexpr float lower = float(std::numeric_limits<T>::min());
  constexpr float upper = float(std::numeric_limits<T>::max());
  float x = value * scale;
  // A NaN fails both tests and passes through; truncateToInt32 turns it
  // into 0x80000000, whose low bits store 0.
  if (x < lower) x = lower;
  else if (x > upper) x = upper;
  const U bits = U(uint32_t(truncateToInt32(x)));
  if (isHardwareAddress(address)) [[unlikely]] {
    if constexpr (sizeof(T) == 1) mmioWrite8(address, bits);
    else mmioWrite16(address, bits);
    return;
  }
  memWrite<U>(address, bits);
}

template <class T>
inline float loadInteger(uint32_t address, float scale) {
  using U = std::make_unsigned_t<T>;
  U bits;
  if (isHardwareAddress(address)) [[unlikely]] {
    if constexpr (sizeof(T) == 1) bits = mmioRead8(address);
    else bits = mmioRead16(address);
  } else {
    bits = memRead<U>(address);
  }
  return float(T(bits)) * scale;  // the integer converts exactly
}

template <class T>
inline void storeIntegers(uint32_t address, float first, float second, int32_t w, float scale) {
  storeInteger<T>(address, first, scale);
  if (w) return;
  storeInteger<T>(address + uint32_t(sizeof(T)), second, scale);
}

template <class T>
inline void loadIntegers(uint32_t address, int32_t w, float scale, float& first, float& second) {
  first = loadInteger<T>(address, scale);
  second = w ? 1.0f : loadInteger<T>(address + uint32_t(sizeof(T)), scale);
}

}  // namespace psq_detail

// psq_st: ps0 (and, unless w, ps1) of register fr, each rounded to single,
// as GQR[gqr]'s store type at address (and the next element).
inline void psqStore(GuestCpuContext& ctx, int32_t fr, uint32_t address, int32_t w, uint32_t gqr) {
  const uint32_t g = ctx.gqr[gqr];
  const float first = static_cast<float>(ctx.ps0[fr]);
  const float second = static_cast<float>(ctx.ps1[fr]);
  const float scale = kPsqStoreScale[g >> 8 & 0x3F];
  switch (g & 7) {
    case 4: psq_detail::storeIntegers<uint8_t>(address, first, second, w, scale); return;
    case 5: psq_detail::storeIntegers<uint16_t>(address, first, second, w, scale); return;
    case 6: psq_detail::storeIntegers<int8_t>(address, first, second, w, scale); return;
    case 7: psq_detail::storeIntegers<int16_t>(address, first, second, w, scale); return;
    default:  // 0-3: singles, unscaled
      psq_detail::storeFloat(address, first);
      if (w) return;
      psq_detail::storeFloat(address + 4, second);
      return;
  }
}

// psq_l: one or two elements of GQR[gqr]'s load type into ps0 and ps1 of
// register fr; with w only the first is read and ps1 becomes 1.0.
inline void psqLoad(GuestCpuContext& ctx, int32_t fr, uint32_t address, int32_t w, uint32_t gqr) {
  const uint32_t g = ctx.gqr[gqr];
  const float scale = kPsqLoadScale[g >> 24 & 0x3F];
  float first;
  float second;
  switch (g >> 16 & 7) {
    case 4: psq_detail::loadIntegers<uint8_t>(address, w, scale, first, second); break;
    case 5: psq_detail::loadIntegers<uint16_t>(address, w, scale, first, second); break;
    case 6: psq_detail::loadIntegers<int8_t>(address, w, scale, first, second); break;
    case 7: psq_detail::loadIntegers<int16_t>(address, w, scale, first, second); break;
    default:  // 0-3: singles, unscaled
      first = psq_detail::loadFloat(address);
      second = w ? 1.0f : psq_detail::loadFloat(address + 4);
      break;
  }
  ctx.ps0[fr] = first;
  ctx.ps1[fr] = second;
}

// The reduced forms: GQR0 with w as an argument, and GQR0 moving both
// elements.
inline void psqStoreGqr0(GuestCpuContext& ctx, int32_t fr, uint32_t address, int32_t w) {
  psqStore(ctx, fr, address, w, 0);
}
inline void psqStoreGqr0Pair(GuestCpuContext& ctx, int32_t fr, uint32_t address) {
  psqStore(ctx, fr, address, 0, 0);
}
inline void psqLoadGqr0(GuestCpuContext& ctx, int32_t fr, uint32_t address, int32_t w) {
  psqLoad(ctx, fr, address, w, 0);
}
inline void psqLoadGqr0Pair(GuestCpuContext& ctx, int32_t fr, uint32_t address) {
  psqLoad(ctx, fr, address, 0, 0);
}

// lfd's read: the big-endian 64-bit value at address; in the hardware range
// two 32-bit register reads, the high word at address first.
inline uint64_t loadDouble(uint32_t address) {
  if (isHardwareAddress(address)) [[unlikely]] {
    const uint64_t high = mmioRead32(address);
    const uint64_t low = mmioRead32(address + 4);
    return high << 32 | low;
  }
  return memRead<uint64_t>(address);
}
