// Run-time support of the game's classes: construction and destruction of
// arrays of objects, and the double to unsigned conversion.
#include "guest/system/mem/callees.h"
#include "runtime/guest.h"

// constructArray(first, constructor, destructor, elementSize, count): the
// constructor on each element in order.
GUEST_FUNCTION(0x800b1f30, constructArray) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t first = ctx.r[3];
  const uint32_t constructor = ctx.r[4];
  const uint32_t elementSize = ctx.r[6];
  const uint32_t count = ctx.r[7];
  if (constructor != 0) {
    for (uint32_t i = 0; i < count; ++i) {
      guestCall(ctx, constructor, 0x800b1f30, first + i * elementSize);
      pollPoint(ctx, 0x800b1f30);
    }
  }
  frame.leave(ctx);
}

// destroyArray(first, destructor, elementSize, count): the destructor with
// flag -1 on each element, last first.
GUEST_FUNCTION(0x800b2028, destroyArray) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t first = ctx.r[3];
  const uint32_t destructor = ctx.r[4];
  const uint32_t elementSize = ctx.r[5];
  const uint32_t count = ctx.r[6];
  if (destructor != 0) {
    for (uint32_t i = count; i > 0; --i) {
      guestCall(ctx, destructor, 0x800b2028, first + (i - 1) * elementSize, -1);
      pollPoint(ctx, 0x800b2028);
    }
  }
  frame.leave(ctx);
}

// doubleToUint32(f1) -> r3, truncated toward zero; values from 2^31 up go
// through a subtraction of 2^31.
GUEST_FUNCTION(0x800b2178, doubleToUint32) {
  const double value = ctx.ps0[1];
  constexpr double kHigh = 2147483648.0;
  if (value >= kHigh) {
    ctx.r[3] = uint32_t(truncateToInt32(value - kHigh)) | 0x80000000u;
  } else {
    ctx.r[3] = uint32_t(truncateToInt32(value));
  }
}
