// The battery-backed settings memory and the boot-ROM device on EXI
// channel 0, device 1.
//
// The 64 settings bytes are read once into a buffer; users change the
// buffer under a lock that keeps interrupts disabled, and a release with a
// commit writes the changed tail back, at once or, when the channel is busy,
// from the channel's unlock callback.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kSramBuffer = 0x803CF020;
constexpr uint32_t kSramSize = 64;
constexpr uint32_t kDirtyOffset = 0x803CF060;
constexpr uint32_t kSavedInterrupts = 0x803CF064;
constexpr uint32_t kLocked = 0x803CF068;
constexpr uint32_t kSynced = 0x803CF06C;
constexpr uint32_t kLockedOffset = 20;   // every user locks at the extended block
constexpr uint32_t kValidatedWord = 60;
constexpr uint32_t kEntries = 48;

constexpr uint32_t kChannel = 0;
constexpr uint32_t kDevice = 1;
constexpr uint32_t kClock = 3;
constexpr uint32_t kWriteBackSram = 0x800f301c;

constexpr uint32_t kReadSettings = 0x20000100;
constexpr uint32_t kWriteSettings = 0xA0000100;
constexpr uint32_t kReadControl = 0x21000800;
constexpr uint32_t kWriteControl = 0xA1000800;

uint16_t validated(uint16_t value) {
  return (value & 0x7C00) == 0x5000 || (value & 0x00C0) == 0x00C0 ? 0 : value;
}

// The inline lock: the pointer to the extended block, or 0 when the buffer
// is already locked (interrupts then stay as they were).
uint32_t lockSram(GuestCpuContext& ctx, uint32_t returnAddress) {
  const uint32_t enabled = guestCall(ctx, disableInterrupts, returnAddress);
  if (read32(kLocked) != 0) {
    guestCall(ctx, restoreInterrupts, returnAddress + 8, enabled);
    return 0;
  }
  write32(kSavedInterrupts, enabled);
  write32(kLocked, 1);
  return kSramBuffer + kLockedOffset;
}

// One exchange with the device on a locked, selected channel: the command,
// then the transfer. Returns 1 when every step succeeded.
struct Exchange {
  uint32_t command;
  uint32_t buffer;
  uint32_t length;
  uint32_t direction;  // 0 read, 1 write
  bool dma;
};

uint32_t runExchange(GuestCpuContext& ctx, uint32_t commandWord, const Exchange& x, uint32_t unlockedCallback,
                     uint32_t returnAddress) {
  if (guestCall(ctx, exiLock, returnAddress, kChannel, kDevice, unlockedCallback) == 0) return 0;
  if (guestCall(ctx, exiSelect, returnAddress + 4, kChannel, kDevice, kClock) == 0) {
    guestCall(ctx, exiUnlock, returnAddress + 8, kChannel);
    return 0;
  }
  memWrite32(commandWord, x.command);
  bool error = guestCall(ctx, exiImmediate, returnAddress + 12, kChannel, commandWord, 4, 1, 0) == 0;
  error |= guestCall(ctx, exiSync, returnAddress + 16, kChannel) == 0;
  if (x.dma) {
    error |= guestCall(ctx, exiDma, returnAddress + 20, kChannel, x.buffer, x.length, x.direction, 0) == 0;
    error |= guestCall(ctx, exiSync, returnAddress + 24, kChannel) == 0;
  } else if (x.length <= 4) {
    error |= guestCall(ctx, exiImmediate, returnAddress + 20, kChannel, x.buffer, x.length, x.direction, 0) == 0;
    error |= guestCall(ctx, exiSync, returnAddress + 24, kChannel) == 0;
  } else {
    error |= guestCall(ctx, exiImmediateEx, returnAddress + 20, kChannel, x.buffer, x.length, x.direction) == 0;
  }
  error |= guestCall(ctx, exiDeselect, returnAddress + 28, kChannel) == 0;
  guestCall(ctx, exiUnlock, returnAddress + 32, kChannel);
  return error ? 0 : 1;
}

// Writes the buffer back from the lowest changed offset; a busy channel
// leaves the callback queued.
uint32_t writeBack(GuestCpuContext& ctx, uint32_t commandWord, uint32_t returnAddress) {
  const uint32_t offset = read32(kDirtyOffset);
  const uint32_t ok = runExchange(
      ctx, commandWord,
      Exchange{kWriteSettings + offset * 64, kSramBuffer + offset, kSramSize - offset, 1, false}, kWriteBackSram,
      returnAddress);
  write32(kSynced, ok);
  if (ok != 0) write32(kDirtyOffset, kSramSize);
  return ok;
}

}  // namespace

void unlockSram(GuestCpuContext& ctx);

