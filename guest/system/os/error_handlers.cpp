// Error handlers per error kind, the report of a saved context, and the
// kernel's panic.
//
// The runtime's hook answers every call of the panic routine and ends the
// program; its own body below is kept for the hook's table.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kErrorHandlerTable = 0x803C2FD0;
constexpr uint32_t kErrorKinds = 17;
constexpr uint32_t kFloatingPointError = 16;
constexpr uint32_t kFpscrEnableBits = 0x80455230;

constexpr uint32_t kMsrFp = 0x2000;
constexpr uint32_t kMsrPreciseFloatingPoint = 0x0900;  // FE0 | FE1
constexpr uint32_t kFpscrKept = 0x6005F8FF;
constexpr uint32_t kFpscrEnableMask = 0xF8;
constexpr uint32_t kFreshFpscr = 4;

constexpr uint32_t kDumpTexts = 0x8034C048;   // the executable's formats
constexpr uint32_t kPanicTexts = 0x8034C228;
constexpr uint32_t kTraceDepth = 16;
constexpr uint32_t kGetStackPointer = 0x800ee80c;

template <class... Args>
void report(GuestCpuContext& ctx, uint32_t site, uint32_t format, Args... args) {
  ctx.cr[4 * 1 + 2] = 0;  // no floating-point arguments
  guestCall(ctx, kReportMessage, site, format, args...);
}

// True when a frame's two words lie in one of the views of main or second
// memory.
bool frameInMemory(uint32_t frame) {
  const uint32_t view = frame & 0xE0000000;
  return (view == 0x00000000 || view == 0x80000000 || view == 0xC0000000) && guestRangeMapped(frame, 8);
}

// Up to 16 frames from a stack pointer, each line with the frame, its back
// chain and its saved return address. A chain that leaves guest memory ends
// the trace.
void reportStackTrace(GuestCpuContext& ctx, uint32_t sp, uint32_t format, uint32_t site) {
  uint32_t frame = sp;
  for (uint32_t i = 0; i < kTraceDepth && frame != 0 && frame != 0xFFFFFFFF && frameInMemory(frame); ++i) {
    report(ctx, site, format, frame, read32(frame), read32(frame + 4));
    frame = read32(frame);
  }
}

// Two registers per line, each converted to an unsigned integer.
void reportFloatPairs(GuestCpuContext& ctx, uint32_t context, uint32_t (*slot)(uint32_t), uint32_t format,
                      uint32_t site) {
  for (uint32_t i = 0; i < 32; i += 2) {
    const uint32_t first = guestCall(ctx, kDoubleToUint32, site, readF64(context + slot(i)));
    const uint32_t second = guestCall(ctx, kDoubleToUint32, site, readF64(context + slot(i + 1)));
    report(ctx, site + 8, format, i, first, i + 1, second);
  }
}

}  // namespace

// (kind, handler) -> the previous handler. For floating-point errors the
// threads' precise floating-point exceptions follow the handler: on while one
// is installed, off when it is removed. A kind outside the table changes
// nothing and returns 0.
GUEST_FUNCTION(0x800eedac, setErrorHandler) {
  const uint32_t kind = ctx.r[3] & 0xFFFF;
  const uint32_t handler = ctx.r[4];
  if (kind >= kErrorKinds) {
    ctx.r[3] = 0;
    return;
  }
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800eedcc);
  const uint32_t entry = kErrorHandlerTable + 4 * kind;
  const uint32_t previous = read32(entry);
  write32(entry, handler);
  if (kind == kFloatingPointError) {
    uint32_t msr = ctx.msr;
    writeMsr(ctx, msr | kMsrFp, 0x800eee00);
    const uint32_t enableBits = read32(kFpscrEnableBits) & kFpscrEnableMask;
    uint32_t fpscr = ctx.fpscr;
    for (uint32_t thread = memRead32(kActiveThreadHead); thread != 0; thread = KernelThread::activeNext.get(thread)) {
      if (handler != 0) {
        SavedContext::srr1.set(thread, SavedContext::srr1.get(thread) | kMsrPreciseFloatingPoint);
        const uint16_t state = SavedContext::state.get(thread);
        if ((state & SavedContext::kFpuSaved) == 0) {
          SavedContext::state.set(thread, state | SavedContext::kFpuSaved);
          for (uint32_t i = 0; i < 32; ++i) {
            write64(thread + SavedContext::fpr(i), ~0ull);
            write64(thread + SavedContext::psf(i), ~0ull);
          }
          SavedContext::fpscr.set(thread, kFreshFpscr);
        }
        SavedContext::fpscr.set(thread, (SavedContext::fpscr.get(thread) | enableBits) & kFpscrKept);
      } else {
        SavedContext::srr1.set(thread, SavedContext::srr1.get(thread) & ~kMsrPreciseFloatingPoint);
        SavedContext::fpscr.set(thread, SavedContext::fpscr.get(thread) & kFpscrKept & ~kFpscrEnableMask);
      }
    }
    if (handler != 0) {
      msr |= kMsrPreciseFloatingPoint;
      fpscr |= enableBits;
    } else {
      msr &= ~kMsrPreciseFloatingPoint;
      fpscr &= ~kFpscrEnableMask;
    }
    writeFpscrFields(ctx, 0xFF, fpscr & kFpscrKept);
    writeMsr(ctx, msr, 0x800eef1c);
  }
  guestCall(ctx, restoreInterrupts, 0x800eef2c, enabled);
  ctx.r[3] = previous;
  frame.leave(ctx);
}

