#include "runtime/contexts.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/fiber.h"
#include "runtime/dispatch.h"
#include "runtime/guest_memory.h"
#include "runtime/log.h"
#include "runtime/poll.h"

// Everything here runs on the game thread; fibers switch only inside
// loadContextHook.
//
// Save points are jump buffers armed with _setjmp and resumed with _longjmp,
// which discards the host frames above the save point without unwinding
// them. None of the functions below that can be left that way (the hooks,
// resumeContext, fiberMain) may hold an object with a destructor in its
// frame: it would never run.

namespace {

// SavedContext offsets (the guest kernel's layout).
constexpr uint32_t kGprs = 0;
constexpr uint32_t kCr = 128;
constexpr uint32_t kLr = 132;
constexpr uint32_t kCtr = 136;
constexpr uint32_t kXer = 140;
constexpr uint32_t kFprDouble = 144;
constexpr uint32_t kFpscr = 404;
constexpr uint32_t kSrr0 = 408;
constexpr uint32_t kSrr1 = 412;
constexpr uint32_t kState = 418;
constexpr uint32_t kGqrs = 420;
constexpr uint32_t kFprPs0Single = 456;
constexpr uint32_t kFprPs1Single = 460;
constexpr uint16_t kStateExceptionSaved = 0x0002;

constexpr size_t kThreadStackBytes = 0x400000;    // 4 MB per guest thread
constexpr size_t kMainStackBytes = 0x800000;      // 8 MB for the boot thread

// Records by context address; held by pointer, never moved.
std::unordered_map<uint32_t, ContextFiberRecord*> contextRecords;
// Fibers made for contexts, so that tests can release them.
std::vector<platform::Fiber*> contextFibers;
platform::Fiber* mainFiber = nullptr;
uint32_t fpuOwner = 0;
uint32_t pendingResume = 0;

// What a new fiber starts: the context's SRR0, then its LR (the guest
// kernel's thread-exit routine).
struct FiberStartBlock {
  uint32_t entry;
  uint32_t exit;
};

// The made main fiber, reused by every runOnMainFiber, and the run it serves.
platform::Fiber* madeMainFiber = nullptr;
struct MainRun {
  void (*body)(void*);
  void* arg;
  platform::Fiber* caller;
};
MainRun mainRun;

// The fiber running now. A thread that never went through runOnMainFiber
// (tests) becomes a fiber here, and stands in as the main fiber when none
// was made.
platform::Fiber* runningFiber() {
  platform::Fiber* f = platform::currentFiber();
  if (f == nullptr) f = platform::convertThreadToFiber();
  if (mainFiber == nullptr) mainFiber = f;
  return f;
}

// Drops every record's claim on a fiber that is being released.
void forgetFiber(platform::Fiber* fiber) {
  for (auto& [address, record] : contextRecords) {
    if (record->fiber == fiber) {
      record->fiber = nullptr;
      record->live = false;
    }
  }
  contextFibers.erase(std::remove(contextFibers.begin(), contextFibers.end(), fiber), contextFibers.end());
}

[[noreturn]] void fiberMain(void* startBlock) {
  auto* block = static_cast<FiberStartBlock*>(startBlock);
  uint32_t entry = block->entry;
  uint32_t exit = block->exit;
  delete block;
  // The registers were loaded by the loadContextHook that made this fiber.
  callGuest(guestContext, entry);
  callGuest(guestContext, exit);
  fatalError("thread starting at %08x returned past its exit function", entry);
}

void mainFiberLoop(void*) {
  for (;;) {
    mainRun.body(mainRun.arg);
    platform::switchToFiber(mainRun.caller);
  }
}

}  // namespace

ContextFiberRecord* contextRecordFor(uint32_t address) {
  auto [it, added] = contextRecords.try_emplace(address, nullptr);
  if (added) it->second = new ContextFiberRecord{};
  return it->second;
}

