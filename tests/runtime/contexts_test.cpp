#include "runtime/contexts.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/fiber.h"
#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable zandoro_runtime_guestTable;

namespace {

// Guest contexts (SavedContext records) and the guest's own code around them.
constexpr uint32_t kCtxA = 0x80100000;
constexpr uint32_t kCtxB = 0x80100400;
constexpr uint32_t kCtxC = 0x80100800;
constexpr uint32_t kScheduler = 0x80010000;   // fake: saves r3, makes r4 current and loads it
constexpr uint32_t kSaveReturn = 0x80010040;  // the return address of its save call
constexpr uint32_t kEntryB = 0x80020000;
constexpr uint32_t kEntryOther = 0x80020100;
constexpr uint32_t kThreadExit = 0x80030000;
constexpr uint32_t kStackB = 0x81600000;
constexpr uint32_t kCurrentContextWord = 0x800000D4;
constexpr uint32_t kFpuContextWord = 0x800000D8;

// Fake bodies of the two hooked kernel routines whose own code still runs,
// doing what the guest kernel's do.
int setCurrentBodyRuns = 0;
int initBodyRuns = 0;

void setCurrentContextBody(GuestCpuContext& c) {
  ++setCurrentBodyRuns;
  uint32_t n = c.r[3];
  memWrite32(kCurrentContextWord, n);
  memWrite32(0x800000C0, n & 0x3FFFFFFF);
  if (n == 0) return;
  uint32_t srr1 = memRead32(n + 412);
  if (n == memRead32(kFpuContextWord)) {
    memWrite32(n + 412, srr1 | 0x2000);
    writeMsr(c, c.msr | 2, c.lr);
  } else {
    memWrite32(n + 412, srr1 & ~0x2000u);
    writeMsr(c, (c.msr & ~0x2002u) | 2, c.lr);
  }
}

void initContextBody(GuestCpuContext& c) {
  ++initBodyRuns;
  uint32_t n = c.r[3];
  memWrite32(n + 408, c.r[4]);
  memWrite32(n + 4, c.r[5]);
  memWrite32(n + 412, 0x9032);
  memWrite32(n + 128, 0);
  memWrite32(n + 140, 0);
  for (int k = 3; k < 32; ++k)
    if (k != 13) memWrite32(n + 4 * k, 0);
  memWrite32(n + 8, c.r[2]);
  memWrite32(n + 52, c.r[13]);
  for (int k = 0; k < 8; ++k) memWrite32(n + 420 + 4 * k, 0);
  memWrite16(n + 416, 0);
  memWrite16(n + 418, 0);
  if (memRead32(kFpuContextWord) == n) memWrite32(kFpuContextWord, 0);
}

const GuestFunctionEntry kernelBodies[] = {{kSetCurrentContext, setCurrentContextBody},
                                           {kInitContext, initContextBody}};

// Runs between the scheduler's save and its load when set.
std::function<void()> betweenSaveAndLoad;

// The guest scheduler's switch: the one direct save call is a save point;
// its first return makes the next context current and loads it, its resumed
// return (r3 = 1) goes back to the thread that was saved.
void fakeScheduler(GuestCpuContext& c) {
  uint32_t next = c.r[4];
  c.lr = kSaveReturn;
  ContextFiberRecord* record = makeSavePoint(c);
  if (armSavePoint(record) != 0) return;
  if (betweenSaveAndLoad) betweenSaveAndLoad();
  c.r[3] = next;
  callGuest(c, kSetCurrentContext);
  c.r[3] = next;
  callGuest(c, kLoadContext);
  ADD_FAILURE() << "loadContext returned";
}

void schedule(GuestCpuContext& c, uint32_t from, uint32_t to) {
  c.r[3] = from;
  c.r[4] = to;
  callGuest(c, kScheduler);
}

// Leaves a fatal report to the process exit, for fatal paths on other fibers.
void fatalEndsTheProcess() {
  setenv("ZANDORO_NO_MSGBOX", "1", 1);
  setFatalHandler(nullptr);
}

class ContextsTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    resetContextRecords();
    decrementer = Decrementer{};
    std::memset(pollRequestCounts, 0, sizeof pollRequestCounts);
    installTable(zandoro_runtime_guestTable);
    registerGuestFunctions({nullptr, 0, kernelBodies, 2});
    installFake(kScheduler, fakeScheduler);
    betweenSaveAndLoad = nullptr;
    setCurrentBodyRuns = 0;
    initBodyRuns = 0;
    harness::clearLoggedText();
  }
  void TearDown() override {
    betweenSaveAndLoad = nullptr;
    resetContextRecords();
    GuestTest::TearDown();
  }

  // initContext (through its hook) and createThread's exit routine in LR.
  void prepareThread(uint32_t context, uint32_t entry, uint32_t stackTop) {
    ctx.r[3] = context;
    ctx.r[4] = entry;
    ctx.r[5] = stackTop;
    callGuest(ctx, kInitContext);
    memWrite32(context + 132, kThreadExit);
  }
};

