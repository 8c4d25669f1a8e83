#include "runtime/poll.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/threads.h"
#include "runtime/contexts.h"
#include "runtime/devices.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "runtime/log.h"
#include "runtime/timebase.h"

PollStatistics pollStatistics;

namespace {

constexpr uint64_t kStatisticsWindow = 303750000;  // five seconds of guest time
constexpr int kMaxDeliveriesPerPoll = 16;
constexpr int kExceptionExternal = 4;
constexpr int kExceptionDecrementer = 8;
constexpr uint32_t kCurrentContextWord = 0x800000D4;
constexpr uint32_t kCurrentThreadWord = 0x800000E4;
constexpr uint32_t kExceptionHandlerTable = 0x80003000;
// MSR bits an exception clears: EE, PR, FP, SE and BE.
constexpr uint32_t kMsrClearedOnException = 0xE600;

// SavedContext offsets written by exception entry.
constexpr uint32_t kCr = 128;
constexpr uint32_t kLr = 132;
constexpr uint32_t kCtr = 136;
constexpr uint32_t kXer = 140;
constexpr uint32_t kSrr0 = 408;
constexpr uint32_t kSrr1 = 412;
constexpr uint32_t kState = 418;
constexpr uint16_t kStateExceptionSaved = 0x0002;

void buildCoreTable(PollStatistics& s) {
  std::vector<uint8_t> classes = platform::processorEfficiencyClasses();
  for (size_t i = 0; i < classes.size() && i < 256; ++i) {
    s.efficiencyClassByProcessor[i] = classes[i];
    if (classes[i] > s.maxEfficiencyClass) s.maxEfficiencyClass = classes[i];
  }
}

void sampleCore(PollStatistics& s) {
  if (!s.coreTableBuilt) {
    buildCoreTable(s);
    s.coreTableBuilt = true;  // never retried
  }
  s.coreSamples += 1;
  unsigned processor = platform::currentProcessor() & 0xFF;
  if (s.maxEfficiencyClass != 0 && s.efficiencyClassByProcessor[processor] < s.maxEfficiencyClass)
    s.eCoreSamples += 1;
}

void printStatistics(PollStatistics& s) {
  uint64_t frames = presentedFrameCount();
  uint64_t cpu = platform::threadCpuTime100ns();
  double busy = s.lastCpuMark != 0 ? double(cpu - s.lastCpuMark) / 10000.0 / 5.0 : 0.0;
  double framesPerSecond = double(frames - s.lastFrameMark) / 5.0;
  double msPerFrame = frames > s.lastFrameMark ? 5.0 * busy / double(frames - s.lastFrameMark) : 0.0;
  double eCorePercent = s.coreSamples != 0 ? double(s.eCoreSamples) * 100.0 / double(s.coreSamples) : 0.0;
  printLog("[perf] per second: %.1f frames, game thread busy %.0f ms (%.1f ms/frame), %ld polls, %ld exceptions, "
           "on E-core %.0f%% of samples\n",
           framesPerSecond, busy, msPerFrame, long(s.pollCount / 5), long(s.exceptionCount / 5), eCorePercent);
  s.coreSamples = 0;
  s.eCoreSamples = 0;
  s.lastFrameMark = frames;
  s.lastCpuMark = cpu;
  const int32_t* n = pollRequestCounts;
  printLog("[perf] requests: mail:%ld mailread:%ld pi:%ld pimask:%ld ios:%ld loadctx:%ld pending:%ld\n",
           long(n[1] / 5), long(n[2] / 5), long(n[3] / 5), long(n[4] / 5), long(n[5] / 5), long(n[6] / 5),
           long(n[10] / 5));
  std::memset(pollRequestCounts, 0, sizeof pollRequestCounts);
}

void tickThreadMain(void*) {
  // The 1-ms timer resolution a tick needs has no request on Linux:
  // nanosleep is already fine-grained, for this thread and the idle sleep.
  if (!platform::makeThreadTimeCritical())
    printLog("tick thread: time-critical priority refused, running at normal priority\n");
  for (;;) {
    platform::sleepMilliseconds(1);
    pollFlag.store(1, std::memory_order_relaxed);
  }
}

}  // namespace

