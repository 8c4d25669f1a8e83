// Memory protection and memory mapping.
//
// Guest memory is mapped once for the whole run, so the block address
// translation written here is only stored; the memory interface's
// protection is switched off at start and again before a reset, and its
// interrupts become error kind 15.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kMiProtection = 0xCC004010;
constexpr uint32_t kMiStatus = 0xCC00401E;
constexpr uint32_t kMiFaultClear = 0xCC004020;
constexpr uint32_t kMiFaultLow = 0xCC004022;
constexpr uint32_t kMiFaultHigh = 0xCC004024;
constexpr uint32_t kMiUsedSize = 0xCC004028;

constexpr uint32_t kMainMemoryPhysical = 0x80003100;
constexpr uint32_t kMainMemoryUsed = 0x80003104;
constexpr uint32_t kSecondMemoryPhysical = 0x80003118;
constexpr uint32_t kSecondMemoryUsed = 0x8000311C;
constexpr uint32_t kSecondMemoryEnd = 0x80003120;

constexpr uint32_t kMemoryShutdownRecord = 0x8034D088;  // in the executable's data
constexpr uint32_t kErrorHandlerTable = 0x803C2FD0;
constexpr uint32_t kMemoryProtectionError = 15;
constexpr uint32_t kCallInRealMode = 0x800f2604;         // answered by the runtime
constexpr uint32_t kMsrTranslation = 0x30;               // IR and DR

uint32_t dataBat(uint32_t n) { return n < 4 ? 536 + 2 * n : 568 + 2 * (n - 4); }
uint32_t instructionBat(uint32_t n) { return n < 4 ? 528 + 2 * n : 560 + 2 * (n - 4); }

// Upper word 0 first, then the lower word, then the upper word.
void writeBat(GuestCpuContext& ctx, uint32_t upperSpr, uint32_t upper, uint32_t lower) {
  writeSpr(ctx, upperSpr, 0);
  writeSpr(ctx, upperSpr + 1, lower);
  writeSpr(ctx, upperSpr, upper);
}

void writeBothBats(GuestCpuContext& ctx, uint32_t n, uint32_t upper, uint32_t lower) {
  writeBat(ctx, dataBat(n), upper, lower);
  writeBat(ctx, instructionBat(n), upper, lower);
}

// Returns to the caller with address translation on.
void returnTranslated(GuestCpuContext& ctx) {
  ctx.srr1 = ctx.msr | kMsrTranslation;
  ctx.srr0 = ctx.lr;
  emulateRfi(ctx);
}

// The second memory's maps share their first two windows.
void mapSecondMemoryWindows(GuestCpuContext& ctx, uint32_t cachedUpper, uint32_t uncachedUpper) {
  writeBothBats(ctx, 4, cachedUpper, 0x10000002);
  writeBat(ctx, dataBat(5), uncachedUpper, 0x1000002A);
  writeBat(ctx, instructionBat(5), 0, 0);
}

void clearUpperSecondMemoryWindows(GuestCpuContext& ctx) {
  writeBat(ctx, instructionBat(6), 0, 0);
  writeBat(ctx, instructionBat(7), 0, 0);
  writeBat(ctx, dataBat(6), 0, 0);
  writeBat(ctx, dataBat(7), 0, 0);
}

}  // namespace

// () -> sizes of the memories from the boot information.
GUEST_FUNCTION(0x800f2014, getSecondMemoryPhysicalSize) { ctx.r[3] = memRead32(kSecondMemoryPhysical); }
GUEST_FUNCTION(0x800f2020, getMainMemorySize) { ctx.r[3] = memRead32(kMainMemoryUsed); }
GUEST_FUNCTION(0x800f202c, getSecondMemorySize) { ctx.r[3] = memRead32(kSecondMemoryUsed); }

// (final, event) -> 1: the final pass switches protection off.
GUEST_FUNCTION(0x800f2038, memoryShutdownFunction) {
  if (ctx.r[3] != 0) {
    GuestFrame frame = GuestFrame::enter(ctx, 0);
    write16(kMiProtection, 0x00FF);
    guestCall(ctx, maskInterrupts, 0x800f2060, 0xF0000000);
    frame.leave(ctx);
  }
  ctx.r[3] = 1;
}

// (interrupt 0-4, context): a protection fault or address error becomes
// error kind 15. Does not return.
GUEST_FUNCTION(0x800f2074, memoryInterruptHandler) {
  const uint32_t context = ctx.r[4];
  const uint32_t status = read16(kMiStatus);
  const uint32_t high = read16(kMiFaultHigh);
  const uint32_t address = ((high << 16) & 0x03FF0000) | read16(kMiFaultLow);
  write16(kMiFaultClear, 0);
  uint32_t target = read32(kErrorHandlerTable + 4 * kMemoryProtectionError);
  if (target == 0) target = kReportUnhandledException;
  ctx.r[3] = kMemoryProtectionError;
  ctx.r[4] = context;
  ctx.r[5] = status;
  ctx.r[6] = address;
  ctx.r[7] = high;
  callGuest(ctx, target);  // a tail call
}

