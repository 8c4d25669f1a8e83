#include "runtime/timebase.h"

#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "runtime/guest_memory.h"
#include "runtime/poll.h"

Decrementer decrementer;

namespace {

uint64_t clockFrequency = 1;
uint64_t clockStart = 0;
double speedFactor = 1.0;

constexpr uint32_t kSprDec = 22;
constexpr uint32_t kSprSrr0 = 26;
constexpr uint32_t kSprSrr1 = 27;
constexpr uint32_t kSprTbl = 268;
constexpr uint32_t kSprTbu = 269;
constexpr uint32_t kSprTblWrite = 284;
constexpr uint32_t kSprTbuWrite = 285;
constexpr uint32_t kSprPvr = 287;
constexpr uint32_t kSprDmaU = 922;
constexpr uint32_t kSprDmaL = 923;
constexpr uint32_t kProcessorVersion = 0x00087102;

// The C library's strtod, independent of the process locale: the decimal
// point is always '.'.
double parseDecimal(const char* text) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return cLocale != nullptr ? strtod_l(text, nullptr, cLocale) : std::strtod(text, nullptr);
}

// Copies the 32-byte lines of a locked-cache transfer.
void lockedCacheTransfer(GuestCpuContext& ctx, uint32_t value) {
  uint32_t dmaU = ctx.spr[kSprDmaU];
  uint32_t memAddress = (dmaU & 0x7FFFFFE0) | 0x80000000u;
  uint32_t cacheAddress = value & 0xFFFFFFE0;
  uint32_t lines = ((dmaU & 0x1F) << 2) | ((value >> 2) & 3);
  uint32_t bytes = lines == 0 ? 4096 : lines * 32;
  uint32_t from = (value & 0x10) ? memAddress : cacheAddress;
  uint32_t to = (value & 0x10) ? cacheAddress : memAddress;
  // A range that would run past the top of the 4 GB window is refused: the
  // bytes up to the top are copied, nothing beyond.
  uint64_t room = 0x100000000ull - std::max(from, to);
  uint32_t n = uint32_t(std::min<uint64_t>(bytes, room));
  std::memmove(guestBase + to, guestBase + from, n);
}

}  // namespace

void initGuestClock() {
  const platform::ClockSource& source = platform::clockSource();
  clockFrequency = source.frequency;
  clockStart = source.read();
  speedFactor = 1.0;
  if (const char* text = std::getenv("ZANDORO_SPEED")) {
    double x = parseDecimal(text);
    x = x < 16 ? x : 16;
    x = x > 0.25 ? x : 0.25;
    speedFactor = x;
  }
}

double guestSpeedFactor() { return speedFactor; }

uint64_t guestTimeNow() {
  uint64_t delta = platform::readCounter() - clockStart;
  if (speedFactor != 1.0) {
    double scaled = double(delta) * speedFactor;
    delta = scaled < 18446744073709551616.0 ? uint64_t(scaled) : ~0ull;
  }
  return (delta / clockFrequency) * kTimeBaseRate + ((delta % clockFrequency) * kTimeBaseRate) / clockFrequency;
}

uint32_t readTimeBase(GuestCpuContext&, uint32_t tbrNumber) {
  uint64_t tb = guestTimeNow();
  return tbrNumber == kSprTbu ? uint32_t(tb >> 32) : uint32_t(tb);
}

uint32_t readSpr(GuestCpuContext& ctx, uint32_t spr) {
  switch (spr) {
    case kSprDec: return uint32_t(decrementer.deadline - guestTimeNow());
    case kSprSrr0: return ctx.srr0;
    case kSprSrr1: return ctx.srr1;
    case kSprTbl: return uint32_t(guestTimeNow());
    case kSprTbu: return uint32_t(guestTimeNow() >> 32);
    case kSprPvr: return kProcessorVersion;
    default: return ctx.spr[spr & 0x3FF];
  }
}

void writeSpr(GuestCpuContext& ctx, uint32_t spr, uint32_t value) {
  switch (spr) {
    case kSprDec: {
      auto v = int32_t(value);
      decrementer.deadline = guestTimeNow() + uint64_t(v > 0 ? v : 0);
      decrementer.armed = true;
      decrementer.pending = false;
      if (v <= 0) {
        decrementer.pending = true;
        decrementer.armed = false;
        pollFlag.store(1, std::memory_order_relaxed);
      }
      return;
    }
    case kSprSrr0: ctx.srr0 = value; return;
    case kSprSrr1: ctx.srr1 = value; return;
    case kSprTblWrite:
    case kSprTbuWrite: return;  // the time base cannot be set
    case kSprDmaL:
      ctx.spr[kSprDmaL] = value;
      if (value & 2) {
        lockedCacheTransfer(ctx, value);
        ctx.spr[kSprDmaL] = value & ~3u;
      }
      return;
    default: ctx.spr[spr & 0x3FF] = value; return;
  }
}

void zeroCacheLine(GuestCpuContext&, uint32_t address) {
  if ((address & 0xFC000000) == 0xCC000000) return;
  std::memset(guestBase + (address & ~31u), 0, 32);
}

void writeFpscrFields(GuestCpuContext& ctx, uint32_t fieldMask, uint32_t value) {
  uint32_t mask = 0;
  for (int k = 0; k < 8; ++k)
    if (fieldMask >> k & 1) mask |= 0xFu << (4 * k);
  ctx.fpscr = (value & mask) | (ctx.fpscr & ~mask);
}
