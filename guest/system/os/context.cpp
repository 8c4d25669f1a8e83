// Saved contexts: making one current, preparing one for a new thread,
// clearing it, saving and restoring the floating-point state, the lazy
// hand-over of the floating-point unit, and calls on another stack.
//
// The runtime's hooks answer setCurrentContext and initContext and run the
// bodies below afterwards; OSSaveContext and loadContext are the runtime's
// entirely (the scheduler's one save call is a save point).
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kMsrFp = 0x2000;
constexpr uint32_t kMsrRi = 0x0002;
constexpr uint32_t kNewThreadMsr = 0x9032;  // EE, ME, IR, DR, RI
constexpr uint32_t kHid2PairedSingles = 0x20000000;
constexpr uint32_t kFpscrImageHigh = 0xFFF80000;  // upper half of the FPSCR move
constexpr uint32_t kExceptionFpuUnavailable = 7;

bool pairedSinglesOn(GuestCpuContext& ctx) { return (readSpr(ctx, kSprHid2) & kHid2PairedSingles) != 0; }

}  // namespace

// (ignored, ignored, context): the floating-point state into the context.
GUEST_FUNCTION(0x800ee51c, saveFpuState) {
  const uint32_t context = ctx.r[5];
  SavedContext::state.set(context, SavedContext::state.get(context) | SavedContext::kFpuSaved);
  for (uint32_t i = 0; i < 32; ++i) writeF64(context + SavedContext::fpr(i), ctx.ps0[i]);
  SavedContext::fpscrHigh.set(context, kFpscrImageHigh);
  SavedContext::fpscr.set(context, ctx.fpscr);
  if (pairedSinglesOn(ctx)) {
    for (uint32_t i = 0; i < 32; ++i) {
      writeF32(context + SavedContext::psf(i), static_cast<float>(ctx.ps0[i]));
      writeF32(context + SavedContext::psf(i) + 4, static_cast<float>(ctx.ps1[i]));
    }
  }
}

// (ignored, context): the floating-point state from the context, when it
// holds one.
GUEST_FUNCTION(0x800ee3f8, restoreFpuState) {
  const uint32_t context = ctx.r[4];
  if ((SavedContext::state.get(context) & SavedContext::kFpuSaved) == 0) return;
  writeFpscrFields(ctx, 0xFF, SavedContext::fpscr.get(context));
  if (pairedSinglesOn(ctx)) {
    for (uint32_t i = 0; i < 32; ++i) {
      ctx.ps0[i] = readF32(context + SavedContext::psf(i));
      ctx.ps1[i] = readF32(context + SavedContext::psf(i) + 4);
    }
  }
  for (uint32_t i = 0; i < 32; ++i) ctx.ps0[i] = readF64(context + SavedContext::fpr(i));
}

// (context): saveFpuState with the context as its third argument.
GUEST_FUNCTION(0x800ee644, saveFpuContext) {
  ctx.r[5] = ctx.r[3];
  saveFpuState(ctx);
}

// (context): the context becomes current. One that does not own the FPU
// resumes with FP off.
GUEST_REPLACED_BODY(0x800ee64c, setCurrentContext) {
  const uint32_t context = ctx.r[3];
  memWrite32(kCurrentContext, context);
  memWrite32(kCurrentContextPhysical, context & 0x3FFFFFFF);
  const uint32_t srr1 = SavedContext::srr1.get(context);
  if (context == memRead32(kFpuOwnerContext)) {
    SavedContext::srr1.set(context, srr1 | kMsrFp);
    writeMsr(ctx, ctx.msr | kMsrRi, 0x800ee67c);
  } else {
    SavedContext::srr1.set(context, srr1 & ~kMsrFp);
    writeMsr(ctx, (ctx.msr & ~(kMsrFp | kMsrRi)) | kMsrRi, 0x800ee6a0);
  }
}

GUEST_FUNCTION(0x800ee6a8, getCurrentContext) { ctx.r[3] = memRead32(kCurrentContext); }

GUEST_FUNCTION(0x800ee80c, getStackPointer) { ctx.r[3] = ctx.r[1]; }