bool anyInterruptPending() { return decrementer.pending || interruptPending(); }

void poll(GuestCpuContext& ctx, uint32_t resumeAddress) {
  PollStatistics& s = pollStatistics;
  s.pollCount += 1;
  if (s.pollCount % 64 == 0) sampleCore(s);

  uint64_t now = guestTimeNow();
  if (now - s.windowStart > kStatisticsWindow) {
    if (s.windowStart != 0 && (std::getenv("ZANDORO_PERF") != nullptr || std::getenv("ZANDORO_FPS") != nullptr))
      printStatistics(s);
    s.exceptionCount = 0;
    s.pollCount = 0;
    s.windowStart = now;
  }

  pollFlag.store(0, std::memory_order_relaxed);
  now = guestTimeNow();
  advanceDevices(now);

  if (decrementer.armed && now >= decrementer.deadline) {
    decrementer.armed = false;
    decrementer.pending = true;
  }

  // Each delivery returns once the handler has loaded the interrupted
  // context again; MSR.EE is then that context's own.
  for (int pass = 0; pass < kMaxDeliveriesPerPoll; ++pass) {
    if ((ctx.msr & kMsrEe) == 0) break;
    int kind;
    if (decrementer.pending) {
      decrementer.pending = false;
      kind = kExceptionDecrementer;
    } else if (interruptPending()) {
      kind = kExceptionExternal;
    } else {
      break;
    }
    s.exceptionCount += 1;
    enterException(ctx, resumeAddress, kind);
  }

  if ((ctx.msr & kMsrEe) == 0) return;
  if (decrementer.pending || interruptPending()) {
    pollRequestCounts[kPollPending] += 1;
    pollFlag.store(1, std::memory_order_relaxed);
  } else if (memRead32(kCurrentThreadWord) == 0) {
    // The guest kernel idles: give the host a millisecond.
    platform::sleepMilliseconds(1);
    pollFlag.store(1, std::memory_order_relaxed);
  }
}

void writeMsr(GuestCpuContext& ctx, uint32_t value, uint32_t resumeAddress) {
  uint32_t wasEnabled = ctx.msr & kMsrEe;
  ctx.msr = value;
  if ((value & kMsrEe) != 0 && wasEnabled == 0 &&
      (pollFlag.load(std::memory_order_relaxed) != 0 || decrementer.pending || interruptPending()))
    poll(ctx, resumeAddress);
}

// The save point of the interrupted context lives in this frame: the
// handler never returns here; a later load of the context with SRR0 =
// resumeAddress jumps back to it, discarding the handler's frames. Nothing
// with a destructor may live here or in anything the handler runs on the
// way to that load. Never inlined, so that the armed frame is this one and
// poll's own locals are not part of it.
[[gnu::noinline]] void enterException(GuestCpuContext& ctx, uint32_t resumeAddress, int kind) {
  uint32_t c = memRead32(kCurrentContextWord);
  memWrite32(c + 12, ctx.r[3]);
  memWrite32(c + 16, ctx.r[4]);
  memWrite32(c + 20, ctx.r[5]);
  memWrite16(c + kState, uint16_t(memRead16(c + kState) | kStateExceptionSaved));
  memWrite32(c + kCr, packCr(ctx));
  memWrite32(c + kLr, ctx.lr);
  memWrite32(c + kCtr, ctx.ctr);
  memWrite32(c + kXer, packXer(ctx));
  memWrite32(c + kSrr0, resumeAddress);
  memWrite32(c + kSrr1, ctx.msr);

  ctx.srr0 = resumeAddress;
  ctx.srr1 = ctx.msr;
  ctx.msr &= ~kMsrClearedOnException;
  ctx.r[3] = uint32_t(kind);
  ctx.r[4] = c;

  ContextFiberRecord* record = recordSavePoint(c, resumeAddress);
  if (armSavePoint(record) != 0) return;  // the context was loaded again

  uint32_t handler = memRead32(kExceptionHandlerTable + 4 * uint32_t(kind));
  if (handler == 0) fatalError("no handler for exception %d", kind);
  callGuest(ctx, handler);
  fatalError("exception %d handler returned", kind);
}

void startTickThread() { platform::startThread(tickThreadMain, nullptr); }