TEST_F(ContextsTest, TwoThreadsTakeTurnsEachWithItsOwnRegisters) {
  std::vector<int> trace;
  installFake(kEntryB, [&](GuestCpuContext& c) {
    EXPECT_EQ(c.r[1], kStackB);
    EXPECT_EQ(c.lr, kThreadExit);
    for (int round = 0;; ++round) {
      trace.push_back(100 + round);
      c.r[14] = 0xB000 + uint32_t(round);
      c.ps0[1] = 2.5;
      schedule(c, kCtxB, kCtxA);
      EXPECT_EQ(c.r[3], 1u);
      EXPECT_EQ(c.r[14], 0xB000u + uint32_t(round));
      EXPECT_EQ(c.r[1], kStackB);
      EXPECT_EQ(c.ps0[1], 2.5);
    }
  });
  prepareThread(kCtxB, kEntryB, kStackB);
  ctx.r[3] = kCtxA;
  callGuest(ctx, kSetCurrentContext);
  ctx.r[14] = 0xA000;
  ctx.ps0[1] = 1.25;
  platform::Fiber* home = platform::convertThreadToFiber();
  for (int round = 0; round < 3; ++round) {
    trace.push_back(round);
    schedule(ctx, kCtxA, kCtxB);
    EXPECT_EQ(ctx.r[3], 1u);
    EXPECT_EQ(ctx.lr, kSaveReturn);
    EXPECT_EQ(ctx.r[14], 0xA000u);
    EXPECT_EQ(ctx.r[1], harness::kHarnessStackTop);
    EXPECT_EQ(ctx.ps0[1], 1.25);
    EXPECT_EQ(memRead32(kCurrentContextWord), kCtxA);
    EXPECT_EQ(platform::currentFiber(), home);
  }
  EXPECT_EQ(trace, (std::vector<int>{0, 100, 1, 101, 2, 102}));
  ContextFiberRecord* b = findContextRecord(kCtxB);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->live);
  EXPECT_NE(b->fiber, home);
  EXPECT_EQ(b->resumeAddress, kSaveReturn);
}

TEST_F(ContextsTest, ReloadOnTheSameFiberOnlyJumps) {
  platform::Fiber* home = platform::convertThreadToFiber();
  ctx.r[20] = 0x2020;
  schedule(ctx, kCtxA, kCtxA);
  EXPECT_EQ(ctx.r[3], 1u);
  EXPECT_EQ(ctx.r[20], 0x2020u);
  EXPECT_EQ(platform::currentFiber(), home);
  ContextFiberRecord* a = findContextRecord(kCtxA);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->live);  // used up
  EXPECT_EQ(a->fiber, home);
}