ContextFiberRecord* findContextRecord(uint32_t address) {
  auto it = contextRecords.find(address);
  return it == contextRecords.end() ? nullptr : it->second;
}

ContextFiberRecord* recordSavePoint(uint32_t address, uint32_t resumeAddress) {
  ContextFiberRecord* record = contextRecordFor(address);
  record->fiber = runningFiber();
  record->live = true;
  record->resumeAddress = resumeAddress;
  return record;
}

void runOnMainFiber(void (*body)(void* arg), void* arg) {
  platform::Fiber* caller = platform::currentFiber();
  if (caller != nullptr && caller == madeMainFiber) {
    body(arg);
    return;
  }
  if (caller == nullptr) caller = platform::convertThreadToFiber();
  if (madeMainFiber == nullptr) {
    madeMainFiber = platform::createFiber(kMainStackBytes, mainFiberLoop, nullptr);
    if (madeMainFiber == nullptr) fatalError("ConvertThreadToFiber failed");
  }
  mainFiber = madeMainFiber;
  mainRun = MainRun{body, arg, caller};
  platform::switchToFiber(madeMainFiber);
}

ContextFiberRecord* makeSavePoint(GuestCpuContext& ctx) {
  uint32_t c = ctx.r[3];
  for (int n = 13; n < 32; ++n) memWrite32(c + kGprs + 4 * n, ctx.r[n]);
  for (int n = 1; n < 8; ++n) memWrite32(c + kGqrs + 4 * n, ctx.gqr[n]);
  memWrite32(c + kCr, packCr(ctx));
  memWrite32(c + kLr, ctx.lr);
  memWrite32(c + kSrr0, ctx.lr);
  memWrite32(c + kSrr1, ctx.msr);
  memWrite32(c + kCtr, ctx.ctr);
  memWrite32(c + kXer, packXer(ctx));
  memWrite32(c + 4, ctx.r[1]);
  memWrite32(c + 8, ctx.r[2]);
  memWrite32(c + 12, 1);  // r3 as the resumed save call sees it
  return recordSavePoint(c, ctx.lr);
}

void resumeContext(uint32_t address) {
  ContextFiberRecord* record = findContextRecord(address);
  if (record != nullptr && record->live && record->fiber == runningFiber()) {
    record->live = false;
    _longjmp(record->jumpBuffer, 1);
  }
  fatalError("bad resume of context %08x", address);
}

GUEST_ALIAS(0x800ee64c, setCurrentContextHook);
void setCurrentContextHook(GuestCpuContext& ctx) {
  uint32_t n = ctx.r[3];
  if (n != fpuOwner) {
    // The floating-point registers always belong to the current context.
    if (fpuOwner != 0) {
      for (uint32_t k = 0; k < 32; ++k) {
        memWrite<double>(fpuOwner + kFprDouble + 8 * k, ctx.ps0[k]);
        memWrite<float>(fpuOwner + kFprPs0Single + 8 * k, static_cast<float>(ctx.ps0[k]));
        memWrite<float>(fpuOwner + kFprPs1Single + 8 * k, static_cast<float>(ctx.ps1[k]));
      }
      memWrite32(fpuOwner + kFpscr, ctx.fpscr);
    }
    if (n != 0) {
      for (uint32_t k = 0; k < 32; ++k) {
        ctx.ps0[k] = memRead<double>(n + kFprDouble + 8 * k);
        ctx.ps1[k] = static_cast<double>(memRead<float>(n + kFprPs1Single + 8 * k));
      }
      ctx.fpscr = memRead32(n + kFpscr);
    }
    fpuOwner = n;
  }
  runReplacedBody(ctx, kSetCurrentContext);
}

GUEST_ALIAS(0x800ee6b4, reportIndirectSave);
void reportIndirectSave(GuestCpuContext& ctx) { fatalError("OSSaveContext called indirectly (lr=%08x)", ctx.lr); }

