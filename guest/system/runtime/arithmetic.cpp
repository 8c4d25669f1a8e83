// Arithmetic helpers of the runtime library: 64-bit division, the
// double-to-unsigned conversion, the integer absolute value and the register
// save and restore sequences that function prologues and epilogues call.
#include "runtime/guest.h"

namespace {

// Constants of the conversion, in the executable's read-only data.
constexpr uint32_t kConversionFloor = 0x8032a298;    // below it: 0
constexpr uint32_t kConversionCeiling = 0x8032a2a0;  // at or above it, or NaN: 0xFFFFFFFF
constexpr uint32_t kConversionHalf = 0x8032a2a8;     // from it on: reduced by it, bit 31 set again

uint64_t magnitude(uint64_t v) { return int64_t(v) < 0 ? 0 - v : v; }

// A save sequence entry for rFirst stores rFirst..r31 in the words just below
// the address in r11 (r31 in the highest); the restore entry reloads them.
void saveRegisters(GuestCpuContext& ctx, int first) {
  for (int n = first; n <= 31; ++n) memWrite32(ctx.r[11] - 4 * uint32_t(32 - n), ctx.r[n]);
}

void restoreRegisters(GuestCpuContext& ctx, int first) {
  for (int n = first; n <= 31; ++n) ctx.r[n] = memRead32(ctx.r[11] - 4 * uint32_t(32 - n));
}

}  // namespace

// divideInt64(r3:r4 dividend, r5:r6 divisor): the signed quotient, truncated
// toward zero, in r3:r4 (high words first). The magnitudes are divided and
// the quotient negated when the signs differ, so the lowest value divided by
// -1 gives itself; a divisor of 0 gives 0.
GUEST_FUNCTION(0x800b23f0, divideInt64) {
  const uint64_t dividend = uint64_t(ctx.r[3]) << 32 | ctx.r[4];
  const uint64_t divisor = uint64_t(ctx.r[5]) << 32 | ctx.r[6];
  uint64_t quotient = 0;
  if (divisor != 0) {
    quotient = magnitude(dividend) / magnitude(divisor);
    if ((int64_t(dividend ^ divisor)) < 0) quotient = 0 - quotient;
  }
  ctx.r[3] = uint32_t(quotient >> 32);
  ctx.r[4] = uint32_t(quotient);
}

// doubleToUint32(f1): the double truncated toward zero to an unsigned 32-bit
// integer in r3. The bounds come from the executable's constants: below the
// floor 0, at or above the ceiling (or NaN) 0xFFFFFFFF, from the half on the
// half is taken off before the signed truncation and bit 31 put back.
GUEST_FUNCTION(0x800b2178, doubleToUint32) {
  const double value = ctx.ps0[1];
  if (value < readF64(kConversionFloor)) {
    ctx.r[3] = 0;
  } else if (!(value < readF64(kConversionCeiling))) {
    ctx.r[3] = 0xFFFFFFFFu;
  } else {
    const double half = readF64(kConversionHalf);
    if (value >= half) ctx.r[3] = uint32_t(truncateToInt32(value - half)) + 0x80000000u;
    else ctx.r[3] = uint32_t(truncateToInt32(value));
  }
}

// absInt(r3): the absolute value; the lowest value stays itself.
GUEST_FUNCTION(0x800b4904, absInt) {
  const uint32_t v = ctx.r[3];
  ctx.r[3] = int32_t(v) < 0 ? 0u - v : v;
}

