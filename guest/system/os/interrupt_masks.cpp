// Interrupt masks and external-interrupt dispatch.
//
// Device sources are numbered 0-27; interrupt n is the bit 0x80000000 >> n of
// an interrupt set. Two mask words in low memory say which sources are off;
// the enable bits of the five device groups (MI, DSP, AI, the EXI channels,
// PI) are always rewritten from both words together. An external interrupt
// decodes the PI cause into interrupt numbers, picks one by the executable's
// priority list and calls its handler with rescheduling held off.
#include <bit>

#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kPiCause = 0xCC003000;
constexpr uint32_t kPiMask = 0xCC003004;
constexpr uint32_t kMiMask = 0xCC00401C;
constexpr uint32_t kMiStatus = 0xCC00401E;
constexpr uint32_t kDspControl = 0xCC00500A;
constexpr uint32_t kAiControl = 0xCD006C00;
constexpr uint32_t kExiStatus = 0xCD006800;  // + 20 per channel
constexpr uint32_t kSystemChipControl = 0xCD000034;
constexpr uint32_t kHandlerTableAddress = 0x80003040;
constexpr uint32_t kPiGroupBits = 0x00F0;  // MI, DSP, AI and EXI reach the PI through these

constexpr uint32_t bit(uint32_t n) { return 0x80000000u >> n; }

// The PI cause bit of interrupts 17-27.
constexpr uint32_t kPiBits[11] = {0x0800, 0x0200, 0x0400, 0x0008, 0x0004, 0x0002,
                                  0x0001, 0x0100, 0x1000, 0x2000, 0x4000};

// Sources 28-31 have no device; the group writes never remove them.
constexpr uint32_t kSourceBits = 0xFFFFFFF0;

// The mask update shared by maskInterrupts, unmaskInterrupts and
// initInterrupts, with interrupts already disabled.
void writeGroups(GuestCpuContext& ctx, uint32_t affected, uint32_t combined, uint32_t returnAddress);

}  // namespace

// (remaining set, combined mask) -> remaining set without the group written.
GUEST_FUNCTION(0x800f16cc, writeInterruptGroupMask) {
  const uint32_t remaining = ctx.r[3];
  const uint32_t combined = ctx.r[4];
  const auto unmasked = [combined](uint32_t n) { return (combined & bit(n)) == 0; };
  if (remaining == 0) {
    ctx.r[3] = 0;
    return;
  }
  const uint32_t n = uint32_t(std::countl_zero(remaining));
  uint32_t removed = 0;
  if (n <= 4) {
    uint16_t value = 0;
    for (uint32_t k = 0; k <= 4; ++k)
      if (unmasked(k)) value |= uint16_t(1u << k);
    write16(kMiMask, value);
    removed = 0xF8000000;
  } else if (n <= 7) {
    uint16_t value = read16(kDspControl) & 0xFE07;
    if (unmasked(5)) value |= 0x0010;
    if (unmasked(6)) value |= 0x0040;
    if (unmasked(7)) value |= 0x0100;
    write16(kDspControl, value);
    removed = 0x07000000;
  } else if (n == 8) {
    uint32_t value = read32(kAiControl) & ~0x2Cu;
    if (unmasked(8)) value |= 0x04;
    write32(kAiControl, value);
    removed = 0x00800000;
  } else if (n <= 11) {
    uint32_t value = read32(kExiStatus) & ~0x2C0Fu;
    if (unmasked(9)) value |= 0x0001;
    if (unmasked(10)) value |= 0x0004;
    if (unmasked(11)) value |= 0x0400;
    write32(kExiStatus, value);
    removed = 0x00700000;
  } else if (n <= 14) {
    uint32_t value = read32(kExiStatus + 20) & ~0x0C0Fu;
    if (unmasked(12)) value |= 0x0001;
    if (unmasked(13)) value |= 0x0004;
    if (unmasked(14)) value |= 0x0400;
    write32(kExiStatus + 20, value);
    removed = 0x000E0000;
  } else if (n <= 16) {
    uint32_t value = read32(kExiStatus + 40) & ~0x000Fu;
    if (unmasked(15)) value |= 0x0001;
    if (unmasked(16)) value |= 0x0004;
    write32(kExiStatus + 40, value);
    removed = 0x00018000;
  } else if (n <= 27) {
    uint32_t value = kPiGroupBits;
    for (uint32_t k = 17; k <= 27; ++k)
      if (unmasked(k)) value |= kPiBits[k - 17];
    write32(kPiMask, value);
    removed = 0x00007FF0;
  }
  ctx.r[3] = remaining & ~removed;
}

namespace {

void writeGroups(GuestCpuContext& ctx, uint32_t affected, uint32_t combined, uint32_t returnAddress) {
  uint32_t remaining = affected & kSourceBits;
  while (remaining != 0) remaining = guestCall(ctx, writeInterruptGroupMask, returnAddress, remaining, combined);
}

}  // namespace

// (interrupt set) -> previous interruptMask; masks the set at its devices.
GUEST_FUNCTION(0x800f1928, maskInterrupts) {
  const uint32_t set = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f1940);
  const uint32_t previous = memRead32(kInterruptMask);
  const uint32_t user = memRead32(kUserInterruptMask);
  memWrite32(kInterruptMask, previous | set);
  writeGroups(ctx, set & ~(previous | user), previous | set | user, 0x800f1970);
  guestCall(ctx, restoreInterrupts, 0x800f1984, enabled);
  ctx.r[3] = previous;
  frame.leave(ctx);
}