TEST_F(ContextsTest, SavePointStoresTheCalleeRegisters) {
  for (uint32_t off = 0; off < 0x2C8; off += 4) memWrite32(kCtxA + off, 0xEEEEEEEE);
  for (int n = 0; n < 32; ++n) ctx.r[n] = 0x1000 + uint32_t(n);
  for (int n = 0; n < 8; ++n) ctx.gqr[n] = 0x70000 + uint32_t(n);
  ctx.r[3] = kCtxA;
  ctx.cr[0] = 1;
  ctx.cr[31] = 1;
  ctx.lr = 0x80012344;
  ctx.ctr = 0x5555;
  ctx.msr = 0xB032;
  ctx.xerSo = 1;
  ctx.xerCa = 1;
  ctx.xerCount = 0x85;
  ctx.ps0[0] = 9.0;

  ContextFiberRecord* record = makeSavePoint(ctx);

  for (int n = 13; n < 32; ++n) EXPECT_EQ(memRead32(kCtxA + 4 * uint32_t(n)), 0x1000u + uint32_t(n)) << n;
  EXPECT_EQ(memRead32(kCtxA + 4), 0x1001u);
  EXPECT_EQ(memRead32(kCtxA + 8), 0x1002u);
  EXPECT_EQ(memRead32(kCtxA + 12), 1u);
  for (int n : {0, 4, 5, 6, 7, 8, 9, 10, 11, 12}) EXPECT_EQ(memRead32(kCtxA + 4 * uint32_t(n)), 0xEEEEEEEEu) << n;
  EXPECT_EQ(memRead32(kCtxA + 420), 0xEEEEEEEEu);  // GQR0
  for (int n = 1; n < 8; ++n) EXPECT_EQ(memRead32(kCtxA + 420 + 4 * uint32_t(n)), 0x70000u + uint32_t(n));
  EXPECT_EQ(memRead32(kCtxA + 128), 0x80000001u);
  EXPECT_EQ(memRead32(kCtxA + 132), 0x80012344u);
  EXPECT_EQ(memRead32(kCtxA + 408), 0x80012344u);
  EXPECT_EQ(memRead32(kCtxA + 412), 0xB032u);
  EXPECT_EQ(memRead32(kCtxA + 136), 0x5555u);
  EXPECT_EQ(memRead32(kCtxA + 140), 0xA0000005u);
  EXPECT_EQ(memRead32(kCtxA + 144), 0xEEEEEEEEu);  // no floating point
  EXPECT_EQ(memRead32(kCtxA + 416), 0xEEEEEEEEu);  // nor the state word
  EXPECT_EQ(record, findContextRecord(kCtxA));
  EXPECT_TRUE(record->live);
  EXPECT_EQ(record->fiber, platform::currentFiber());
  EXPECT_EQ(record->resumeAddress, 0x80012344u);
}

TEST_F(ContextsTest, LoadTakesTheRegistersFromTheContext) {
  ctx.r[3] = kCtxA;
  callGuest(ctx, kSetCurrentContext);  // A owns the floating-point registers
  ctx.gqr[0] = 0x1234;
  ctx.ps0[2] = 4.5;
  betweenSaveAndLoad = [] {
    for (int n = 0; n < 32; ++n) memWrite32(kCtxA + 4 * uint32_t(n), 0x500 + uint32_t(n));
    memWrite32(kCtxA + 12, 7);  // the r3 the resumed save call sees
    for (int n = 0; n < 8; ++n) memWrite32(kCtxA + 420 + 4 * uint32_t(n), 0x900 + uint32_t(n));
    memWrite32(kCtxA + 128, 0x40000002);
    memWrite32(kCtxA + 132, 0x80033330);
    memWrite32(kCtxA + 136, 0x77);
    memWrite32(kCtxA + 140, 0x4000003F);
    memWrite32(kCtxA + 412, 0x8032);
    writeF64(kCtxA + 144 + 16, -1.0);
  };
  ctx.r[5] = 0x55;
  schedule(ctx, kCtxA, kCtxA);
  EXPECT_EQ(ctx.r[3], 7u);
  EXPECT_EQ(ctx.r[4], 0x504u);
  for (int n : {0, 1, 2}) EXPECT_EQ(ctx.r[n], 0x500u + uint32_t(n)) << n;
  EXPECT_EQ(ctx.r[5], 0x55u);  // not saved by exception entry: kept
  for (int n = 13; n < 32; ++n) EXPECT_EQ(ctx.r[n], 0x500u + uint32_t(n)) << n;
  EXPECT_EQ(ctx.gqr[0], 0x1234u);
  for (int n = 1; n < 8; ++n) EXPECT_EQ(ctx.gqr[n], 0x900u + uint32_t(n));
  EXPECT_EQ(ctx.cr[1], 1);
  EXPECT_EQ(ctx.cr[30], 1);
  EXPECT_EQ(ctx.cr[0] + ctx.cr[2] + ctx.cr[31], 0);
  EXPECT_EQ(ctx.lr, 0x80033330u);
  EXPECT_EQ(ctx.ctr, 0x77u);
  EXPECT_EQ(ctx.xerSo, 0u);
  EXPECT_EQ(ctx.xerOv, 1u);
  EXPECT_EQ(ctx.xerCa, 0u);
  EXPECT_EQ(ctx.xerCount, 0x3Fu);
  EXPECT_EQ(ctx.srr0, kSaveReturn);
  EXPECT_EQ(ctx.srr1, 0x8032u);
  EXPECT_EQ(ctx.msr, 0x8032u);
  EXPECT_EQ(ctx.ps0[2], 4.5);  // floating point stays with setCurrentContext
}

