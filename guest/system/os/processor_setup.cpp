// Processor and clock set-up before the kernel proper starts: the
// paired-single unit, the floating-point registers, and the audio clock of
// the system chip.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kSprHid2Register = 920;
constexpr uint32_t kMsrFpAvailable = 0x2000;
constexpr uint32_t kPairedConstant = 0x804562A8;  // two singles
constexpr uint32_t kDoubleConstant = 0x804562B0;
constexpr uint32_t kInvalidateInstructionCache = 0x800edf20;
constexpr uint32_t kAudioClockControl = 0xCD800180;
constexpr uint32_t kAudioClockDivider = 0xCD8001CC;
constexpr uint32_t kAudioClockReset = 0xCD8001D0;

// Spins until count microseconds of time base have passed since start.
void waitMicroseconds(GuestCpuContext& ctx, uint32_t start, uint32_t count, uint32_t loopAddress) {
  const uint32_t ticksPer8Us = memRead32(kBusClock) / 4 / 125000;
  for (;;) {
    const uint32_t now = guestCall(ctx, readTimeBaseLow, loopAddress);
    if (uint64_t(now - start) * 8 / ticksPer8Us >= count) return;
    pollPoint(ctx, loopAddress);
  }
}

}  // namespace

// (): quantised loads and stores and paired singles on, GQRs cleared.
GUEST_FUNCTION(0x800eccb4, initPairedSingleUnit) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  writeSpr(ctx, kSprHid2Register, readSpr(ctx, kSprHid2Register) | 0xA0000000);
  guestCall(ctx, kInvalidateInstructionCache, 0x800eccd4);
  for (uint32_t& gqr : ctx.gqr) gqr = 0;
  frame.leave(ctx);
}

// (): every floating-point register from the kernel's two constants.
GUEST_FUNCTION(0x800eba60, initFloatingPointRegisters) {
  writeMsr(ctx, ctx.msr | kMsrFpAvailable, 0x800eba6c);
  if ((readSpr(ctx, kSprHid2Register) & 0x20000000) != 0) {
    psqLoad(ctx, 0, kPairedConstant, 0, 0);
    for (int fr = 1; fr < 32; ++fr) {
      ctx.ps0[fr] = ctx.ps0[0];
      ctx.ps1[fr] = ctx.ps1[0];
    }
  }
  const double value = readF64(kDoubleConstant);
  for (double& half : ctx.ps0) half = value;
  writeFpscrFields(ctx, 0xFF, read32(kDoubleConstant + 4));
}

// (mode): programs the audio clock of the system chip, waiting between the
// steps.
GUEST_FUNCTION(0x800ed914, configureAudioClock) {
  const uint32_t mode = ctx.r[3];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  write32(kAudioClockControl, ((read32(kAudioClockControl) & ~0x100u) | mode << 8) & ~0x80u);
  write32(kAudioClockReset, read32(kAudioClockReset) & 0x3FFFFFFF);
  uint32_t start = guestCall(ctx, readTimeBaseLow, 0x800ed97c);
  waitMicroseconds(ctx, start, 100, 0x800ed984);
  const uint32_t divider = mode != 0 ? 0x04B0FFCE : 0x04640FC0;
  write32(kAudioClockDivider, (read32(kAudioClockDivider) & 0xF8000000) | divider);
  start = guestCall(ctx, readTimeBaseLow, 0x800eda10);
  waitMicroseconds(ctx, start, 100, 0x800eda18);
  write32(kAudioClockReset, read32(kAudioClockReset) & ~0x10000000u);
  start = guestCall(ctx, readTimeBaseLow, 0x800eda6c);
  waitMicroseconds(ctx, start, 1000, 0x800eda74);
  write32(kAudioClockReset, read32(kAudioClockReset) | 0x40000000);
  start = guestCall(ctx, readTimeBaseLow, 0x800edac8);
  waitMicroseconds(ctx, start, 1000, 0x800edad0);
  write32(kAudioClockReset, read32(kAudioClockReset) | 0x80000000);
  start = guestCall(ctx, readTimeBaseLow, 0x800edb24);
  waitMicroseconds(ctx, start, 1000, 0x800edb2c);
  frame.leave(ctx);
}