// (interrupt set) -> previous interruptMask; enables the sources of the set
// that no mask word still holds.
GUEST_FUNCTION(0x800f19a8, unmaskInterrupts) {
  const uint32_t set = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f19c0);
  const uint32_t previous = memRead32(kInterruptMask);
  const uint32_t user = memRead32(kUserInterruptMask);
  memWrite32(kInterruptMask, previous & ~set);
  writeGroups(ctx, set & (previous | user), (previous & ~set) | user, 0x800f19f0);
  guestCall(ctx, restoreInterrupts, 0x800f1a04, enabled);
  ctx.r[3] = previous;
  frame.leave(ctx);
}

// (): clears the handler table and both mask words, masks every source at
// its device and installs the external-interrupt entry.
GUEST_FUNCTION(0x800f1608, initInterrupts) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  memWrite32(kInterruptHandlerTable, kHandlerTableAddress);
  for (uint32_t offset = 0; offset < 128; offset += 4) memWrite32(kHandlerTableAddress + offset, 0);
  memWrite32(kInterruptMask, 0);
  memWrite32(kUserInterruptMask, 0);
  write32(kPiMask, 0xF0);
  write32(kSystemChipControl, 0x40000000);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f166c);
  const uint32_t previous = memRead32(kInterruptMask);
  const uint32_t user = memRead32(kUserInterruptMask);
  const uint32_t set = kSourceBits;
  memWrite32(kInterruptMask, previous | set);
  writeGroups(ctx, set & ~(previous | user), previous | set | user, 0x800f1690);
  guestCall(ctx, restoreInterrupts, 0x800f16a8, enabled);
  guestCall(ctx, setExceptionHandler, 0x800f16b8, 4, 0x800f1ccc);
  frame.leave(ctx);
}

// (exception kind, interrupted context): does not return. Decodes the
// pending sources, calls the handler of the one the priority list puts
// first, and resumes.
GUEST_FUNCTION(0x800f1a28, dispatchExternalInterrupt) {
  const uint32_t context = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t cause = read32(kPiCause) & ~0x10000u;
  const uint32_t enabledCauses = read32(kPiMask);
  if (cause == 0 || (cause & enabledCauses) == 0) {
    guestCall(ctx, kHookedLoadContext, 0x800f1a5c, context);
    frame.leave(ctx);
    return;
  }

  uint32_t pending = 0;
  if (cause & 0x0080) {
    const uint16_t status = read16(kMiStatus);
    for (uint32_t k = 0; k <= 4; ++k)
      if (status & (1u << k)) pending |= bit(k);
  }
  if (cause & 0x0040) {
    const uint16_t control = read16(kDspControl);
    if (control & 0x0008) pending |= bit(5);
    if (control & 0x0020) pending |= bit(6);
    if (control & 0x0080) pending |= bit(7);
  }
  if (cause & 0x0020) {
    if (read32(kAiControl) & 0x08) pending |= bit(8);
  }
  if (cause & 0x0010) {
    for (uint32_t c = 0; c < 3; ++c) {
      const uint32_t status = read32(kExiStatus + 20 * c);
      if (status & 0x0002) pending |= bit(9 + 3 * c);
      if (status & 0x0008) pending |= bit(10 + 3 * c);
      if (c < 2 && (status & 0x0800)) pending |= bit(11 + 3 * c);
    }
  }
  for (uint32_t k = 17; k <= 27; ++k)
    if (cause & kPiBits[k - 17]) pending |= bit(k);

  pending &= ~(memRead32(kInterruptMask) | memRead32(kUserInterruptMask));
  if (pending == 0) {
    guestCall(ctx, kHookedLoadContext, 0x800f1c14, context);
    frame.leave(ctx);
    return;
  }

  // The executable's list has no length; it is expected to cover every
  // source. A zero word ends it, and a source no word covers is not taken.
  uint32_t selected = 0;
  for (uint32_t entry = kInterruptPriorityList;; entry += 4) {
    const uint32_t word = read32(entry);
    if (word == 0) break;
    if ((word & pending) != 0) {
      selected = word & pending;
      break;
    }
  }
  const uint32_t n = uint32_t(std::countl_zero(selected));
  const uint32_t handler = selected == 0 ? 0 : read32(memRead32(kInterruptHandlerTable) + 4 * n);
  if (handler == 0) {
    guestCall(ctx, kHookedLoadContext, 0x800f1c60, context);
    frame.leave(ctx);
    return;
  }
  if (n > 4) {
    memWrite16(kLastInterrupt, uint16_t(n));
    const uint64_t now = guestCall64(ctx, readTimeBase64, 0x800f1c80);
    memWrite64(kLastInterruptTime, now);
    memWrite32(kLastInterruptSrr0, SavedContext::srr0.get(context));
  }
  guestCall(ctx, disableScheduler, 0x800f1ca0);
  guestCall(ctx, handler, 0x800f1cac, n, context);
  guestCall(ctx, enableScheduler, 0x800f1cb0);
  guestCall(ctx, rescheduleIfPending, 0x800f1cb4);
  guestCall(ctx, kHookedLoadContext, 0x800f1cbc, context);
  frame.leave(ctx);
}

// (4, interrupted context): completes the interrupted context's register
// image and continues in dispatchExternalInterrupt. Does not return.
GUEST_FUNCTION(0x800f1ccc, externalInterruptEntry) {
  kernel::saveExceptionRegisters(ctx, ctx.r[4]);
  GuestFrame::enter(ctx, 0);
  dispatchExternalInterrupt(ctx);  // a branch
}
