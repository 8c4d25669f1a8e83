// The EXI driver's interrupt handlers, the presence test and attachment of
// the slots' device 0, device identification and the driver's start.
//
// Device 0 of channels 0 and 1 sits in a slot: it can come and go, which
// shows in the status register's device-present bit and raises the attach
// interrupt. Its presence stamp counts 100 ms units of the time base and
// changes with every insertion; the identifier read at a stamp is cached.
#include "guest/system/os/callees.h"
#include "guest/system/os/exi_registers.h"
#include "guest/system/os/kernel.h"

using namespace exi;

namespace {

constexpr uint32_t kExiDevice2Id = 0x804561B8;
constexpr uint32_t kExiVersionString = 0x80455120;  // holds the version string's address
constexpr uint32_t kAttachPending = 0x0800;
constexpr uint32_t kDevicePresent = 0x1000;
constexpr uint32_t kIdRetryCallback = 0x800d95f4;
constexpr uint32_t kSlotDeviceId = 0x07010000;

uint32_t presenceStamp(uint32_t channel) { return kExiPresenceStamps + 4 * channel; }

// The channel's EXI and attach interrupts.
uint32_t slotInterrupts(uint32_t channel) { return 0x00500000u >> (3 * channel); }

bool isAttached(uint32_t record) { return (ExiChannel::state.get(record) & ExiChannel::kAttached) != 0; }

// Runs a callback as interrupt-level code does: on a temporary context of
// the caller's frame.
void callOnTemporaryContext(GuestCpuContext& ctx, uint32_t temporary, uint32_t callback, uint32_t channel,
                            uint32_t context, uint32_t returnAddress) {
  guestCall(ctx, clearContext, returnAddress, temporary);
  guestCall(ctx, kHookedSetCurrentContext, returnAddress + 8, temporary);
  guestCall(ctx, callback, returnAddress + 16, channel, context);
  guestCall(ctx, clearContext, returnAddress + 24, temporary);
  guestCall(ctx, kHookedSetCurrentContext, returnAddress + 32, context);
}

// Attaches device 0 of a slot: the attach interrupt is armed.
void attach(GuestCpuContext& ctx, uint32_t channel, uint32_t callback, uint32_t returnAddress) {
  const uint32_t record = channelRecord(channel);
  acknowledge(channel, 0x0002);
  ExiChannel::attachCallback.set(record, callback);
  guestCall(ctx, unmaskInterrupts, returnAddress, interruptBit(11 + 3 * channel));
  ExiChannel::state.set(record, ExiChannel::state.get(record) | ExiChannel::kAttached);
}

// The body of exiDetach, with interrupts already disabled.
uint32_t detach(GuestCpuContext& ctx, uint32_t channel, uint32_t returnAddress) {
  const uint32_t record = channelRecord(channel);
  const uint32_t state = ExiChannel::state.get(record);
  if ((state & ExiChannel::kAttached) == 0) return 1;
  if ((state & ExiChannel::kLocked) != 0 && ExiChannel::lockedDevice.get(record) == 0) return 0;
  ExiChannel::state.set(record, state & ~ExiChannel::kAttached);
  guestCall(ctx, maskInterrupts, returnAddress, slotInterrupts(channel));
  return 1;
}

}  // namespace

// (9, 12 or 15, context): the channel's EXI interrupt.
GUEST_FUNCTION(0x800d8ebc, exiInterruptHandler) {
  const uint32_t channel = (ctx.r[3] - 9) / 3;
  const uint32_t context = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, SavedContext::kSize);
  acknowledge(channel, 0x0002);
  const uint32_t callback = ExiChannel::exiCallback.get(channelRecord(channel));
  if (callback != 0) callOnTemporaryContext(ctx, frame.local(0), callback, channel, context, 0x800d8f1c);
  frame.leave(ctx);
}

// (10, 13 or 16, context): a transfer started with a callback completed.
GUEST_FUNCTION(0x800d8f74, exiTransferCompleteHandler) {
  const uint32_t n = ctx.r[3];
  const uint32_t channel = (n - 10) / 3;
  const uint32_t context = ctx.r[4];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, SavedContext::kSize);
  guestCall(ctx, maskInterrupts, 0x800d8fa4, interruptBit(n));
  acknowledge(channel, 0x0008);
  const uint32_t callback = ExiChannel::transferCallback.get(record);
  if (callback != 0) {
    ExiChannel::transferCallback.set(record, 0);
    completeTransfer(channel);
    callOnTemporaryContext(ctx, frame.local(0), callback, channel, context, 0x800d9124);
  }
  frame.leave(ctx);
}