TEST_F(ContextsTest, ExceptionSavedStateBitLoadsR5ToR12) {
  struct Case {
    uint16_t state;
    bool loadsR5ToR12;
  };
  for (Case k : {Case{0x0002, true}, Case{0x0003, true}, Case{0x0001, false}, Case{0x0000, false}}) {
    resetContextRecords();
    for (int n = 5; n <= 12; ++n) ctx.r[n] = 0x50 + uint32_t(n);
    betweenSaveAndLoad = [k] {
      memWrite16(kCtxA + 418, k.state);
      for (int n = 5; n <= 12; ++n) memWrite32(kCtxA + 4 * uint32_t(n), 0xC00 + uint32_t(n));
    };
    schedule(ctx, kCtxA, kCtxA);
    for (int n = 5; n <= 12; ++n)
      EXPECT_EQ(ctx.r[n], (k.loadsR5ToR12 ? 0xC00u : 0x50u) + uint32_t(n)) << "state " << k.state << " r" << n;
    EXPECT_EQ(memRead16(kCtxA + 418), k.state & ~0x0002) << k.state;
  }
}

TEST_F(ContextsTest, LoadWithAnInterruptPendingRequestsAPoll) {
  struct Case {
    bool decrementerPending;
    bool interruptPending;
    int32_t requests;
  };
  for (Case k : {Case{false, false, 0}, Case{true, false, 1}, Case{false, true, 1}}) {
    resetContextRecords();
    pollFlag.store(0);
    pollRequestCounts[kPollContextLoad] = 0;
    betweenSaveAndLoad = [k] {
      decrementer.pending = k.decrementerPending;
      fake_devices::state().interruptPending = k.interruptPending;
    };
    schedule(ctx, kCtxA, kCtxA);
    EXPECT_EQ(pollRequestCounts[kPollContextLoad], k.requests);
    EXPECT_EQ(pollFlag.load(), uint32_t(k.requests));
  }
}

TEST_F(ContextsTest, SetCurrentContextMovesTheFloatingPointRegisters) {
  writeF64(kCtxB + 144 + 8 * 3, 2.2);
  writeF32(kCtxB + 460 + 8 * 3, 3.5f);
  writeF32(kCtxB + 456 + 8 * 3, 99.0f);  // ps0 comes from the double
  memWrite32(kCtxB + 404, 0x000000F8);

  ctx.r[3] = kCtxA;
  callGuest(ctx, kSetCurrentContext);  // A's registers (all zero) are loaded
  ctx.ps0[3] = 0.1;
  ctx.ps1[3] = 1.0 / 3.0;
  ctx.fpscr = 0x82000000;
  ctx.r[3] = kCtxB;
  callGuest(ctx, kSetCurrentContext);

  EXPECT_EQ(readF64(kCtxA + 144 + 8 * 3), 0.1);
  EXPECT_EQ(readF32(kCtxA + 456 + 8 * 3), 0.1f);
  EXPECT_EQ(readF32(kCtxA + 460 + 8 * 3), float(1.0 / 3.0));
  EXPECT_EQ(memRead32(kCtxA + 404), 0x82000000u);
  EXPECT_EQ(ctx.ps0[3], 2.2);
  EXPECT_EQ(ctx.ps1[3], 3.5);
  EXPECT_EQ(ctx.fpscr, 0xF8u);
  EXPECT_EQ(memRead32(kCurrentContextWord), kCtxB);
  EXPECT_EQ(memRead32(0x800000C0), kCtxB & 0x3FFFFFFF);
  EXPECT_EQ(setCurrentBodyRuns, 2);

  // The owner again: nothing moves, the body still runs.
  ctx.ps0[3] = 7.0;
  writeF64(kCtxB + 144 + 8 * 3, -7.0);
  callGuest(ctx, kSetCurrentContext);
  EXPECT_EQ(ctx.ps0[3], 7.0);
  EXPECT_EQ(readF64(kCtxB + 144 + 8 * 3), -7.0);
  EXPECT_EQ(setCurrentBodyRuns, 3);
}