// Never returns: it jumps to a save point or starts the context on a new
// fiber. Holds nothing with a destructor (see above).
GUEST_ALIAS(0x800ee734, loadContextHook);
void loadContextHook(GuestCpuContext& ctx) {
  uint32_t c = ctx.r[3];
  uint16_t state = memRead16(c + kState);
  ctx.r[0] = memRead32(c + kGprs);
  ctx.r[1] = memRead32(c + kGprs + 4);
  ctx.r[2] = memRead32(c + kGprs + 8);
  if (state & kStateExceptionSaved) {
    memWrite16(c + kState, uint16_t(state & ~kStateExceptionSaved));
    for (int n = 5; n <= 12; ++n) ctx.r[n] = memRead32(c + kGprs + 4 * n);
  }
  for (int n = 13; n < 32; ++n) ctx.r[n] = memRead32(c + kGprs + 4 * n);
  for (int n = 1; n < 8; ++n) ctx.gqr[n] = memRead32(c + kGqrs + 4 * n);
  unpackCr(ctx, memRead32(c + kCr));
  ctx.lr = memRead32(c + kLr);
  ctx.ctr = memRead32(c + kCtr);
  unpackXer(ctx, memRead32(c + kXer));
  ctx.srr0 = memRead32(c + kSrr0);
  ctx.srr1 = memRead32(c + kSrr1);
  ctx.msr = ctx.srr1;
  ctx.r[4] = memRead32(c + kGprs + 16);
  ctx.r[3] = memRead32(c + kGprs + 12);

  // Take a pending interrupt at the resumed code's first poll point.
  if (anyInterruptPending()) requestPoll(kPollContextLoad);

  platform::Fiber* self = runningFiber();
  if (ContextFiberRecord* record = findContextRecord(c)) {
    if (record->live && record->resumeAddress == ctx.srr0) {
      if (record->fiber == self) resumeContext(c);
      pendingResume = c;
      platform::switchToFiber(record->fiber);
      resumeContext(pendingResume);
    }
    record->live = false;  // a save point for another address is stale
    if (record->fiber == self)
      fatalError("context %08x reloaded at %08x without a live save point", c, ctx.srr0);
  }

  auto* block = new FiberStartBlock{ctx.srr0, ctx.lr};
  platform::Fiber* fiber = platform::createFiber(kThreadStackBytes, fiberMain, block);
  if (fiber == nullptr) {
    delete block;
    fatalError("CreateFiber failed");
  }
  contextFibers.push_back(fiber);
  ContextFiberRecord* record = contextRecordFor(c);
  record->fiber = fiber;  // an earlier, suspended fiber is kept as it is
  record->live = false;
  platform::switchToFiber(fiber);
  resumeContext(pendingResume);
}

GUEST_ALIAS(0x800ee898, clearContextHook);
void clearContextHook(GuestCpuContext& ctx) {
  uint32_t c = ctx.r[3];
  if (ContextFiberRecord* record = findContextRecord(c)) {
    platform::Fiber* fiber = record->fiber;
    if (fiber != nullptr && fiber != platform::currentFiber() && fiber != mainFiber) {
      // Any other save point on that fiber goes with it.
      forgetFiber(fiber);
      platform::deleteFiber(fiber);
    }
    record->fiber = nullptr;
    record->live = false;
  }
  if (c == fpuOwner) fpuOwner = 0;
  runReplacedBody(ctx, kInitContext);
}

void resetContextRecords() {
  platform::Fiber* self = platform::currentFiber();
  std::vector<platform::Fiber*> fibers;
  fibers.swap(contextFibers);
  for (platform::Fiber* f : fibers) {
    if (f != self && f != mainFiber) platform::deleteFiber(f);
  }
  for (auto& [address, record] : contextRecords) delete record;
  contextRecords.clear();
  mainFiber = nullptr;
  fpuOwner = 0;
  pendingResume = 0;
}