// (11 or 14, context): the slot's device was inserted or pulled.
GUEST_FUNCTION(0x800d918c, exiAttachHandler) {
  const uint32_t channel = (ctx.r[3] - 11) / 3;
  const uint32_t context = ctx.r[4];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, SavedContext::kSize);
  guestCall(ctx, maskInterrupts, 0x800d91c0, slotInterrupts(channel));
  ExiChannel::state.set(record, ExiChannel::state.get(record) & ~ExiChannel::kAttached);
  const uint32_t callback = ExiChannel::attachCallback.get(record);
  if (callback != 0) {
    ExiChannel::attachCallback.set(record, 0);
    callOnTemporaryContext(ctx, frame.local(0), callback, channel, context, 0x800d9210);
  }
  frame.leave(ctx);
}

// (channel) -> 1 when the slot's device 0 is present (channel 2: always).
GUEST_FUNCTION(0x800d893c, exiProbe) {
  const uint32_t channel = ctx.r[3];
  if (channel == 2) {
    ctx.r[3] = 1;
    return;
  }
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d8964);
  const uint32_t status = read32(statusRegister(channel));
  uint32_t result = 0;
  const auto forget = [&] {
    ExiChannel::cachedIdStamp.set(record, 0);
    memWrite32(presenceStamp(channel), 0);
  };
  if (isAttached(record)) {
    if ((status & kAttachPending) != 0 || (status & kDevicePresent) == 0)
      forget();
    else
      result = 1;
  } else {
    if ((status & kAttachPending) != 0) {
      acknowledge(channel, kAttachPending);
      forget();
    }
    if ((status & kDevicePresent) == 0) {
      forget();
    } else {
      const uint64_t time = guestCall64(ctx, readTimeBase64, 0x800d8a18);
      const uint64_t ticksPerMillisecond = memRead32(kBusClock) / 4 / 1000;
      const uint32_t now = uint32_t(time / ticksPerMillisecond / 100 + 1);
      uint32_t stamp = memRead32(presenceStamp(channel));
      if (stamp == 0) {
        stamp = now;
        memWrite32(presenceStamp(channel), stamp);
      }
      result = now - stamp >= 3 ? 1 : 0;
    }
  }
  guestCall(ctx, restoreInterrupts, 0x800d8aa0, enabled);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (channel, attach callback) -> 1/0: marks the slot's device attached; the
// callback runs once when it is pulled.
GUEST_FUNCTION(0x800d8abc, exiAttach) {
  const uint32_t channel = ctx.r[3];
  const uint32_t callback = ctx.r[4];
  const uint32_t record = channelRecord(channel);
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  if (guestCall(ctx, exiProbe, 0x800d8aec, channel) != 0 && ExiChannel::cachedIdStamp.get(record) == 0)
    guestCall(ctx, exiGetDeviceId, 0x800d8b10, channel, 0, frame.local(0));
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d8b18);
  uint32_t result = 0;
  if (ExiChannel::cachedIdStamp.get(record) != 0 && !isAttached(record) &&
      guestCall(ctx, exiProbe, 0x800d8b54, channel) != 0) {
    attach(ctx, channel, callback, 0x800d8b94);
    result = 1;
  }
  guestCall(ctx, restoreInterrupts, 0x800d8bb8, enabled);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (channel) -> 1/0: refused while device 0 holds the lock.
GUEST_FUNCTION(0x800d8bd4, exiDetach) {
  const uint32_t channel = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d8bf0);
  const uint32_t result = detach(ctx, channel, 0x800d8c54);
  guestCall(ctx, restoreInterrupts, 0x800d8c68, enabled);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (channel, device, address of a word) -> 0 on failure, else 1, or for a