TEST_F(ContextsTest, NoCurrentContextLeavesTheRegistersWithNobody) {
  ctx.r[3] = kCtxA;
  callGuest(ctx, kSetCurrentContext);
  ctx.ps0[0] = 5.0;
  ctx.r[3] = 0;
  callGuest(ctx, kSetCurrentContext);
  EXPECT_EQ(readF64(kCtxA + 144), 5.0);
  EXPECT_EQ(ctx.ps0[0], 5.0);
  writeF64(kCtxA + 144, -1.0);
  ctx.r[3] = kCtxB;
  callGuest(ctx, kSetCurrentContext);
  EXPECT_EQ(readF64(kCtxA + 144), -1.0);  // nobody owned them: nothing written
  EXPECT_EQ(memRead32(kCurrentContextWord), kCtxB);
}

TEST_F(ContextsTest, ClearingTheOwnerForgetsTheFloatingPointRegisters) {
  ctx.r[3] = kCtxA;
  callGuest(ctx, kSetCurrentContext);
  ctx.ps0[0] = 5.0;
  prepareThread(kCtxA, kEntryB, kStackB);
  writeF64(kCtxA + 144, -1.0);
  ctx.r[3] = kCtxB;
  callGuest(ctx, kSetCurrentContext);
  EXPECT_EQ(readF64(kCtxA + 144), -1.0);
}

TEST_F(ContextsTest, ClearContextRunsTheKernelBodyAfterDroppingTheRecord) {
  ctx.r[3] = kCtxA;
  ctx.lr = 0x80012344;
  makeSavePoint(ctx);
  memWrite32(kFpuContextWord, kCtxA);
  ctx.r[2] = 0x2222;
  ctx.r[13] = 0x1313;
  prepareThread(kCtxA, 0x80045670, 0x81200000);
  ContextFiberRecord* a = findContextRecord(kCtxA);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->live);
  EXPECT_EQ(a->fiber, nullptr);  // the current fiber: dropped, not deleted
  EXPECT_EQ(initBodyRuns, 1);
  EXPECT_EQ(memRead32(kCtxA + 408), 0x80045670u);
  EXPECT_EQ(memRead32(kCtxA + 4), 0x81200000u);
  EXPECT_EQ(memRead32(kCtxA + 8), 0x2222u);
  EXPECT_EQ(memRead32(kFpuContextWord), 0u);
  // A context without a record only runs the body.
  ctx.r[3] = kCtxC;
  callGuest(ctx, kInitContext);
  EXPECT_EQ(findContextRecord(kCtxC), nullptr);
  EXPECT_EQ(initBodyRuns, 2);
}