// (context): its registers, and its floating-point registers when it holds
// them, then the stack trace from its stack pointer.
GUEST_FUNCTION(0x800ee954, dumpContext) {
  const uint32_t context = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, SavedContext::kSize);
  const uint32_t temporary = frame.local(0);
  report(ctx, 0x800ee97c, kDumpTexts + 0, context);
  for (uint32_t i = 0; i < 16; ++i) {
    const uint32_t low = read32(context + SavedContext::gpr(i));
    const uint32_t high = read32(context + SavedContext::gpr(i + 16));
    report(ctx, 0x800ee9c0, kDumpTexts + 72, i, low, low, i + 16, high, high);
  }
  report(ctx, 0x800ee9e4, kDumpTexts + 120, SavedContext::lr.get(context), SavedContext::cr.get(context));
  report(ctx, 0x800ee9fc, kDumpTexts + 168, SavedContext::srr0.get(context), SavedContext::srr1.get(context));
  report(ctx, 0x800eea0c, kDumpTexts + 216);
  for (uint32_t i = 0; i < 4; ++i)
    report(ctx, 0x800eea40, kDumpTexts + 236, i, read32(context + SavedContext::gqr(i)), i + 4,
           read32(context + SavedContext::gqr(i + 4)));

  if ((SavedContext::state.get(context) & SavedContext::kFpuSaved) != 0) {
    // The printing may use the floating-point unit: it runs on a context of
    // its own, so the dumped one keeps its registers.
    const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800eea68);
    const uint32_t current = memRead32(kCurrentContext);
    guestCall(ctx, clearContext, 0x800eea7c, temporary);
    guestCall(ctx, kHookedSetCurrentContext, 0x800eea84, temporary);
    report(ctx, 0x800eea94, kDumpTexts + 272);
    reportFloatPairs(ctx, context, SavedContext::fpr, kDumpTexts + 292, 0x800eeae0);
    report(ctx, 0x800eeb08, kDumpTexts + 320);
    reportFloatPairs(ctx, context, SavedContext::psf, kDumpTexts + 340, 0x800eeb50);
    guestCall(ctx, clearContext, 0x800eeb74, temporary);
    guestCall(ctx, kHookedSetCurrentContext, 0x800eeb7c, current);
    guestCall(ctx, restoreInterrupts, 0x800eeb84, enabled);
  }

  report(ctx, 0x800eeb94, kDumpTexts + 372);
  reportStackTrace(ctx, read32(context + SavedContext::gpr(1)), kDumpTexts + 412, 0x800eebc0);
  frame.leave(ctx);
}

// (file name, line, format, arguments...): does not return. Interrupts stay
// off; the place and the stack trace are reported and the processor halts.
// The message itself goes to the runtime library's console stream, whose
// formatted print has no known address here; the runtime's hook, which
// answers every call, prints it with the place.
GUEST_REPLACED_BODY(0x800eec80, OSPanic) {
  const uint32_t file = ctx.r[3];
  const uint32_t line = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, disableInterrupts, 0x800eece8);
  report(ctx, 0x800eed18, kPanicTexts + 0, file, line);
  report(ctx, 0x800eed28, kPanicTexts + 24);
  const uint32_t sp = guestCall(ctx, kGetStackPointer, 0x800eed30);
  reportStackTrace(ctx, sp, kPanicTexts + 64, 0x800eed68);
  guestCall(ctx, kHalt, 0x800eed94);
  frame.leave(ctx);
}