// slot's device 0 the presence stamp at which the identifier was read.
GUEST_FUNCTION(0x800d961c, exiGetDeviceId) {
  const uint32_t channel = ctx.r[3];
  const uint32_t device = ctx.r[4];
  const uint32_t out = ctx.r[5];
  const uint32_t record = channelRecord(channel);
  const bool slot = channel < 2 && device == 0;
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const auto finish = [&](uint32_t result) {
    ctx.r[3] = result;
    frame.leave(ctx);
  };

  if (channel == 0 && device == 2 && memRead32(kExiDevice2Id) != 0) {
    write32(out, memRead32(kExiDevice2Id));
    return finish(1);
  }
  uint32_t stamp = 0;
  if (slot) {
    if (guestCall(ctx, exiProbe, 0x800d9678, channel) == 0) return finish(0);
    const uint32_t cachedStamp = ExiChannel::cachedIdStamp.get(record);
    if (cachedStamp == memRead32(presenceStamp(channel))) {
      write32(out, ExiChannel::cachedId.get(record));
      return finish(cachedStamp);
    }
    const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d96b0);
    if (isAttached(record) || guestCall(ctx, exiProbe, 0x800d96d0, channel) == 0) {
      guestCall(ctx, restoreInterrupts, 0x800d96e4, enabled);
      return finish(0);
    }
    attach(ctx, channel, 0, 0x800d9724);
    stamp = memRead32(presenceStamp(channel));
    guestCall(ctx, restoreInterrupts, 0x800d9744, enabled);
  }

  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800d974c);
  const bool locked =
      guestCall(ctx, exiLock, 0x800d9768, channel, device, slot ? kIdRetryCallback : 0) != 0;
  bool error = !locked;
  if (locked) {
    if (guestCall(ctx, exiSelect, 0x800d9788, channel, device, 0) == 0) {
      error = true;
    } else {
      const uint32_t command = frame.local(0);
      memWrite32(command, 0);
      error |= guestCall(ctx, exiImmediate, 0x800d97b4, channel, command, 2, kExiWrite, 0) == 0;
      error |= guestCall(ctx, exiSync, 0x800d97c4, channel) == 0;
      error |= guestCall(ctx, exiImmediate, 0x800d97e4, channel, out, 4, kExiRead, 0) == 0;
      error |= guestCall(ctx, exiSync, 0x800d97f4, channel) == 0;
      error |= guestCall(ctx, exiDeselect, 0x800d9800, channel) == 0;
    }
    // Only a lock this call took is released.
    releaseLock(ctx, channel, 0x800d9834);
  }
  guestCall(ctx, restoreInterrupts, 0x800d98ac, enabled);

  if (!slot) return finish(error ? 0 : 1);
  uint32_t state = guestCall(ctx, disableInterrupts, 0x800d98c0);
  detach(ctx, channel, 0x800d9904);
  guestCall(ctx, restoreInterrupts, 0x800d9918, state);
  state = guestCall(ctx, disableInterrupts, 0x800d9920);
  if (memRead32(presenceStamp(channel)) != stamp) error = true;
  if (!error) {
    ExiChannel::cachedId.set(record, read32(out));
    ExiChannel::cachedIdStamp.set(record, stamp);
  }
  guestCall(ctx, restoreInterrupts, 0x800d9968, state);
  finish(error ? 0 : ExiChannel::cachedIdStamp.get(record));
}

// (channel, ignored): the queued identification of a slot's device 0, run
// when the channel's holder unlocks.
GUEST_FUNCTION(0x800d95f4, exiIdRetryCallback) {
  const uint32_t channel = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  guestCall(ctx, exiGetDeviceId, 0x800d9608, channel, 0, frame.local(0));
  frame.leave(ctx);
}

// (): the driver's start.
GUEST_FUNCTION(0x800d925c, initExi) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  while ((read32(controlRegister(0)) & 1) != 0 || (read32(controlRegister(1)) & 1) != 0 ||
         (read32(controlRegister(2)) & 1) != 0)
    pollPoint(ctx, 0x800d9274);
  guestCall(ctx, maskInterrupts, 0x800d92b4, 0x007F8000);
  for (uint32_t channel = 0; channel < 3; ++channel) write32(statusRegister(channel), 0);
  write32(statusRegister(0), 0x2000);
  const uint32_t exiHandler = 0x800d8ebc;
  const uint32_t transferHandler = 0x800d8f74;
  const uint32_t attachHandler = 0x800d918c;
  const uint32_t handlers[8][2] = {{9, exiHandler},  {10, transferHandler}, {11, attachHandler},
                                   {12, exiHandler}, {13, transferHandler}, {14, attachHandler},
                                   {15, exiHandler}, {16, transferHandler}};
  for (const auto& [n, handler] : handlers) guestCall(ctx, setInterruptHandler, 0x800d92e4, n, handler);
  guestCall(ctx, exiGetDeviceId, 0x800d936c, 0, 2, kExiDevice2Id);

  const uint32_t word = frame.local(0);
  if (memRead32(kEmulationOverride) != 0) {
    memWrite32(presenceStamp(0), 0);
    memWrite32(presenceStamp(1), 0);
    ExiChannel::cachedIdStamp.set(channelRecord(0), 0);
    ExiChannel::cachedIdStamp.set(channelRecord(1), 0);
    guestCall(ctx, exiProbe, 0x800d93a4, 0);
    guestCall(ctx, exiProbe, 0x800d93ac, 1);
  } else if (guestCall(ctx, exiGetDeviceId, 0x800d93c0, 0, 0, word) != 0 && memRead32(word) == kSlotDeviceId) {
    guestCall(ctx, kExiIdentifyDevice, 0x800d93dc, 1, 0);
  } else if (guestCall(ctx, exiGetDeviceId, 0x800d93ec, 1, 0, word) != 0 && memRead32(word) == kSlotDeviceId) {
    guestCall(ctx, kExiIdentifyDevice, 0x800d9408, 0, 2);
  }
  guestCall(ctx, kReportLibraryVersion, 0x800d9414, memRead32(kExiVersionString));
  frame.leave(ctx);
}