TEST_F(ContextsTest, ClearingASuspendedThreadReleasesItsFiber) {
  static uintptr_t stackOfB = 0;
  installFake(kEntryB, [](GuestCpuContext& c) {
    volatile char marker = 0;
    stackOfB = reinterpret_cast<uintptr_t>(&marker);
    for (;;) schedule(c, kCtxB, kCtxA);
  });
  prepareThread(kCtxB, kEntryB, kStackB);
  schedule(ctx, kCtxA, kCtxB);
  void* page = reinterpret_cast<void*>(stackOfB & ~uintptr_t(4095));
  ASSERT_EQ(msync(page, 4096, MS_ASYNC), 0);
  prepareThread(kCtxB, kEntryB, kStackB);
  ContextFiberRecord* b = findContextRecord(kCtxB);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->fiber, nullptr);
  EXPECT_FALSE(b->live);
  errno = 0;
  EXPECT_EQ(msync(page, 4096, MS_ASYNC), -1);
  EXPECT_EQ(errno, ENOMEM);
  // Loading it again starts it afresh on a new fiber.
  stackOfB = 0;
  schedule(ctx, kCtxA, kCtxB);
  EXPECT_NE(stackOfB, 0u);
}

TEST_F(ContextsTest, ThreadEntryThatReturnsFallsIntoItsExitRoutine) {
  std::vector<uint32_t> trace;
  installFake(kEntryB, [&](GuestCpuContext& c) {
    trace.push_back(kEntryB);
    c.lr = 0x80099990;  // what its own return leaves behind
  });
  installFake(kThreadExit, [&](GuestCpuContext& c) {
    trace.push_back(kThreadExit);
    for (;;) schedule(c, kCtxB, kCtxA);
  });
  prepareThread(kCtxB, kEntryB, kStackB);
  schedule(ctx, kCtxA, kCtxB);
  EXPECT_EQ(trace, (std::vector<uint32_t>{kEntryB, kThreadExit}));
}

TEST_F(ContextsTest, StaleSavePointOnAnotherFiberStartsTheContextAfresh) {
  std::vector<uint32_t> trace;
  // A's save point lies on this fiber at one address...
  ctx.r[3] = kCtxA;
  ctx.lr = 0x80012344;
  makeSavePoint(ctx);
  platform::Fiber* home = platform::convertThreadToFiber();
  installFake(kEntryB, [&](GuestCpuContext& c) {
    // ... but A is loaded from elsewhere to continue at another.
    memWrite32(kCtxA + 408, kEntryOther);
    c.r[3] = kCtxA;
    callGuest(c, kLoadContext);
  });
  installFake(kEntryOther, [&](GuestCpuContext& c) {
    trace.push_back(kEntryOther);
    EXPECT_NE(platform::currentFiber(), home);
    c.r[3] = kCtxC;
    callGuest(c, kLoadContext);
  });
  prepareThread(kCtxB, kEntryB, kStackB);
  schedule(ctx, kCtxC, kCtxB);
  EXPECT_EQ(trace, (std::vector<uint32_t>{kEntryOther}));
  ContextFiberRecord* a = findContextRecord(kCtxA);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->live);
  EXPECT_NE(a->fiber, home);
  EXPECT_NE(a->fiber, nullptr);
}

TEST_F(ContextsTest, StaleSavePointOnThisFiberIsFatal) {
  ctx.r[3] = kCtxA;
  ctx.lr = 0x80012344;
  makeSavePoint(ctx);
  memWrite32(kCtxA + 408, 0x80012348);
  ctx.r[3] = kCtxA;
  EXPECT_GUEST_FATAL(loadContextHook(ctx), "context 80100000 reloaded at 80012348 without a live save point");
  EXPECT_FALSE(findContextRecord(kCtxA)->live);
  // Used up: reloading at the recorded address is fatal as well.
  memWrite32(kCtxA + 408, 0x80012344);
  ctx.r[3] = kCtxA;
  EXPECT_GUEST_FATAL(loadContextHook(ctx), "context 80100000 reloaded at 80012344 without a live save point");
}

TEST_F(ContextsTest, ResumeNeedsALiveSavePointOnThisFiber) {
  EXPECT_GUEST_FATAL(resumeContext(kCtxA), "bad resume of context 80100000");
  ContextFiberRecord* record = recordSavePoint(kCtxA, 0x80012344);
  record->live = false;
  EXPECT_GUEST_FATAL(resumeContext(kCtxA), "bad resume of context 80100000");
  platform::Fiber* other = platform::createFiber(64 * 1024, [](void*) { std::abort(); }, nullptr);
  ASSERT_NE(other, nullptr);
  record->live = true;
  record->fiber = other;
  EXPECT_GUEST_FATAL(resumeContext(kCtxA), "bad resume of context 80100000");
  record->fiber = nullptr;
  platform::deleteFiber(other);
}

