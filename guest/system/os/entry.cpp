// The program entry and the start-up routines beside it: initial registers,
// processor set-up, the executable's section copies and clears, the debugger
// monitor's start, the boot arguments, the kernel's start, the constructors
// and the game's main.
//
// When the game's main returns, the entry returns to the runtime, which logs
// it and ends the program; the processor is not parked in the halt loop.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kInitialStack = 0x8046BE30;
constexpr uint32_t kSmallData2 = 0x8045EF00;
constexpr uint32_t kSmallData = 0x8045CEC0;
constexpr uint32_t kMsrFp = 0x2000;

// The executable's section tables.
constexpr uint32_t kCopyTable = 0x80006420;  // {source, destination, bytes}, ends at bytes 0
constexpr uint32_t kZeroTable = 0x800064b0;  // {address, bytes}, ends at bytes 0

// Boot information.
constexpr uint32_t kBootLoaderBound = 0x80000034;
constexpr uint32_t kDebuggerExceptionMask = 0x80000044;
constexpr uint32_t kBootArgumentBlock = 0x800000F4;
constexpr uint32_t kBootResetWord = 0x800030E4;  // u16
constexpr uint32_t kDebuggerKind = 0x800030E8;
constexpr uint32_t kMem1ArenaHighBound = 0x80003110;
constexpr uint32_t kMonitorStartFlag = 0x80456368;  // byte

constexpr uint16_t kResetWordBits = 0x0EEF;
constexpr uint16_t kDeviceCodeValid = 0x8000;

// Kernel routines the entry starts.
constexpr uint32_t kInitPairedSingleUnit = 0x800eccb4;
constexpr uint32_t kInitFloatingPointRegisters = 0x800eba60;
constexpr uint32_t kInitCaches = 0x800ee2c0;
constexpr uint32_t kInitKernel = 0x800ec4f0;
constexpr uint32_t kRequestReset = 0x800f3000;
constexpr uint32_t kSyncCodeRange = 0x800063ec;

}  // namespace

GUEST_FUNCTION(0x80006290, initRegisters) {
  for (uint32_t n = 0; n < 32; ++n) ctx.r[n] = 0;
  ctx.r[1] = kInitialStack;
  ctx.r[2] = kSmallData2;
  ctx.r[13] = kSmallData;
}

// Floating point on, then the paired-single unit, the floating-point
// registers and the caches.
GUEST_FUNCTION(0x800063c8, initHardware) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  writeMsr(ctx, ctx.msr | kMsrFp, 0x800063d0);
  guestCall(ctx, kInitPairedSingleUnit, 0x800063d4);
  guestCall(ctx, kInitFloatingPointRegisters, 0x800063d8);
  guestCall(ctx, kInitCaches, 0x800063dc);
  frame.leave(ctx);
}

// (address, bytes): keeps freshly copied code coherent; guest memory has no
// caches, so it changes nothing.
GUEST_FUNCTION(0x800063ec, syncCodeRange) { static_cast<void>(ctx); }

// Copies the sections the copy table names (an entry whose destination is
// its source stays where it is), then clears those of the zero table.
GUEST_FUNCTION(0x80006320, initSections) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  for (uint32_t entry = kCopyTable;; entry += 12) {
    const uint32_t source = read32(entry);
    const uint32_t destination = read32(entry + 4);
    const uint32_t bytes = read32(entry + 8);
    if (bytes == 0) break;
    if (destination != source) {
      guestCall(ctx, kMemCopy, 0x80006350, destination, source, bytes);
      guestCall(ctx, kSyncCodeRange, 0x80006358, destination, bytes);
    }
  }
  for (uint32_t entry = kZeroTable;; entry += 8) {
    const uint32_t address = read32(entry);
    const uint32_t bytes = read32(entry + 4);
    if (bytes == 0) break;
    guestCall(ctx, kMemFill, 0x800063a4, address, 0, bytes);
  }
  frame.leave(ctx);
}

// A boot reset word with all of its bits set asks for a reset, which this
// kernel refuses with a panic.
GUEST_FUNCTION(0x800060e8, checkBootResetWord) {
  if ((memRead16(kBootResetWord) & kResetWordBits) != kResetWordBits) return;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, kRequestReset, 0x80006108, 0, 0, 0);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x80006110, setMonitorStartFlag) {
  static_cast<void>(ctx);
  memWrite8(kMonitorStartFlag, 1);
}

GUEST_FUNCTION(0x8000611c, getMonitorStartFlag) { ctx.r[3] = memRead8(kMonitorStartFlag); }

// The debugger monitor's terminate command ends here: a refused reset.
GUEST_FUNCTION(0x800060bc, haltProgram) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, kRequestReset, 0x800060d4, 0, 0, 0);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x80006124, programEntry) {
  guestCall(ctx, initRegisters, 0x80006128);
  guestCall(ctx, initHardware, 0x8000612c);
  // The outermost frame: its back chain and return address end every
  // stack trace.
  ctx.r[1] -= 8;
  memWrite32(ctx.r[1], 0xFFFFFFFF);
  memWrite32(ctx.r[1] + 4, 0xFFFFFFFF);
  guestCall(ctx, initSections, 0x80006140);
  memWrite32(kDebuggerExceptionMask, 0);

  const uint32_t block = memRead32(kBootArgumentBlock);
  bool haveKind = true;
  uint32_t kind = 0;
  if (block != 0)
    kind = read32(block + 12);
  else if (memRead32(kBootLoaderBound) != 0)
    kind = memRead32(kDebuggerKind);
  else
    haveKind = false;
  if (haveKind) {
    if (kind == 2)
      guestCall(ctx, kEnterDebugMonitor, 0x8000619c, 0, 0, 0);
    else if (kind == 3)
      guestCall(ctx, kEnterDebugMonitor, 0x800061ac, 0, 0, 1);
    else if (kind == 4)
      guestCall(ctx, setMonitorStartFlag, 0x800061b8);
  }

  uint32_t count = 0;
  uint32_t vector = 0;
  if (block != 0) {
    const uint32_t offset = read32(block + 8);
    if (offset != 0) {
      const uint32_t array = block + offset;
      const uint32_t n = read32(array);
      if (n != 0) {
        for (uint32_t i = 1; i <= n; ++i) write32(array + 4 * i, read32(array + 4 * i) + block);
        vector = array + 4;
        count = n;
        memWrite32(kBootLoaderBound, vector & ~31u);
        memWrite32(kMem1ArenaHighBound, vector & ~31u);
      }
    }
  }

  guestCall(ctx, kInitDebugInterface, 0x80006238);
  guestCall(ctx, kInitKernel, 0x8000623c);
  const uint16_t deviceCode = memRead16(kDeviceCode);
  if ((deviceCode & kDeviceCodeValid) == 0 || (deviceCode & 0x7FFF) == 1)
    guestCall(ctx, checkBootResetWord, 0x80006258);
  if (guestCall(ctx, getMonitorStartFlag, 0x80006260) == 1)
    guestCall(ctx, kCaptureRegistersAndStartMonitor, 0x8000626c);
  guestCall(ctx, kRunStaticConstructors, 0x80006270);
  guestCall(ctx, kGameMain, 0x8000627c, count, vector);
  // The game's main returned: back to the runtime, which ends the program.
}
