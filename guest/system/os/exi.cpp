// The EXI bus driver: channel locks, device selection, immediate and DMA
// transfers.
//
// A device is reached by locking its channel, selecting it at a clock,
// running transfers and deselecting and unlocking. Every state check and
// update is one critical section.
#include "guest/system/os/callees.h"
#include "guest/system/os/exi_registers.h"
#include "guest/system/os/kernel.h"

using namespace exi;

// (channel, channel record): the channel's EXI interrupt is on only while a
// callback wants it and the channel is not locked.
GUEST_FUNCTION(0x800d8134, updateExiInterruptMask) {
  const uint32_t channel = ctx.r[3];
  const uint32_t record = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const bool unlocked = (ExiChannel::state.get(record) & ExiChannel::kLocked) == 0;
  uint32_t set = 0;
  bool wanted = false;
  if (channel == 0) {
    set = interruptBit(9) | interruptBit(15);
    wanted = ExiChannel::exiCallback.get(channelRecord(0)) != 0 || ExiChannel::exiCallback.get(channelRecord(2)) != 0;
  } else if (channel == 1) {
    set = interruptBit(12);
    wanted = ExiChannel::exiCallback.get(record) != 0;
  } else if (channel == 2) {
    set = interruptBit(25);
    wanted = guestCall(ctx, getInterruptHandler, 0x800d81e0, 25) != 0;
  }
  if (set != 0) guestCall(ctx, wanted && unlocked ? unmaskInterrupts : maskInterrupts, 0x800d8200, set);
  frame.leave(ctx);
}