// The save sequence: one entry per first register, 4 bytes apart.
GUEST_FUNCTION(0x800b226c, saveRegisters14to31) { saveRegisters(ctx, 14); }
GUEST_FUNCTION(0x800b2270, saveRegisters15to31) { saveRegisters(ctx, 15); }
GUEST_FUNCTION(0x800b2274, saveRegisters16to31) { saveRegisters(ctx, 16); }
GUEST_FUNCTION(0x800b2278, saveRegisters17to31) { saveRegisters(ctx, 17); }
GUEST_FUNCTION(0x800b227c, saveRegisters18to31) { saveRegisters(ctx, 18); }
GUEST_FUNCTION(0x800b2280, saveRegisters19to31) { saveRegisters(ctx, 19); }
GUEST_FUNCTION(0x800b2284, saveRegisters20to31) { saveRegisters(ctx, 20); }
GUEST_FUNCTION(0x800b2288, saveRegisters21to31) { saveRegisters(ctx, 21); }
GUEST_FUNCTION(0x800b228c, saveRegisters22to31) { saveRegisters(ctx, 22); }
GUEST_FUNCTION(0x800b2290, saveRegisters23to31) { saveRegisters(ctx, 23); }
GUEST_FUNCTION(0x800b2294, saveRegisters24to31) { saveRegisters(ctx, 24); }
GUEST_FUNCTION(0x800b2298, saveRegisters25to31) { saveRegisters(ctx, 25); }
GUEST_FUNCTION(0x800b229c, saveRegisters26to31) { saveRegisters(ctx, 26); }
GUEST_FUNCTION(0x800b22a0, saveRegisters27to31) { saveRegisters(ctx, 27); }
GUEST_FUNCTION(0x800b22a4, saveRegisters28to31) { saveRegisters(ctx, 28); }
GUEST_FUNCTION(0x800b22a8, saveRegisters29to31) { saveRegisters(ctx, 29); }
GUEST_FUNCTION(0x800b22ac, saveRegisters30to31) { saveRegisters(ctx, 30); }
GUEST_FUNCTION(0x800b22b0, saveRegisters31to31) { saveRegisters(ctx, 31); }

// The restore sequence, likewise.
GUEST_FUNCTION(0x800b22b8, restoreRegisters14to31) { restoreRegisters(ctx, 14); }
GUEST_FUNCTION(0x800b22bc, restoreRegisters15to31) { restoreRegisters(ctx, 15); }
GUEST_FUNCTION(0x800b22c0, restoreRegisters16to31) { restoreRegisters(ctx, 16); }
GUEST_FUNCTION(0x800b22c4, restoreRegisters17to31) { restoreRegisters(ctx, 17); }
GUEST_FUNCTION(0x800b22c8, restoreRegisters18to31) { restoreRegisters(ctx, 18); }
GUEST_FUNCTION(0x800b22cc, restoreRegisters19to31) { restoreRegisters(ctx, 19); }
GUEST_FUNCTION(0x800b22d0, restoreRegisters20to31) { restoreRegisters(ctx, 20); }
GUEST_FUNCTION(0x800b22d4, restoreRegisters21to31) { restoreRegisters(ctx, 21); }
GUEST_FUNCTION(0x800b22d8, restoreRegisters22to31) { restoreRegisters(ctx, 22); }
GUEST_FUNCTION(0x800b22dc, restoreRegisters23to31) { restoreRegisters(ctx, 23); }
GUEST_FUNCTION(0x800b22e0, restoreRegisters24to31) { restoreRegisters(ctx, 24); }
GUEST_FUNCTION(0x800b22e4, restoreRegisters25to31) { restoreRegisters(ctx, 25); }
GUEST_FUNCTION(0x800b22e8, restoreRegisters26to31) { restoreRegisters(ctx, 26); }
GUEST_FUNCTION(0x800b22ec, restoreRegisters27to31) { restoreRegisters(ctx, 27); }
GUEST_FUNCTION(0x800b22f0, restoreRegisters28to31) { restoreRegisters(ctx, 28); }
GUEST_FUNCTION(0x800b22f4, restoreRegisters29to31) { restoreRegisters(ctx, 29); }
GUEST_FUNCTION(0x800b22f8, restoreRegisters30to31) { restoreRegisters(ctx, 30); }
GUEST_FUNCTION(0x800b22fc, restoreRegisters31to31) { restoreRegisters(ctx, 31); }
