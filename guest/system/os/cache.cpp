// Cache operations and the locked cache.
//
// Guest memory has no cache in front of it, so the range operations only
// walk the 32-byte lines a range covers; zeroing is the one that changes
// memory. The locked cache is the 16 KB scratch area at 0xE0000000, filled
// and emptied at once by the runtime's DMA register write, so its DMA queue
// is always empty.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kSprHid0 = 1008;
constexpr uint32_t kSprDmaU = 922;
constexpr uint32_t kSprDmaL = 923;
constexpr uint32_t kSprDbat3U = 542;
constexpr uint32_t kSprDbat3L = 543;
constexpr uint32_t kSprL2cr = 1017;

constexpr uint32_t kLockedCache = 0xE0000000;
constexpr uint32_t kCacheTexts = 0x8034BE10;  // the module's report texts
constexpr uint32_t kMsrMachineCheck = 0x1000;

// Visits the lines of [address, address + length) in ascending order.
template <class Operation>
void visitLines(GuestCpuContext& ctx, uint32_t address, uint32_t length, uint32_t loopAddress, Operation operation) {
  if (length == 0) return;
  const uint32_t lines = ((address & 31) + length + 31) / 32;
  uint32_t line = address & ~31u;
  for (uint32_t i = 0; i < lines; ++i, line += 32) {
    if (i != 0) pollPoint(ctx, loopAddress);
    operation(line);
  }
}

void noEffect(uint32_t) {}

void setHid0Bits(GuestCpuContext& ctx, uint32_t bits) { writeSpr(ctx, kSprHid0, readSpr(ctx, kSprHid0) | bits); }

}  // namespace

GUEST_FUNCTION(0x800eddc8, enableDataCache) { setHid0Bits(ctx, 0x4000); }

// Range operations: (address, length in bytes).
GUEST_FUNCTION(0x800edddc, invalidateDataCacheRange) { visitLines(ctx, ctx.r[3], ctx.r[4], 0x800eddf0, noEffect); }
GUEST_FUNCTION(0x800ede08, flushDataCacheRange) { visitLines(ctx, ctx.r[3], ctx.r[4], 0x800ede1c, noEffect); }
GUEST_FUNCTION(0x800ede38, storeDataCacheRange) { visitLines(ctx, ctx.r[3], ctx.r[4], 0x800ede4c, noEffect); }
GUEST_FUNCTION(0x800ede68, flushDataCacheRangeNoSync) { visitLines(ctx, ctx.r[3], ctx.r[4], 0x800ede7c, noEffect); }
GUEST_FUNCTION(0x800ede94, cacheRangeOperationB) { visitLines(ctx, ctx.r[3], ctx.r[4], 0x800edea8, noEffect); }
GUEST_FUNCTION(0x800edec0, zeroDataCacheRange) {
  visitLines(ctx, ctx.r[3], ctx.r[4], 0x800eded4, [&ctx](uint32_t line) { zeroCacheLine(ctx, line); });
}
GUEST_FUNCTION(0x800edeec, invalidateInstructionCacheRange) {
  visitLines(ctx, ctx.r[3], ctx.r[4], 0x800edf00, noEffect);
}

GUEST_FUNCTION(0x800edf20, invalidateInstructionCache) { setHid0Bits(ctx, 0x0800); }
GUEST_FUNCTION(0x800edf30, enableInstructionCache) { setHid0Bits(ctx, 0x8000); }

// The body of enableLockedCache: half of the data cache becomes the 16 KB
// scratch area at 0xE0000000, zeroed.
GUEST_FUNCTION(0x800edf44, setUpLockedCache) {
  writeMsr(ctx, ctx.msr | kMsrMachineCheck, 0x800edf50);
  visitLines(ctx, 0x80000000, 1024 * 32, 0x800edf64, noEffect);
  writeSpr(ctx, kSprHid2, readSpr(ctx, kSprHid2) | 0x100F0000);
  writeSpr(ctx, kSprDbat3L, 0xE0000002);
  writeSpr(ctx, kSprDbat3U, 0xE00001FE);
  visitLines(ctx, kLockedCache, 512 * 32, 0x800edfe8, [&ctx](uint32_t line) { zeroCacheLine(ctx, line); });
}

GUEST_FUNCTION(0x800ee010, enableLockedCache) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800ee020);
  guestCall(ctx, setUpLockedCache, 0x800ee028);
  guestCall(ctx, restoreInterrupts, 0x800ee030, enabled);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800ee048, disableLockedCache) {
  visitLines(ctx, kLockedCache, 512 * 32, 0x800ee060, noEffect);
  writeSpr(ctx, kSprHid2, readSpr(ctx, kSprHid2) & ~0x10000000u);
}

// (memory address, locked-cache address, line count, 0 meaning 128): one DMA
// request. Bit 0x10 of the locked-cache address fills the locked cache.
GUEST_FUNCTION(0x800ee094, queueLockedCacheDma) {
  const uint32_t memory = ctx.r[3];
  const uint32_t locked = ctx.r[4];
  const uint32_t lines = ctx.r[5];
  writeSpr(ctx, kSprDmaU, (memory & 0x1FFFFFFF) | ((lines >> 2) & 0x1F));
  writeSpr(ctx, kSprDmaL, locked | ((lines << 2) & 0x0C) | 0x02);
}

