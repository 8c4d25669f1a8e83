// The kernel's own use of the audio DSP: a small init program run once at
// boot, and the halt that stops audio DMA and puts the DSP back into its
// boot ROM.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kDsp = 0xCC005000;
constexpr uint32_t kMailToDspHigh = kDsp + 0x00;
constexpr uint32_t kMailFromDspHigh = kDsp + 0x04;
constexpr uint32_t kMailFromDspLow = kDsp + 0x06;
constexpr uint32_t kControl = kDsp + 0x0A;
constexpr uint32_t kRegister12 = kDsp + 0x12;
constexpr uint32_t kAramMainAddress = kDsp + 0x20;
constexpr uint32_t kAramAddress = kDsp + 0x24;
constexpr uint32_t kAramCount = kDsp + 0x28;
constexpr uint32_t kAiDmaControl = kDsp + 0x36;

constexpr uint16_t kReset = 0x0001;
constexpr uint16_t kPiInterruptMarker = 0x0004;
constexpr uint16_t kAramInterrupt = 0x0020;
constexpr uint16_t kDspHalt = 0x0800;
constexpr uint16_t kHaltedAndCleared = 0x08AC;

constexpr uint32_t kStaging = 0x81000000;
constexpr uint32_t kInitProgram = 0x8034BD90;  // in the executable's data
constexpr uint32_t kProgramSize = 128;
constexpr uint32_t kGetMem1ArenaHigh = 0x800ed880;
constexpr uint32_t kFlushDataCacheRange = 0x800ede08;
constexpr uint32_t kConfigureAudioClock = 0x800ed914;

void copy(uint32_t to, uint32_t from, uint32_t length) {
  for (uint32_t i = 0; i < length; i += 4) write32(to + i, read32(from + i));
}

void resetAndWait(GuestCpuContext& ctx, uint32_t loopAddress) {
  write16(kControl, read16(kControl) | kReset);
  while ((read16(kControl) & kReset) != 0) pollPoint(ctx, loopAddress);
}

void drainMailFromDsp(GuestCpuContext& ctx, uint32_t loopAddress) {
  for (;;) {
    const uint16_t high = read16(kMailFromDspHigh);
    read16(kMailFromDspLow);
    if ((high & 0x8000) == 0) return;
    pollPoint(ctx, loopAddress);
  }
}

void aramDmaOfTheProgram(GuestCpuContext& ctx, uint32_t loopAddress) {
  write32(kAramMainAddress, 0x01000000);
  write32(kAramAddress, 0);
  write32(kAramCount, 0x00000020);
  uint16_t control;
  while (((control = read16(kControl)) & kAramInterrupt) == 0) pollPoint(ctx, loopAddress);
  write16(kControl, control);
}

void waitTicks(GuestCpuContext& ctx, int32_t ticks, uint32_t loopAddress) {
  const uint32_t start = guestCall(ctx, readTimeBaseLow, loopAddress);
  while (int32_t(guestCall(ctx, readTimeBaseLow, loopAddress) - start) <= ticks) pollPoint(ctx, loopAddress);
}

}  // namespace

// (): runs the DSP init program once and resets the DSP.
GUEST_FUNCTION(0x800edb34, initDsp) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  if (memRead32(kEmulationOverride) == 0) guestCall(ctx, kConfigureAudioClock, 0x800edb58, 1);
  const uint32_t save = guestCall(ctx, kGetMem1ArenaHigh, 0x800edb60) - kProgramSize;
  copy(save, kStaging, kProgramSize);
  copy(kStaging, kInitProgram, kProgramSize);
  guestCall(ctx, kFlushDataCacheRange, 0x800edb94, kStaging, kProgramSize);
  write16(kRegister12, 0x0043);
  write16(kControl, kHaltedAndCleared);
  resetAndWait(ctx, 0x800edbb4);
  write16(kMailToDspHigh, 0);
  drainMailFromDsp(ctx, 0x800edbd0);
  aramDmaOfTheProgram(ctx, 0x800edc04);
  waitTicks(ctx, 2194, 0x800edc18);
  aramDmaOfTheProgram(ctx, 0x800edc50);
  write16(kControl, read16(kControl) & ~kDspHalt);
  while ((read16(kControl) & 0x0400) != 0) pollPoint(ctx, 0x800edc70);
  write16(kControl, read16(kControl) & ~kPiInterruptMarker);
  while ((read16(kMailFromDspHigh) & 0x8000) == 0) pollPoint(ctx, 0x800edc90);
  read16(kMailFromDspLow);
  write16(kControl, read16(kControl) | kPiInterruptMarker);
  write16(kControl, kHaltedAndCleared);
  resetAndWait(ctx, 0x800edcc4);
  copy(kStaging, save, kProgramSize);
  frame.leave(ctx);
}

// (): stops audio DMA, halts the DSP and resets it into its boot ROM.
GUEST_FUNCTION(0x800edcfc, haltDsp) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  write16(kControl, 0x0804);
  write16(kAiDmaControl, read16(kAiDmaControl) & 0x7FFF);
  while ((read16(kControl) & 0x0400) != 0) pollPoint(ctx, 0x800edd1c);
  while ((read16(kControl) & 0x0200) != 0) pollPoint(ctx, 0x800edd2c);
  write16(kControl, kHaltedAndCleared);
  write16(kMailToDspHigh, 0);
  drainMailFromDsp(ctx, 0x800edd44);
  waitTicks(ctx, 44, 0x800edd64);
  resetAndWait(ctx, 0x800edd84);
  frame.leave(ctx);
}
