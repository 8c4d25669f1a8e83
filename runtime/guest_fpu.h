// Floating point as the guest does it: single operations rounded to single
// once, conversions to integer with the guest's saturation and no C++
// undefined behaviour, and compares into the CR bytes and FPSCR.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "runtime/cpu_context.h"

// frsp: a double rounded to single (to nearest) and widened again.
inline double roundToSingle(double x) { return static_cast<double>(static_cast<float>(x)); }

// fctiwz: toward zero; NaN and values below -2^31 give INT32_MIN, values of
// 2^31 or more give INT32_MAX.
inline int32_t truncateToInt32(double x) {
  if (!(x > -2147483649.0)) return INT32_MIN;  // also NaN
  if (x >= 2147483648.0) return INT32_MAX;
  return static_cast<int32_t>(x);
}

// fctiw under the default rounding mode (to nearest, ties to even).
inline int32_t roundToInt32(double x) {
  if (std::isnan(x)) return INT32_MIN;
  return truncateToInt32(std::nearbyint(x));
}

// The single nearest to a*c + b, rounded once (fmadds); likewise the
// subtracting and negated forms. Exact for single operands: the product is
// exact in double, the sum's rounding error is recovered exactly and folded
// in as a sticky bit (round to odd) before the one rounding to single.
inline float fusedMultiplyAddSingle(float a, float c, float b) {
  double p = double(a) * double(c);  // exact
  double s = p + double(b);
  double bb = s - p;
  double err = (p - (s - bb)) + (double(b) - bb);  // s + err == p + b exactly
  if (err != 0 && std::isfinite(s)) {
    uint64_t bits = std::bit_cast<uint64_t>(s);
    // Truncate toward zero, then force the last bit to 1 (round to odd).
    if ((err < 0) != (s < 0)) bits -= 1;
    bits |= 1;
    s = std::bit_cast<double>(bits);
  }
  return static_cast<float>(s);
}
inline float fusedMultiplySubSingle(float a, float c, float b) { return fusedMultiplyAddSingle(a, c, -b); }
inline float negatedMultiplyAddSingle(float a, float c, float b) { return -fusedMultiplyAddSingle(a, c, b); }
inline float negatedMultiplySubSingle(float a, float c, float b) { return -fusedMultiplyAddSingle(a, c, -b); }

// Compares into CR field `field` (LT, GT, EQ, SO = XER.SO).
inline void compareSigned(GuestCpuContext& ctx, int field, int32_t a, int32_t b) {
  uint8_t* f = &ctx.cr[field * 4];
  f[0] = a < b;
  f[1] = a > b;
  f[2] = a == b;
  f[3] = uint8_t(ctx.xerSo);
}

inline void compareUnsigned(GuestCpuContext& ctx, int field, uint32_t a, uint32_t b) {
  uint8_t* f = &ctx.cr[field * 4];
  f[0] = a < b;
  f[1] = a > b;
  f[2] = a == b;
  f[3] = uint8_t(ctx.xerSo);
}

// fcmpu / fcmpo: CR field (LT, GT, EQ, unordered) and FPSCR bits 15-12.
inline void compareFloat(GuestCpuContext& ctx, int field, double a, double b) {
  uint8_t* f = &ctx.cr[field * 4];
  f[0] = a < b;
  f[1] = a > b;
  f[2] = a == b;
  f[3] = std::isunordered(a, b);
  uint32_t fpcc = uint32_t(f[0]) << 15 | uint32_t(f[1]) << 14 | uint32_t(f[2]) << 13 | uint32_t(f[3]) << 12;
  ctx.fpscr = (ctx.fpscr & ~0xF000u) | fpcc;
}