// The map routines, run with translation off; each returns with it on.
GUEST_FUNCTION(0x800f20bc, mapMainMemory24) {
  writeBothBats(ctx, 0, 0x800001FF, 0x00000002);
  writeBothBats(ctx, 2, 0x810000FF, 0x01000002);
  returnTranslated(ctx);
}

GUEST_FUNCTION(0x800f2124, returnWithTranslation) { returnTranslated(ctx); }

GUEST_FUNCTION(0x800f213c, mapMainMemory48) {
  writeBothBats(ctx, 0, 0x800003FF, 0x00000002);
  writeBothBats(ctx, 2, 0x820001FF, 0x02000002);
  returnTranslated(ctx);
}

GUEST_FUNCTION(0x800f21bc, mapSecondMemory52) {
  mapSecondMemoryWindows(ctx, 0x900003FF, 0xD00007FF);
  writeBothBats(ctx, 6, 0x920001FF, 0x12000002);
  writeBothBats(ctx, 7, 0x9300007F, 0x13000002);
  returnTranslated(ctx);
}

GUEST_FUNCTION(0x800f229c, mapSecondMemory56) {
  mapSecondMemoryWindows(ctx, 0x900003FF, 0xD00007FF);
  writeBothBats(ctx, 6, 0x920001FF, 0x12000002);
  writeBothBats(ctx, 7, 0x930000FF, 0x13000002);
  returnTranslated(ctx);
}

GUEST_FUNCTION(0x800f237c, mapSecondMemory64) {
  mapSecondMemoryWindows(ctx, 0x900007FF, 0xD00007FF);
  clearUpperSecondMemoryWindows(ctx);
  returnTranslated(ctx);
}

GUEST_FUNCTION(0x800f2428, mapSecondMemory112) {
  mapSecondMemoryWindows(ctx, 0x900007FF, 0xD0000FFF);
  writeBothBats(ctx, 6, 0x940003FF, 0x14000002);
  writeBothBats(ctx, 7, 0x960001FF, 0x16000002);
  returnTranslated(ctx);
}

GUEST_FUNCTION(0x800f2508, mapSecondMemory128) {
  mapSecondMemoryWindows(ctx, 0x90000FFF, 0xD0000FFF);
  clearUpperSecondMemoryWindows(ctx);
  returnTranslated(ctx);
}

GUEST_FUNCTION(0x800f25b4, mapMainMemory128) {
  writeBothBats(ctx, 0, 0x80000FFF, 0x00000002);
  returnTranslated(ctx);
}

// (): picks the map routines for the memory sizes of the boot information.
GUEST_FUNCTION(0x800f261c, configureMemoryMapping) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t used = memRead32(kMainMemoryUsed);
  const uint32_t physical = memRead32(kMainMemoryPhysical);
  if (used < physical && used == 0x01800000) {
    guestCall(ctx, kInvalidateDataCacheRange, 0x800f2654, 0x81800000, 0x01800000);
    write16(kMiUsedSize, 2);
  }
  if (used <= 0x01800000)
    guestCall(ctx, kCallInRealMode, 0x800f2680, 0x800f20bc);
  else if (used <= 0x03000000)
    guestCall(ctx, kCallInRealMode, 0x800f269c, 0x800f213c);

  const uint32_t size2 = memRead32(kSecondMemoryUsed);
  const uint32_t end2 = memRead32(kSecondMemoryEnd);
  uint32_t routine = 0;
  if (size2 <= 0x04000000)
    routine = end2 <= 0x93400000 ? 0x800f21bc : end2 <= 0x93800000 ? 0x800f229c : 0x800f237c;
  else if (size2 <= 0x08000000)
    routine = end2 <= 0x97000000 ? 0x800f2428 : 0x800f2508;
  if (routine != 0) guestCall(ctx, kCallInRealMode, 0x800f2750, routine);
  frame.leave(ctx);
}

// (): switches protection off, takes the memory interface's interrupts and
// registers the shutdown function, then maps the memories.
GUEST_FUNCTION(0x800f276c, initMemoryProtection) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f2784);
  write16(kMiFaultClear, 0);
  write16(kMiProtection, 0x00FF);
  guestCall(ctx, maskInterrupts, 0x800f27a4, 0xF0000000);
  for (uint32_t n = 0; n <= 4; ++n) guestCall(ctx, setInterruptHandler, 0x800f27b0 + 12 * n, n, 0x800f2074);
  guestCall(ctx, registerShutdownFunction, 0x800f27f0, kMemoryShutdownRecord);
  guestCall(ctx, configureMemoryMapping, 0x800f27f8);
  guestCall(ctx, unmaskInterrupts, 0x800f2800, 0x08000000);
  guestCall(ctx, restoreInterrupts, 0x800f2808, enabled);
  frame.leave(ctx);
}
