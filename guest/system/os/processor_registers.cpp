// The kernel's one-instruction accessors of the special registers, machine
// state and FPSCR, its memory barrier and halt loop, and a small start-up
// routine that clears three reserved low-memory words.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kSprDec = 22;
constexpr uint32_t kSprWpar = 921;
constexpr uint32_t kSprMmcr0 = 952;
constexpr uint32_t kSprPmc1 = 953;
constexpr uint32_t kSprPmc2 = 954;
constexpr uint32_t kSprMmcr1 = 956;
constexpr uint32_t kSprPmc3 = 957;
constexpr uint32_t kSprPmc4 = 958;
constexpr uint32_t kSprHid0 = 1008;
constexpr uint32_t kSprHid4 = 1011;
constexpr uint32_t kSprL2cr = 1017;

constexpr uint32_t kHid4Required = 0x80000000;
constexpr uint32_t kHid4ReportFormat = 0x8035F440;  // the executable's text
constexpr uint32_t kFpscrNonIeee = 0x00000004;

}  // namespace

GUEST_FUNCTION(0x8010a450, getMachineState) { ctx.r[3] = ctx.msr; }
GUEST_ALIAS(0x800c4014, getMachineState);
GUEST_FUNCTION(0x8010a458, setMachineState) { writeMsr(ctx, ctx.r[3], 0x8010a45c); }
GUEST_FUNCTION(0x8010a460, getHid0) { ctx.r[3] = readSpr(ctx, kSprHid0); }
GUEST_FUNCTION(0x8010a468, setHid0) { writeSpr(ctx, kSprHid0, ctx.r[3]); }
GUEST_FUNCTION(0x8010a470, getL2cr) { ctx.r[3] = readSpr(ctx, kSprL2cr); }
GUEST_FUNCTION(0x8010a478, setL2cr) { writeSpr(ctx, kSprL2cr, ctx.r[3]); }
GUEST_FUNCTION(0x8010a480, setDecrementer) { writeSpr(ctx, kSprDec, ctx.r[3]); }
GUEST_ALIAS(0x8010a488, emptyGuestFunction);  // memoryBarrier: sync

// Does not return: continues into haltLoop.
GUEST_FUNCTION(0x8010a490, halt) { haltLoop(ctx); }

// Does not return. Each pass is a poll point, so interrupts and device time
// keep running while the processor sits here.
GUEST_FUNCTION(0x8010a494, haltLoop) {
  for (;;) pollPoint(ctx, 0x8010a494);
}

GUEST_FUNCTION(0x8010a4a4, setMmcr0) { writeSpr(ctx, kSprMmcr0, ctx.r[3]); }
GUEST_FUNCTION(0x8010a4ac, setMmcr1) { writeSpr(ctx, kSprMmcr1, ctx.r[3]); }
GUEST_FUNCTION(0x8010a4b4, setPmc1) { writeSpr(ctx, kSprPmc1, ctx.r[3]); }
GUEST_FUNCTION(0x8010a4bc, setPmc2) { writeSpr(ctx, kSprPmc2, ctx.r[3]); }
GUEST_FUNCTION(0x8010a4c4, setPmc3) { writeSpr(ctx, kSprPmc3, ctx.r[3]); }
GUEST_FUNCTION(0x8010a4cc, setPmc4) { writeSpr(ctx, kSprPmc4, ctx.r[3]); }

// The floating-point register that carries the FPSCR image is saved and
// restored around the move, so only r3 changes.
GUEST_FUNCTION(0x8010a4d4, getFpscr) { ctx.r[3] = ctx.fpscr; }
GUEST_FUNCTION(0x8010a4f4, setFpscr) { writeFpscrFields(ctx, 0xFF, ctx.r[3]); }

GUEST_FUNCTION(0x8010a51c, getHid2) { ctx.r[3] = readSpr(ctx, kSprHid2); }
GUEST_FUNCTION(0x8010a524, setHid2) { writeSpr(ctx, kSprHid2, ctx.r[3]); }
GUEST_FUNCTION(0x8010a52c, getWpar) { ctx.r[3] = readSpr(ctx, kSprWpar); }
GUEST_FUNCTION(0x8010a538, setWpar) { writeSpr(ctx, kSprWpar, ctx.r[3]); }
GUEST_FUNCTION(0x8010a540, setHid0Bit0200) { writeSpr(ctx, kSprHid0, readSpr(ctx, kSprHid0) | 0x00000200); }
GUEST_FUNCTION(0x8010a568, setFpscrNonIeee) { ctx.fpscr |= kFpscrNonIeee; }

// (value): HID4 := value with bit 0x80000000 set; reports once when the
// caller left that bit clear.
GUEST_FUNCTION(0x8010a570, setHid4) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  uint32_t value = ctx.r[3];
  if ((value & kHid4Required) == 0) {
    guestCall(ctx, kReportMessage, 0x8010a590, kHid4ReportFormat);
    value |= kHid4Required;
  }
  writeSpr(ctx, kSprHid4, value);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800f1d1c, clearReservedLowWords) {
  static_cast<void>(ctx);  // no registers involved
  memWrite32(0x800030C8, 0);
  memWrite32(0x800030CC, 0);
  memWrite32(0x800030D0, 0);
}