TEST_F(ContextsTest, SaveRoutineReachedByAddressIsFatal) {
  ctx.lr = 0x80012344;
  EXPECT_GUEST_FATAL(callGuest(ctx, kOsSaveContext), "OSSaveContext called indirectly (lr=80012344)");
}

TEST_F(ContextsTest, ClearingAContextOfTheMainFiberKeepsTheFiber) {
  struct Run {
    GuestCpuContext* c;
    bool finished;
  };
  static Run run;
  run = Run{&ctx, false};
  installFake(kEntryB, [](GuestCpuContext& c) {
    c.r[3] = kCtxA;
    callGuest(c, kInitContext);
    ContextFiberRecord* a = findContextRecord(kCtxA);
    EXPECT_EQ(a->fiber, nullptr);
    EXPECT_FALSE(a->live);
    for (;;) schedule(c, kCtxB, kCtxC);
  });
  prepareThread(kCtxB, kEntryB, kStackB);
  runOnMainFiber(
      [](void*) {
        GuestCpuContext& c = *run.c;
        c.r[3] = kCtxA;
        c.lr = 0x80012344;
        makeSavePoint(c);  // A's save point on the main fiber
        schedule(c, kCtxC, kCtxB);
        EXPECT_EQ(c.r[3], 1u);
        run.finished = true;
      },
      nullptr);
  EXPECT_TRUE(run.finished);
}

// Deep recursion that really uses its frames.
[[gnu::noinline]] int useStack(int depth) {
  volatile char block[1024];
  block[0] = char(depth);
  if (depth == 0) return 0;
  return useStack(depth - 1) + block[0] - char(depth);
}

TEST_F(ContextsTest, MainFiberGivesTheGuestItsOwnLargeStack) {
  // A thread with a small stack of its own still runs the guest 6 MB deep.
  struct Run {
    platform::Fiber* callerFiber = nullptr;
    platform::Fiber* bodyFiber = nullptr;
    int result = -1;
  };
  static Run run;
  run = Run{};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void*) -> void* {
                  run.callerFiber = platform::convertThreadToFiber();
                  runOnMainFiber(
                      [](void*) {
                        run.bodyFiber = platform::currentFiber();
                        run.result = useStack(6000);
                      },
                      nullptr);
                  EXPECT_EQ(platform::currentFiber(), run.callerFiber);
                  return nullptr;
                },
                nullptr),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.result, 0);
  EXPECT_NE(run.bodyFiber, nullptr);
  EXPECT_NE(run.bodyFiber, run.callerFiber);
}

TEST_F(ContextsTest, ThreadReturningPastItsExitIsFatal) {
  EXPECT_EXIT(
      {
        fatalEndsTheProcess();
        installFake(kEntryB, [](GuestCpuContext&) {});
        installFake(kThreadExit, [](GuestCpuContext&) {});
        prepareThread(kCtxB, kEntryB, kStackB);
        schedule(ctx, kCtxA, kCtxB);
      },
      ::testing::ExitedWithCode(1), "FATAL: thread starting at 80020000 returned past its exit function");
}

TEST_F(ContextsTest, StaleSavePointOnItsOwnOtherFiberIsFatal) {
  // B, on its own fiber, is loaded again there at an address it was not
  // saved at.
  EXPECT_EXIT(
      {
        fatalEndsTheProcess();
        installFake(kEntryB, [](GuestCpuContext& c) {
          c.r[3] = kCtxB;
          c.lr = 0x80012344;
          makeSavePoint(c);
          memWrite32(kCtxB + 408, 0x80012350);
          c.r[3] = kCtxB;
          callGuest(c, kLoadContext);
        });
        prepareThread(kCtxB, kEntryB, kStackB);
        schedule(ctx, kCtxA, kCtxB);
      },
      ::testing::ExitedWithCode(1), "FATAL: context 80100400 reloaded at 80012350 without a live save point");
}

}  // namespace
