// The kernel's silent debug report and the console output over EXI
// channel 0, device 1.
#include <bit>

#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kConsoleReady = 0x804561A8;
constexpr uint32_t kConsoleStatus = 0x804561AC;
constexpr uint32_t kConsoleSpare = 0x804561B0;
constexpr uint32_t kConsoleMarker = 0x804561B4;
constexpr uint32_t kConsoleClock = 0x80458538;
constexpr uint32_t kUsableMarker = 0xA5FF005A;
constexpr uint32_t kHasConsoleDevice = 0x10000000;

constexpr uint32_t kWriteControl = 0xB0000000;
constexpr uint32_t kReadStatus = 0x30000100;
constexpr uint32_t kWriteData = 0xB0000100;

enum ConsoleStatus : uint32_t { kReady = 0, kNotReady = 1, kNoConsole = 2, kWriteFailed = 3, kProbeFailed = 5 };

// One 4-byte immediate transfer of channel 0, its result not looked at.
void transfer(GuestCpuContext& ctx, uint32_t buffer, uint32_t direction, uint32_t returnAddress) {
  guestCall(ctx, exiImmediate, returnAddress, 0, buffer, 4, direction, 0);
  guestCall(ctx, exiSync, returnAddress + 4, 0);
}

}  // namespace

// (format, arguments ...): prints nothing; the arguments go to its frame.
GUEST_FUNCTION(0x800d7d74, debugReport) {
  GuestFrame frame = GuestFrame::enter(ctx, 0x68);
  for (uint32_t i = 0; i < 8; ++i) memWrite32(frame.local(4 * i), ctx.r[3 + i]);
  if (ctx.cr[6] != 0)
    for (uint32_t i = 0; i < 8; ++i) memWrite64(frame.local(0x20 + 8 * i), std::bit_cast<uint64_t>(ctx.ps0[1 + i]));
  frame.leave(ctx);
}
GUEST_ALIAS(0x80102f84, debugReport);
GUEST_ALIAS(0x801384e8, debugReport);
GUEST_ALIAS(0x80138774, debugReport);
GUEST_ALIAS(0x8018ee10, debugReport);

// (rate, not used) -> 0 when the console type has the console device, else 2.
GUEST_FUNCTION(0x800d7ec0, initConsole) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const bool present = (guestCall(ctx, kGetConsoleType, 0x800d7ed0) & kHasConsoleDevice) != 0;
  memWrite32(kConsoleMarker, present ? kUsableMarker : 0);
  ctx.r[3] = present ? 0 : 2;
  frame.leave(ctx);
}

// () -> 1/0: first contact with the console device.
GUEST_FUNCTION(0x800d7dc4, probeConsole) {
  if (memRead32(kConsoleReady) != 0) {
    ctx.r[3] = 1;
    return;
  }
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  if ((guestCall(ctx, kGetConsoleType, 0x800d7de8) & kHasConsoleDevice) == 0) {
    memWrite32(kConsoleStatus, kNoConsole);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d7e08);
  const uint32_t value = frame.local(0);
  bool ok = true;
  for (const uint8_t byte : {uint8_t(0xF2), uint8_t(0xF3)}) {
    memWrite8(value, byte);
    if (guestCall(ctx, kExiWriteCommandValue, 0x800d7e2c, 0, 1, kWriteControl, value, 1) == 0) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    memWrite32(kConsoleStatus, kProbeFailed);
    guestCall(ctx, restoreInterrupts, 0x800d7e78, enabled);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  guestCall(ctx, restoreInterrupts, 0x800d7e88, enabled);
  memWrite32(kConsoleReady, 1);
  memWrite32(kConsoleStatus, kReady);
  memWrite32(kConsoleSpare, 0);
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (buffer, length) -> 0, 2 or 3: sends the bytes in blocks of up to 32,
// each once the console's queue is empty. Line feeds become carriage
// returns in the caller's buffer.
GUEST_FUNCTION(0x800d7f08, consoleWrite) {
  const uint32_t buffer = ctx.r[3];
  int32_t length = int32_t(ctx.r[4]);
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const auto finish = [&](uint32_t result) {
    ctx.r[3] = result;
    frame.leave(ctx);
  };
  if (memRead32(kConsoleMarker) != kUsableMarker) return finish(2);
  if (memRead32(kConsoleReady) == 0) {
    if (guestCall(ctx, probeConsole, 0x800d7f50) == 0) return finish(2);
    if (memRead32(kConsoleReady) == 0) {
      memWrite32(kConsoleStatus, kNotReady);
      return finish(2);
    }
  }
  if (guestCall(ctx, exiLock, 0x800d7f84, 0, 1, 0) == 0) return finish(0);
  for (int32_t i = 0; i < length; ++i)
    if (read8(buffer + uint32_t(i)) == 10) write8(buffer + uint32_t(i), 13);

  const uint32_t word = frame.local(0);
  const uint32_t clock = memRead32(kConsoleClock);
  uint32_t result = 0;
  uint32_t next = buffer;
  while (length > 0) {
    if (guestCall(ctx, exiSelect, 0x800d7fe0, 0, 1, clock) == 0) {
      result = 3;
      break;
    }
    memWrite32(word, kReadStatus);
    transfer(ctx, word, 1, 0x800d8000);
    transfer(ctx, word, 0, 0x800d8018);
    guestCall(ctx, exiDeselect, 0x800d8024, 0);
    int32_t room = 32 - int32_t(memRead8(word) & 0x3F);
    if (room < 0) {
      result = 3;
      break;
    }
    if (room != 32) {
      pollPoint(ctx, 0x800d7fd4);
      continue;
    }
    if (guestCall(ctx, exiSelect, 0x800d8054, 0, 1, clock) == 0) {
      result = 3;
      break;
    }
    memWrite32(word, kWriteData);
    transfer(ctx, word, 1, 0x800d8074);
    while (room > 0 && length > 0) {
      memWrite32(word, uint32_t(read8(next)) << 24);
      transfer(ctx, word, 1, 0x800d80a0);
      ++next;
      --length;
      --room;
    }
    guestCall(ctx, exiDeselect, 0x800d80c4, 0);
  }
  guestCall(ctx, exiUnlock, 0x800d80d4, 0);
  finish(result);
}
