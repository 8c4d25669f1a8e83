// Interrupt enable and disable, and the interrupt-handler table.
//
// Clearing MSR.EE is the kernel's only lock. The enable routines return the
// previous enable state (0 or 1), which the caller later hands back to
// restoreInterrupts; a write that sets EE takes any pending interrupt before
// the routine returns.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

// () -> previous enable state; clears EE.
GUEST_FUNCTION(0x800f1598, disableInterrupts) {
  const uint32_t msr = ctx.msr;
  writeMsr(ctx, msr & ~kMsrEe, 0x800f15a4);
  ctx.r[3] = msr >> 15 & 1;
}

// (machine state) -> its EE bit: the common tail of the enable routines.
GUEST_FUNCTION(0x800f15a4, extractInterruptEnableBit) { ctx.r[3] = ctx.r[3] >> 15 & 1; }

// () -> previous enable state; sets EE.
GUEST_FUNCTION(0x800f15ac, osEnableInterrupts) {
  const uint32_t msr = ctx.msr;
  writeMsr(ctx, msr | kMsrEe, 0x800f15b8);
  ctx.r[3] = msr >> 15 & 1;
}

// (state) -> previous enable state; EE := state != 0.
GUEST_FUNCTION(0x800f15c0, restoreInterrupts) {
  const uint32_t state = ctx.r[3];
  const uint32_t msr = ctx.msr;
  writeMsr(ctx, state != 0 ? (msr | kMsrEe) : (msr & ~kMsrEe), 0x800f15dc);
  ctx.r[3] = msr >> 15 & 1;
}

// (interrupt number, handler) -> previous handler.
GUEST_FUNCTION(0x800f15e4, setInterruptHandler) {
  const uint32_t entry = memRead32(kInterruptHandlerTable) + 4 * ctx.r[3];
  const uint32_t handler = ctx.r[4];
  ctx.r[3] = read32(entry);
  write32(entry, handler);
}

// (interrupt number) -> handler.
GUEST_FUNCTION(0x800f15f8, getInterruptHandler) {
  ctx.r[3] = read32(memRead32(kInterruptHandlerTable) + 4 * ctx.r[3]);
}