// (function, stack top) -> the function's result. The function runs with
// its frame 8 bytes below the stack top and receives its own address and
// the new stack pointer as arguments.
GUEST_FUNCTION(0x800ee814, callOnStack) {
  const uint32_t function = ctx.r[3];
  const uint32_t frame = ctx.r[4] - 8;
  memWrite32(ctx.r[1] + 4, ctx.lr);
  memWrite32(frame, ctx.r[1]);
  ctx.r[1] = frame;
  ctx.r[4] = frame;
  ctx.lr = 0x800ee834;
  callGuest(ctx, function);
  ctx.r[1] = memRead32(frame);
  ctx.lr = memRead32(ctx.r[1] + 4);
}

// (a1, a2, a3, a4, function, stack top) -> function(a1, a2, a3, a4) run on
// the other stack.
GUEST_FUNCTION(0x800ee844, callWithStack) {
  const uint32_t function = ctx.r[7];
  const uint32_t frame = ctx.r[8] - 8;
  memWrite32(ctx.r[1] + 4, ctx.lr);
  memWrite32(frame, ctx.r[1]);
  ctx.r[1] = frame;
  ctx.lr = 0x800ee864;
  callGuest(ctx, function);
  ctx.r[1] = memRead32(frame);
  ctx.lr = memRead32(ctx.r[1] + 4);
}

// (context): both 16-bit words cleared; the context no longer owns the FPU.
GUEST_FUNCTION(0x800ee874, clearContext) {
  const uint32_t context = ctx.r[3];
  SavedContext::mode.set(context, 0);
  SavedContext::state.set(context, 0);
  if (memRead32(kFpuOwnerContext) == context) memWrite32(kFpuOwnerContext, 0);
}

// (context, entry, stack top): a context that starts at entry on that stack.
// r0, LR, CTR and the floating-point fields are left as they are.
GUEST_REPLACED_BODY(0x800ee898, initContext) {
  const uint32_t context = ctx.r[3];
  SavedContext::srr0.set(context, ctx.r[4]);
  write32(context + SavedContext::gpr(1), ctx.r[5]);
  SavedContext::srr1.set(context, kNewThreadMsr);
  SavedContext::cr.set(context, 0);
  SavedContext::xer.set(context, 0);
  write32(context + SavedContext::gpr(2), ctx.r[2]);
  write32(context + SavedContext::gpr(13), ctx.r[13]);
  for (uint32_t n = 3; n <= 12; ++n) write32(context + SavedContext::gpr(n), 0);
  for (uint32_t n = 14; n <= 31; ++n) write32(context + SavedContext::gpr(n), 0);
  for (uint32_t n = 0; n < 8; ++n) write32(context + SavedContext::gqr(n), 0);
  clearContext(ctx);  // a tail call: r3 is still the context
}

// (kind, context): hands the FPU to the context and resumes it. Installed
// for kind 7, which this processor model never raises.
GUEST_FUNCTION(0x800eebb4, fpuUnavailableHandler) {
  const uint32_t context = ctx.r[4];
  writeMsr(ctx, ctx.msr | kMsrFp, 0x800eebbc);
  ctx.srr1 = SavedContext::srr1.get(context) | kMsrFp;
  const uint32_t previous = memRead32(kFpuOwnerContext);
  memWrite32(kFpuOwnerContext, context);
  if (previous != context) {
    if (previous != 0) {
      ctx.r[5] = previous;
      saveFpuState(ctx);
    }
    ctx.r[4] = context;
    restoreFpuState(ctx);
  }
  unpackCr(ctx, SavedContext::cr.get(context));
  ctx.lr = SavedContext::lr.get(context);
  ctx.ctr = SavedContext::ctr.get(context);
  unpackXer(ctx, SavedContext::xer.get(context));
  ctx.srr0 = SavedContext::srr0.get(context);
  SavedContext::state.set(context, SavedContext::state.get(context) & ~SavedContext::kExceptionSaved);
  ctx.r[5] = read32(context + SavedContext::gpr(5));
  ctx.r[3] = read32(context + SavedContext::gpr(3));
  ctx.r[4] = read32(context + SavedContext::gpr(4));
  emulateRfi(ctx);  // back into the interrupted instruction: not a return to a caller
}

// (): kind 7 goes to fpuUnavailableHandler; no context owns the FPU.
GUEST_FUNCTION(0x800eec38, initFpuSwitching) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, setExceptionHandler, 0x800eec50, kExceptionFpuUnavailable, 0x800eebb4);
  memWrite32(kFpuOwnerContext, 0);
  frame.leave(ctx);
}
