// The exception vectors and the exception-handler table.
//
// The runtime delivers exceptions itself and calls the table entries
// directly, so the stubs copied into low memory are never executed; they are
// still copied, as the rest of the system may look at them.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kExceptionKinds = 15;
constexpr uint32_t kTrampoline = 0x80000060;
constexpr uint32_t kTrampolineCode = 0x800ECB74;
constexpr uint32_t kTrampolineBytes = 36;
constexpr uint32_t kDebuggerHookInstruction = 0x800ECB98;
constexpr uint32_t kStubTemplate = 0x800ECBC0;
constexpr uint32_t kStubBytes = 152;
constexpr uint32_t kStubPatchSlot = 0x800ECC18;
constexpr uint32_t kStubKindWord = 0x800ECC28;
constexpr uint32_t kNoOperation = 0x60000000;
constexpr uint32_t kVectorOffsets = 0x8034BCA8;  // 15 words, the executable's data
constexpr uint32_t kDebuggerKindPointer = 0x804562C4;
constexpr uint32_t kDefaultExceptionHandler = 0x800ECC5C;
constexpr uint32_t kKernelTexts = 0x8034B990;
constexpr uint32_t kTextTrampoline = kKernelTexts + 852;
constexpr uint32_t kTextLeftToDebugger = kKernelTexts + 880;
constexpr uint32_t kTextHookedByDebugger = kKernelTexts + 928;
constexpr uint32_t kTextVectorsDone = kKernelTexts + 976;
constexpr uint32_t kSprDsisr = 18;
constexpr uint32_t kSprDar = 19;

void copyCode(GuestCpuContext& ctx, uint32_t destination, uint32_t source, uint32_t bytes, uint32_t site) {
  guestCall(ctx, kMemCopy, site, destination, source, bytes);
  guestCall(ctx, kFlushDataCacheRangeNoSync, site, destination, bytes);
  guestCall(ctx, kInvalidateInstructionCacheRange, site, destination, bytes);
}

}  // namespace

void kernel::saveExceptionRegisters(GuestCpuContext& ctx, uint32_t context) {
  for (uint32_t n = 0; n <= 2; ++n) write32(context + SavedContext::gpr(n), ctx.r[n]);
  for (uint32_t n = 6; n <= 31; ++n) write32(context + SavedContext::gpr(n), ctx.r[n]);
  for (uint32_t n = 1; n < 8; ++n) write32(context + SavedContext::gqr(n), ctx.gqr[n]);
}

// (): copies the trampoline (once) and the 15 stubs, and points every entry
// of the handler table at defaultExceptionHandler.
GUEST_FUNCTION(0x800ec8f4, installExceptionVectors) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  if (memRead32(kTrampoline) == 0) {
    guestCall(ctx, kDebugReport, 0x800ec928, kTextTrampoline);
    copyCode(ctx, kTrampoline, kTrampolineCode, kTrampolineBytes, 0x800ec93c);
  }
  const uint32_t kindWord = read32(kStubKindWord);
  for (uint32_t kind = 0; kind < kExceptionKinds; ++kind) {
    const uint32_t kindPointer = memRead32(kDebuggerKindPointer);
    if (kindPointer != 0 && read32(kindPointer) >= 2 &&
        guestCall(ctx, kIsExceptionClaimedByDebugger, 0x800ec9b0, kind) != 0) {
      guestCall(ctx, kDebugReport, 0x800ec9c4, kTextLeftToDebugger, kind);
      continue;
    }
    write32(kStubKindWord, kindWord | kind);
    if (guestCall(ctx, kIsExceptionClaimedByDebugger, 0x800ec9e0, kind) != 0) {
      guestCall(ctx, kDebugReport, 0x800ec9f4, kTextHookedByDebugger, kind);
      guestCall(ctx, kMemCopy, 0x800eca04, kStubPatchSlot, kDebuggerHookInstruction, 4);
    } else {
      write32(kStubPatchSlot, kNoOperation);
    }
    const uint32_t vector = 0x80000000 + read32(kVectorOffsets + 4 * kind);
    copyCode(ctx, vector, kStubTemplate, kStubBytes, 0x800eca40);
  }
  memWrite32(kExceptionTablePointer, kExceptionHandlerTable);
  for (uint32_t kind = 0; kind < kExceptionKinds; ++kind)
    memWrite32(kExceptionHandlerTable + 4 * kind, kDefaultExceptionHandler);
  write32(kStubKindWord, kindWord);
  guestCall(ctx, kDebugReport, 0x800ecb54, kTextVectorsDone);
  frame.leave(ctx);
}

// (kind, handler) -> previous handler; only the low byte of kind is used.
GUEST_FUNCTION(0x800ecb9c, setExceptionHandler) {
  const uint32_t entry = memRead32(kExceptionTablePointer) + 4 * (ctx.r[3] & 0xFF);
  const uint32_t handler = ctx.r[4];
  ctx.r[3] = read32(entry);
  write32(entry, handler);
}

// (kind) -> handler.
GUEST_FUNCTION(0x800ecbb0, getExceptionHandler) {
  ctx.r[3] = read32(memRead32(kExceptionTablePointer) + 4 * (ctx.r[3] & 0xFF));
}

// (kind, context): saves the remaining registers and reports the exception;
// does not return.
GUEST_FUNCTION(0x800ecc5c, defaultExceptionHandler) {
  kernel::saveExceptionRegisters(ctx, ctx.r[4]);
  ctx.r[5] = readSpr(ctx, kSprDsisr);
  ctx.r[6] = readSpr(ctx, kSprDar);
  GuestFrame::enter(ctx, 0);
  callGuest(ctx, kReportUnhandledException);  // a branch: LR stays the handler's
}