// (channel, buffer, length 1-4, direction, transfer callback or 0) -> 1/0.
GUEST_FUNCTION(0x800d8224, exiImmediate) {
  const uint32_t channel = ctx.r[3];
  const uint32_t buffer = ctx.r[4];
  const uint32_t length = ctx.r[5];
  const uint32_t direction = ctx.r[6];
  const uint32_t callback = ctx.r[7];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d8250);
  const uint32_t state = ExiChannel::state.get(record);
  if ((state & (ExiChannel::kDma | ExiChannel::kImmediate)) != 0 || (state & ExiChannel::kSelected) == 0) {
    guestCall(ctx, restoreInterrupts, 0x800d8274, enabled);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  armTransferCallback(ctx, channel, callback, 0x800d82a0);
  ExiChannel::state.set(record, state | ExiChannel::kImmediate);
  if (direction != kExiRead) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < length && i < 4; ++i) word |= uint32_t(read8(buffer + i)) << (24 - 8 * i);
    write32(dataRegister(channel), word);
  }
  ExiChannel::immediateBuffer.set(record, buffer);
  ExiChannel::immediateReadLength.set(record, direction != kExiWrite ? length : 0);
  write32(controlRegister(channel), direction * 4 + (length - 1) * 16 + 1);
  guestCall(ctx, restoreInterrupts, 0x800d8488, enabled);
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (channel, buffer, length, direction) -> 1/0: any length, in immediate
// steps of at most 4 bytes, each waited for.
GUEST_FUNCTION(0x800d84a0, exiImmediateEx) {
  const uint32_t channel = ctx.r[3];
  uint32_t buffer = ctx.r[4];
  uint32_t length = ctx.r[5];
  const uint32_t direction = ctx.r[6];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t result = 1;
  while (length > 0) {
    const uint32_t n = length < 4 ? length : 4;
    if (guestCall(ctx, exiImmediate, 0x800d84e0, channel, buffer, n, direction, 0) == 0 ||
        guestCall(ctx, exiSync, 0x800d84f4, channel) == 0) {
      result = 0;
      break;
    }
    buffer += n;
    length -= n;
    pollPoint(ctx, 0x800d84c8);
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (channel, buffer, length, direction, transfer callback or 0) -> 1/0.
GUEST_FUNCTION(0x800d8544, exiDma) {
  const uint32_t channel = ctx.r[3];
  const uint32_t buffer = ctx.r[4];
  const uint32_t length = ctx.r[5];
  const uint32_t direction = ctx.r[6];
  const uint32_t callback = ctx.r[7];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d8570);
  const uint32_t state = ExiChannel::state.get(record);
  if ((state & (ExiChannel::kDma | ExiChannel::kImmediate)) != 0 || (state & ExiChannel::kSelected) == 0) {
    guestCall(ctx, restoreInterrupts, 0x800d8594, enabled);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  armTransferCallback(ctx, channel, callback, 0x800d85c0);
  ExiChannel::state.set(record, state | ExiChannel::kDma);
  write32(statusRegister(channel) + 4, buffer & ~31u);
  write32(statusRegister(channel) + 8, length);
  write32(controlRegister(channel), direction * 4 + 3);
  guestCall(ctx, restoreInterrupts, 0x800d8624, enabled);
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (channel) -> 1/0: waits for the running transfer and completes it.
GUEST_FUNCTION(0x800d863c, exiSync) {
  const uint32_t channel = ctx.r[3];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t result = 0;
  while ((ExiChannel::state.get(record) & ExiChannel::kSelected) != 0) {
    if ((read32(controlRegister(channel)) & 1) != 0) {
      pollPoint(ctx, 0x800d8660);
      continue;
    }
    const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d8684);
    if ((ExiChannel::state.get(record) & ExiChannel::kSelected) != 0) {
      completeTransfer(channel);
      result = 1;
      if (guestCall(ctx, kReadCd006024Byte, 0x800d86f0) == 0xFF &&
          (guestCall(ctx, kGetConsoleType, 0x800d8704) & 0xF0000000) != 0x20000000 &&
          ExiChannel::immediateReadLength.get(record) == 4 && (read32(statusRegister(channel)) & 0x70) == 0) {
        const uint32_t data = read32(dataRegister(channel));
        if ((data == 0x01010000 || data == 0x05070000 || data == 0x04220001) && memRead16(kDeviceCode) != 0x8200)
          result = 0;
      }
    }
    guestCall(ctx, restoreInterrupts, 0x800d8890, enabled);
    break;
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (channel, callback) -> previous callback of the channel's EXI interrupt.
GUEST_FUNCTION(0x800d88b8, setExiCallback) {
  const uint32_t channel = ctx.r[3];
  const uint32_t callback = ctx.r[4];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d88dc);
  const uint32_t previous = ExiChannel::exiCallback.get(record);
  ExiChannel::exiCallback.set(record, callback);
  if (channel == 2)
    guestCall(ctx, updateExiInterruptMask, 0x800d8904, 0, channelRecord(0));
  else
    guestCall(ctx, updateExiInterruptMask, 0x800d8914, channel, record);
  guestCall(ctx, restoreInterrupts, 0x800d891c, enabled);
  ctx.r[3] = previous;
  frame.leave(ctx);
}

// (channel, device, clock) -> 1/0. Channels 0 and 1 need the lock for the
// device; a slot's device 0 must be present.
GUEST_FUNCTION(0x800d8c8c, exiSelect) {
  const uint32_t channel = ctx.r[3];
  const uint32_t device = ctx.r[4];
  const uint32_t clock = ctx.r[5];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d8cb8);
  uint32_t state = ExiChannel::state.get(record);
  bool refused = (state & ExiChannel::kSelected) != 0;
  if (!refused && channel != 2) {
    if (device == 0 && (state & ExiChannel::kAttached) == 0 && guestCall(ctx, exiProbe, 0x800d8d00, channel) == 0)
      refused = true;
    else if ((state & ExiChannel::kLocked) == 0 || ExiChannel::lockedDevice.get(record) != device)
      refused = true;
  }
  if (!refused) {
    state = ExiChannel::state.get(record);
    ExiChannel::state.set(record, state | ExiChannel::kSelected);
    write32(statusRegister(channel), (read32(statusRegister(channel)) & 0x0405) | clock << 4 | (0x80u << device));
    if ((state & ExiChannel::kAttached) != 0 && channel < 2)
      guestCall(ctx, maskInterrupts, 0x800d8d8c, interruptBit(11 + 3 * channel));
  }
  guestCall(ctx, restoreInterrupts, 0x800d8da0, enabled);
  ctx.r[3] = refused ? 0 : 1;
  frame.leave(ctx);
}

// (channel) -> 1/0; for a slot's device 0 the result of the presence test.
GUEST_FUNCTION(0x800d8dbc, exiDeselect) {
  const uint32_t channel = ctx.r[3];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d8de0);
  const uint32_t state = ExiChannel::state.get(record);
  if ((state & ExiChannel::kSelected) == 0) {
    guestCall(ctx, restoreInterrupts, 0x800d8dfc, enabled);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  ExiChannel::state.set(record, state & ~ExiChannel::kSelected);
  const uint32_t old = read32(statusRegister(channel));
  write32(statusRegister(channel), old & 0x0405);
  if ((state & ExiChannel::kAttached) != 0 && channel < 2)
    guestCall(ctx, unmaskInterrupts, 0x800d8e48, interruptBit(11 + 3 * channel));
  guestCall(ctx, restoreInterrupts, 0x800d8e50, enabled);
  ctx.r[3] = channel < 2 && (old & 0x0080) != 0 ? guestCall(ctx, exiProbe, 0x800d8e80, channel) : 1;
  frame.leave(ctx);
}

// (channel, device, unlocked callback or 0) -> 1/0. A refused request with a
// callback waits in line; the callback runs when the holder unlocks.
GUEST_FUNCTION(0x800d9420, exiLock) {
  const uint32_t channel = ctx.r[3];
  const uint32_t device = ctx.r[4];
  const uint32_t callback = ctx.r[5];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d9450);
  const uint32_t state = ExiChannel::state.get(record);
  if ((state & ExiChannel::kLocked) != 0) {
    const int32_t count = ExiChannel::waiterCount.get(record);
    bool queued = false;
    for (int32_t i = 0; i < count; ++i)
      if (read32(record + ExiChannel::waiterDevice(uint32_t(i))) == device) queued = true;
    // Three places: a fourth request is refused without queueing.
    if (callback != 0 && !queued && count < int32_t(ExiChannel::kMaxWaiters)) {
      write32(record + ExiChannel::waiterDevice(uint32_t(count)), device);
      write32(record + ExiChannel::waiterCallback(uint32_t(count)), callback);
      ExiChannel::waiterCount.set(record, count + 1);
    }
    guestCall(ctx, restoreInterrupts, 0x800d94d8, enabled);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  ExiChannel::state.set(record, state | ExiChannel::kLocked);
  ExiChannel::lockedDevice.set(record, device);
  guestCall(ctx, updateExiInterruptMask, 0x800d94f8, channel, record);
  guestCall(ctx, restoreInterrupts, 0x800d9500, enabled);
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (channel) -> 1/0: releases the lock and calls the first waiter's callback
// with (channel, 0); the waiter takes the lock itself.
GUEST_FUNCTION(0x800d951c, exiUnlock) {
  const uint32_t channel = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d953c);
  const uint32_t result = releaseLock(ctx, channel, 0x800d9580);
  guestCall(ctx, restoreInterrupts, 0x800d95dc, enabled);
  ctx.r[3] = result;
  frame.leave(ctx);
}