// (): reads the settings once and validates the last word.
GUEST_FUNCTION(0x800f3154, initSram) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  write32(kSavedInterrupts, 0);
  write32(kLocked, 0);
  guestCall(ctx, kInvalidateDataCacheRange, 0x800f3184, kSramBuffer, kSramSize);
  const uint32_t ok =
      runExchange(ctx, frame.local(0), Exchange{kReadSettings, kSramBuffer, kSramSize, 0, true}, 0, 0x800f31a0);
  write32(kSynced, ok);
  write32(kDirtyOffset, kSramSize);
  uint32_t block = lockSram(ctx, 0x800f32a0);
  const uint16_t value = validated(read16(block + kValidatedWord - kLockedOffset));
  guestCall(ctx, unlockSram, 0x800f32c0, 0, kLockedOffset);
  block = lockSram(ctx, 0x800f32c8);
  if (read16(block + kValidatedWord - kLockedOffset) != value) {
    write16(block + kValidatedWord - kLockedOffset, value);
    guestCall(ctx, unlockSram, 0x800f3320, 1, kLockedOffset);
  } else {
    guestCall(ctx, unlockSram, 0x800f3334, 0, kLockedOffset);
  }
  frame.leave(ctx);
}

// (commit, offset) -> synced flag: releases the lock, writing back first
// when commit is set.
GUEST_FUNCTION(0x800f3354, unlockSram) {
  const uint32_t commit = ctx.r[3];
  const uint32_t offset = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  if (commit != 0) {
    if (offset == 0) {
      if ((read8(kSramBuffer + 19) & 3) == 3) write8(kSramBuffer + 19, read8(kSramBuffer + 19) & 0xFC);
      uint16_t sum = 0;
      uint16_t inverse = 0;
      for (uint32_t at = 12; at < 20; at += 2) {
        const uint16_t word = read16(kSramBuffer + at);
        sum = uint16_t(sum + word);
        inverse = uint16_t(inverse + uint16_t(~word));
      }
      write16(kSramBuffer + 0, sum);
      write16(kSramBuffer + 2, inverse);
    }
    if (offset < read32(kDirtyOffset)) write32(kDirtyOffset, offset);
    if (read32(kDirtyOffset) <= kLockedOffset)
      write16(kSramBuffer + kValidatedWord, validated(read16(kSramBuffer + kValidatedWord)));
    writeBack(ctx, frame.local(0), 0x800f3450);
  }
  write32(kLocked, 0);
  guestCall(ctx, restoreInterrupts, 0x800f3614, read32(kSavedInterrupts));
  ctx.r[3] = read32(kSynced);
  frame.leave(ctx);
}

// (channel, 0), both ignored: the write-back again, once the channel's
// holder unlocked it.
GUEST_FUNCTION(0x800f301c, writeBackSram) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  writeBack(ctx, frame.local(0), 0x800f3040);
  frame.leave(ctx);
}

// () -> 1 when the device matches the buffer.
GUEST_FUNCTION(0x800f3634, isSramSynced) { ctx.r[3] = read32(kSynced); }

// (buffer, length, ROM offset) -> 1/0: a block of the boot ROM.
GUEST_FUNCTION(0x800f3644, readRom) {
  const uint32_t buffer = ctx.r[3];
  const uint32_t length = ctx.r[4];
  const uint32_t offset = ctx.r[5];
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  guestCall(ctx, kInvalidateDataCacheRange, 0x800f3670, buffer, length);
  ctx.r[3] = runExchange(ctx, frame.local(0), Exchange{offset * 64, buffer, length, 0, true}, 0, 0x800f3680);
  frame.leave(ctx);
}

// (index) -> 16-bit entry of the settings.
GUEST_FUNCTION(0x800f3768, getSramEntry) {
  const uint32_t index = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t block = lockSram(ctx, 0x800f3780);
  if (block == 0) {  // nested: nothing can be addressed
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  const uint16_t value = read16(block + kEntries - kLockedOffset + 2 * index);
  guestCall(ctx, unlockSram, 0x800f37c4, 0, kLockedOffset);
  ctx.r[3] = value;
  frame.leave(ctx);
}

// (index, 16-bit value): commits only a change.
GUEST_FUNCTION(0x800f37e0, setSramEntry) {
  const uint32_t index = ctx.r[3];
  const uint16_t value = uint16_t(ctx.r[4]);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t block = lockSram(ctx, 0x800f37fc);
  if (block != 0) {
    const uint32_t entry = block + kEntries - kLockedOffset + 2 * index;
    if (read16(entry) != value) {
      write16(entry, value);
      guestCall(ctx, unlockSram, 0x800f3850, 1, kLockedOffset);
    } else {
      guestCall(ctx, unlockSram, 0x800f3864, 0, kLockedOffset);
    }
  }
  frame.leave(ctx);
}

// (out address) -> 1/0: the device's control word.
GUEST_FUNCTION(0x800f387c, readControlWord) {
  const uint32_t out = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t word = frame.local(4);
  memWrite32(word, read32(out));
  const uint32_t ok = runExchange(ctx, frame.local(0), Exchange{kReadControl, word, 4, 0, false}, 0, 0x800f38a0);
  if (ok != 0 || memRead32(word) != read32(out)) write32(out, memRead32(word));
  ctx.r[3] = ok;
  frame.leave(ctx);
}

// () -> 1/0: writes 0 to the control word.
GUEST_FUNCTION(0x800f3998, clearControlWord) {
  GuestFrame frame = GuestFrame::enter(ctx, 8);
  const uint32_t word = frame.local(4);
  memWrite32(word, 0);
  ctx.r[3] = runExchange(ctx, frame.local(0), Exchange{kWriteControl, word, 4, 1, false}, 0, 0x800f39b8);
  frame.leave(ctx);
}