// (memory address, locked-cache address, length in bytes) -> number of
// requests of at most 128 lines.
GUEST_FUNCTION(0x800ee0b8, transferLockedCacheDma) {
  uint32_t memory = ctx.r[3];
  uint32_t locked = ctx.r[4];
  const uint32_t length = ctx.r[5];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t lines = uint32_t((uint64_t(length) + 31) / 32);
  const uint32_t requests = (lines + 127) / 128;
  while (lines >= 128) {
    guestCall(ctx, queueLockedCacheDma, 0x800ee100, memory, locked, 0);
    memory += 4096;
    locked += 4096;
    lines -= 128;
    pollPoint(ctx, 0x800ee0f0);
  }
  if (lines > 0) guestCall(ctx, queueLockedCacheDma, 0x800ee140, memory, locked, lines);
  ctx.r[3] = requests;
  frame.leave(ctx);
}

// () -> number of queued locked-cache DMA requests.
GUEST_FUNCTION(0x800ee158, lockedCacheDmaQueueLength) { ctx.r[3] = readSpr(ctx, kSprHid2) >> 24 & 0xF; }

// (maximum queue length): returns once the queue is no longer.
GUEST_FUNCTION(0x800ee164, waitLockedCacheDmaQueue) {
  const uint32_t most = ctx.r[3];
  while ((readSpr(ctx, kSprHid2) >> 24 & 0xF) > most) pollPoint(ctx, 0x800ee164);
}

// (error kind 1, context): reports a machine check. A locked-cache DMA error
// is cleared and the context resumes; anything else dumps the context and
// halts.
GUEST_FUNCTION(0x800ee178, handleMachineCheck) {
  const uint32_t context = ctx.r[4];
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t hid2 = readSpr(ctx, kSprHid2);
  const uint32_t srr1 = SavedContext::srr1.get(context);
  guestCall(ctx, kReportMessage, 0x800ee1a4, kCacheTexts + 48);
  guestCall(ctx, kReportMessage, 0x800ee1bc, kCacheTexts + 72, hid2, srr1);
  if ((hid2 & 0x00F00000) != 0 && (srr1 & 0x00200000) != 0) {
    guestCall(ctx, kReportMessage, 0x800ee1e0, kCacheTexts + 152);
    guestCall(ctx, kReportMessage, 0x800ee1ec, kCacheTexts + 212);
    const uint32_t errorTexts[4][2] = {{0x00800000, 268}, {0x00400000, 332}, {0x00200000, 376}, {0x00100000, 408}};
    for (const auto& [errorBit, text] : errorTexts)
      if (hid2 & errorBit) guestCall(ctx, kReportMessage, 0x800ee200, kCacheTexts + text);
    writeSpr(ctx, kSprHid2, hid2);
    frame.leave(ctx);
    return;
  }
  guestCall(ctx, kReportMessage, 0x800ee294, kCacheTexts + 104);
  guestCall(ctx, kDumpContext, 0x800ee29c, context);
  guestCall(ctx, kHalt, 0x800ee2a0);
  frame.leave(ctx);
}

// (): enables both caches and the L2 cache where they are off and installs
// the machine-check handler.
GUEST_FUNCTION(0x800ee2c0, initCaches) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  if ((readSpr(ctx, kSprHid0) & 0x8000) == 0) {
    guestCall(ctx, enableInstructionCache, 0x800ee2e0);
    guestCall(ctx, kDebugReport, 0x800ee2ec, kCacheTexts + 436);
  }
  if ((readSpr(ctx, kSprHid0) & 0x4000) == 0) {
    guestCall(ctx, enableDataCache, 0x800ee304);
    guestCall(ctx, kDebugReport, 0x800ee310, kCacheTexts + 464);
  }
  if ((readSpr(ctx, kSprL2cr) & 0x80000000) == 0) {
    const uint32_t msr = ctx.msr;
    writeMsr(ctx, 0x30, 0x800ee330);
    writeSpr(ctx, kSprL2cr, readSpr(ctx, kSprL2cr) & ~0x80000000u);
    writeSpr(ctx, kSprL2cr, readSpr(ctx, kSprL2cr) & ~0x80000000u);
    writeSpr(ctx, kSprL2cr, readSpr(ctx, kSprL2cr) | 0x00200000);
    while (readSpr(ctx, kSprL2cr) & 1) pollPoint(ctx, 0x800ee360);
    writeSpr(ctx, kSprL2cr, readSpr(ctx, kSprL2cr) & ~0x00200000u);
    while (readSpr(ctx, kSprL2cr) & 1) {
      guestCall(ctx, kDebugReport, 0x800ee388, kCacheTexts + 0);
      pollPoint(ctx, 0x800ee37c);
    }
    writeMsr(ctx, msr, 0x800ee39c);
    writeSpr(ctx, kSprL2cr, (readSpr(ctx, kSprL2cr) | 0x80000000) & ~0x00200000u);
    guestCall(ctx, kDebugReport, 0x800ee3b8, kCacheTexts + 492);
  }
  guestCall(ctx, kSetErrorHandler, 0x800ee3c4, 1, 0x800ee178);
  guestCall(ctx, kDebugReport, 0x800ee3d0, kCacheTexts + 516);
  frame.leave(ctx);
}
