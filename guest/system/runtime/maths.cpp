// Double-precision maths of the runtime library: argument and result in f1
// (f2 the second argument), computed in double precision as the C library
// functions of the same names.
#include <cmath>

#include "runtime/guest.h"

// ceil
GUEST_FUNCTION(0x800c0c14, mathCeil) { ctx.ps0[1] = std::ceil(ctx.ps0[1]); }

// cos, radians
GUEST_FUNCTION(0x800c0d80, mathCos) { ctx.ps0[1] = std::cos(ctx.ps0[1]); }

// floor
GUEST_FUNCTION(0x800c0e54, floorDouble) { ctx.ps0[1] = std::floor(ctx.ps0[1]); }

// ldexp: f1 times 2 to the power r3 (signed)
GUEST_FUNCTION(0x800c1020, scaleByPowerOfTwo) { ctx.ps0[1] = std::ldexp(ctx.ps0[1], int32_t(ctx.r[3])); }

// modf: the integral part of f1 (toward zero) stored as a double at r3, the
// fraction returned in f1.
GUEST_FUNCTION(0x800c118c, splitIntegerFraction) {
  double integral = 0;
  const double fraction = std::modf(ctx.ps0[1], &integral);
  writeF64(ctx.r[3], integral);
  ctx.ps0[1] = fraction;
}

// sin, radians
GUEST_FUNCTION(0x800c1288, mathSin) { ctx.ps0[1] = std::sin(ctx.ps0[1]); }

// tan, radians
GUEST_FUNCTION(0x800c1360, mathTan) { ctx.ps0[1] = std::tan(ctx.ps0[1]); }

// acos
GUEST_FUNCTION(0x800c13d8, mathAcos) { ctx.ps0[1] = std::acos(ctx.ps0[1]); }

// asin
GUEST_FUNCTION(0x800c13dc, mathAsin) { ctx.ps0[1] = std::asin(ctx.ps0[1]); }

// atan2(y = f1, x = f2)
GUEST_FUNCTION(0x800c13e0, mathAtan2) { ctx.ps0[1] = std::atan2(ctx.ps0[1], ctx.ps0[2]); }

// fmod(f1, f2): the remainder with the sign of f1. The entry 0x800c13e4
// branches straight into the body.
GUEST_FUNCTION(0x800bdf90, mathFmod) { ctx.ps0[1] = std::fmod(ctx.ps0[1], ctx.ps0[2]); }
GUEST_ALIAS(0x800c13e4, mathFmod);

// pow(f1, f2)
GUEST_FUNCTION(0x800c13e8, powerDouble) { ctx.ps0[1] = std::pow(ctx.ps0[1], ctx.ps0[2]); }

// sqrt; a negative argument gives NaN.
GUEST_FUNCTION(0x800c1638, mathSqrt) { ctx.ps0[1] = std::sqrt(ctx.ps0[1]); }
