#include "runtime/poll.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/fiber.h"
#include "runtime/contexts.h"
#include "tests/fakes/fake_devices.h"
#include "tests/harness/harness.h"

extern const GuestFunctionTable zandoro_runtime_guestTable;

namespace {

constexpr uint32_t kCtxA = 0x80100000;
constexpr uint32_t kCtxB = 0x80100400;
constexpr uint32_t kDecrementerHandler = 0x80040000;
constexpr uint32_t kExternalHandler = 0x80040100;
constexpr uint32_t kEntryB = 0x80020000;
constexpr uint32_t kResume = 0x80005000;
constexpr uint32_t kCurrentContextWord = 0x800000D4;
constexpr uint32_t kCurrentThreadWord = 0x800000E4;
constexpr uint32_t kMsrRunning = 0x9032;  // EE set, as guest threads run

uint64_t fakeCounter = 0;
uint64_t readFakeCounter() { return fakeCounter; }

// What the kernel's handlers do around its own handling: save the rest of
// the interrupted context, handle, then load a context (by default the
// interrupted one).
std::vector<int> delivered;
std::function<void(GuestCpuContext&)> duringHandler;
bool externalClearedByHandler = true;

void fakeHandler(GuestCpuContext& c) {
  uint32_t interrupted = c.r[4];
  for (uint32_t n = 0; n < 32; ++n)
    if (n < 3 || n > 5) memWrite32(interrupted + 4 * n, c.r[n]);
  for (uint32_t n = 1; n < 8; ++n) memWrite32(interrupted + 420 + 4 * n, c.gqr[n]);
  delivered.push_back(int(c.r[3]));
  if (c.r[3] == 4 && externalClearedByHandler) fake_devices::state().interruptPending = false;
  if (duringHandler) duringHandler(c);
  c.r[3] = interrupted;
  callGuest(c, kLoadContext);
  ADD_FAILURE() << "loadContext returned";
}

class PollTest : public GuestTest {
 protected:
  void SetUp() override {
    GuestTest::SetUp();
    fake_devices::reset();
    resetContextRecords();
    unsetenv("ZANDORO_PERF");
    unsetenv("ZANDORO_FPS");
    fakeCounter = 5000;
    platform::setClockSource({readFakeCounter, 10000000});  // 10 MHz
    initGuestClock();
    decrementer = Decrementer{};
    pollStatistics = PollStatistics{};
    std::memset(pollRequestCounts, 0, sizeof pollRequestCounts);
    installTable(zandoro_runtime_guestTable);
    installFake(kDecrementerHandler, fakeHandler);
    installFake(kExternalHandler, fakeHandler);
    memWrite32(0x80003000 + 4 * 8, kDecrementerHandler);
    memWrite32(0x80003000 + 4 * 4, kExternalHandler);
    memWrite32(kCurrentContextWord, kCtxA);
    memWrite32(kCurrentThreadWord, 0x80200000);  // a thread runs: no idle sleep
    delivered.clear();
    duringHandler = nullptr;
    externalClearedByHandler = true;
  }
  void TearDown() override {
    duringHandler = nullptr;
    unsetenv("ZANDORO_PERF");
    unsetenv("ZANDORO_FPS");
    platform::setClockSource(platform::monotonicClock());
    resetContextRecords();
    GuestTest::TearDown();
  }
  // The fake counter at `seconds` after the clock's origin.
  void at(double seconds) { fakeCounter = 5000 + uint64_t(seconds * 10000000.0 + 0.5); }
  size_t polls() const { return fake_devices::state().advances.size(); }
};

TEST_F(PollTest, DeliveredDecrementerResumesTheInterruptedContext) {
  for (uint32_t n = 0; n < 32; ++n) ctx.r[n] = 0x100 + n;
  for (uint32_t n = 0; n < 8; ++n) ctx.gqr[n] = 0x700 + n;
  ctx.cr[2] = 1;
  ctx.cr[17] = 1;
  ctx.lr = 0x80001230;
  ctx.ctr = 0x44;
  ctx.xerOv = 1;
  ctx.xerCount = 9;
  ctx.msr = kMsrRunning;
  GuestCpuContext before = ctx;
  decrementer.pending = true;
  duringHandler = [](GuestCpuContext& c) {
    EXPECT_EQ(c.r[3], 8u);
    EXPECT_EQ(c.r[4], kCtxA);
    EXPECT_EQ(c.msr, kMsrRunning & ~0xE600u);
    EXPECT_EQ(c.srr0, kResume);
    EXPECT_EQ(c.srr1, kMsrRunning);
    EXPECT_EQ(memRead32(kCtxA + 12), 0x103u);
    EXPECT_EQ(memRead32(kCtxA + 16), 0x104u);
    EXPECT_EQ(memRead32(kCtxA + 20), 0x105u);
    EXPECT_EQ(memRead16(kCtxA + 418), 0x0002);
    EXPECT_EQ(memRead32(kCtxA + 128), 0x20004000u);
    EXPECT_EQ(memRead32(kCtxA + 132), 0x80001230u);
    EXPECT_EQ(memRead32(kCtxA + 136), 0x44u);
    EXPECT_EQ(memRead32(kCtxA + 140), 0x40000009u);
    EXPECT_EQ(memRead32(kCtxA + 408), kResume);
    EXPECT_EQ(memRead32(kCtxA + 412), kMsrRunning);
    c.r[7] = 0xDEAD;  // the handler's own work
    c.lr = 0;
  };

  poll(ctx, kResume);

  EXPECT_EQ(delivered, std::vector<int>{8});
  EXPECT_FALSE(decrementer.pending);
  EXPECT_EQ(pollStatistics.exceptionCount, 1);
  EXPECT_EQ(std::memcmp(before.r, ctx.r, sizeof ctx.r), 0);
  EXPECT_EQ(std::memcmp(before.cr, ctx.cr, sizeof ctx.cr), 0);
  EXPECT_EQ(std::memcmp(before.gqr, ctx.gqr, sizeof ctx.gqr), 0);
  EXPECT_EQ(ctx.lr, before.lr);
  EXPECT_EQ(ctx.ctr, before.ctr);
  EXPECT_EQ(packXer(ctx), packXer(before));
  EXPECT_EQ(ctx.msr, kMsrRunning);
  EXPECT_EQ(ctx.srr0, kResume);
  EXPECT_EQ(memRead16(kCtxA + 418), 0);
  EXPECT_EQ(pollFlag.load(), 0u);
}

TEST_F(PollTest, DecrementerGoesBeforeTheExternalInterrupt) {
  ctx.msr = kMsrRunning;
  decrementer.pending = true;
  fake_devices::state().interruptPending = true;
  poll(ctx, kResume);
  EXPECT_EQ(delivered, (std::vector<int>{8, 4}));
  EXPECT_EQ(pollStatistics.exceptionCount, 2);
}

TEST_F(PollTest, AtMostSixteenDeliveriesPerPoll) {
  ctx.msr = kMsrRunning;
  externalClearedByHandler = false;
  fake_devices::state().interruptPending = true;
  poll(ctx, kResume);
  EXPECT_EQ(delivered, std::vector<int>(16, 4));
  EXPECT_EQ(pollRequestCounts[kPollPending], 1);
  EXPECT_EQ(pollFlag.load(), 1u);
}

TEST_F(PollTest, HandlerThatDisablesInterruptsEndsTheDeliveries) {
  ctx.msr = kMsrRunning;
  decrementer.pending = true;
  fake_devices::state().interruptPending = true;
  // The interrupted context continues with EE clear.
  duringHandler = [](GuestCpuContext&) { memWrite32(kCtxA + 412, kMsrRunning & ~0x8000u); };
  poll(ctx, kResume);
  EXPECT_EQ(delivered, std::vector<int>{8});
  EXPECT_EQ(ctx.msr, kMsrRunning & ~0x8000u);
  EXPECT_EQ(pollRequestCounts[kPollPending], 0);
  // Only the context load asked for a poll, for the interrupt still pending.
  EXPECT_EQ(pollRequestCounts[kPollContextLoad], 1);
  EXPECT_EQ(pollFlag.load(), 1u);
}

TEST_F(PollTest, InterruptsDisabledMeansNoDeliveryAndNoTail) {
  ctx.msr = kMsrRunning & ~0x8000u;
  decrementer.pending = true;
  fake_devices::state().interruptPending = true;
  memWrite32(kCurrentThreadWord, 0);
  pollFlag.store(1);
  poll(ctx, kResume);
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(decrementer.pending);
  EXPECT_EQ(pollRequestCounts[kPollPending], 0);
  EXPECT_EQ(pollFlag.load(), 0u);
}

TEST_F(PollTest, IdleKernelSleepsAndAsksForTheNextPoll) {
  ctx.msr = kMsrRunning;
  for (uint32_t thread : {0u, 0x80200000u}) {
    memWrite32(kCurrentThreadWord, thread);
    pollFlag.store(0);
    poll(ctx, kResume);
    EXPECT_EQ(pollFlag.load(), thread == 0 ? 1u : 0u) << std::hex << thread;
  }
  EXPECT_TRUE(delivered.empty());
}

TEST_F(PollTest, DevicesAdvanceToTheTimeOfThePoll) {
  at(2.0);
  poll(ctx, kResume);
  at(3.0);
  poll(ctx, kResume);
  EXPECT_EQ(fake_devices::state().advances, (std::vector<uint64_t>{121500000, 182250000}));
}

TEST_F(PollTest, ExpiredDecrementerBecomesPending) {
  struct Case {
    bool armed;
    double deadlineSeconds;  // the clock stands at 1.0
    uint32_t msr;
    bool delivered;
    bool pendingAfter;
    bool armedAfter;
  };
  const Case cases[] = {
      {true, 0.5, kMsrRunning, true, false, false},
      {true, 1.0, kMsrRunning, true, false, false},
      {true, 1.5, kMsrRunning, false, false, true},
      {false, 0.5, kMsrRunning, false, false, false},
      {true, 0.5, 0x2032, false, true, false},
  };
  at(1.0);
  for (const Case& k : cases) {
    delivered.clear();
    resetContextRecords();
    ctx.msr = k.msr;
    decrementer = Decrementer{uint64_t(k.deadlineSeconds * 60750000.0), k.armed, false};
    poll(ctx, kResume);
    EXPECT_EQ(!delivered.empty(), k.delivered) << k.deadlineSeconds;
    EXPECT_EQ(decrementer.pending, k.pendingAfter) << k.deadlineSeconds;
    EXPECT_EQ(decrementer.armed, k.armedAfter) << k.deadlineSeconds;
  }
}

TEST_F(PollTest, MissingHandlerIsFatal) {
  ctx.msr = kMsrRunning;
  memWrite32(0x80003000 + 4 * 8, 0);
  decrementer.pending = true;
  EXPECT_GUEST_FATAL(poll(ctx, kResume), "no handler for exception 8");
  resetContextRecords();
  ctx.msr = kMsrRunning;
  memWrite32(0x80003000 + 4 * 4, 0);
  fake_devices::state().interruptPending = true;
  EXPECT_GUEST_FATAL(poll(ctx, kResume), "no handler for exception 4");
}

TEST_F(PollTest, HandlerThatReturnsIsFatal) {
  installFake(0x80040200, [](GuestCpuContext&) {});
  memWrite32(0x80003000 + 4 * 8, 0x80040200);
  ctx.msr = kMsrRunning;
  decrementer.pending = true;
  EXPECT_GUEST_FATAL(poll(ctx, kResume), "exception 8 handler returned");
}

TEST_F(PollTest, HandlerMaySwitchToAnotherThreadFirst) {
  // The handler runs thread B (new, on its own fiber); B later loads the
  // interrupted context, which continues in this poll.
  std::vector<int> trace;
  memWrite32(kCtxB + 408, kEntryB);
  memWrite32(kCtxB + 412, kMsrRunning);
  memWrite32(kCtxB + 4, 0x81600000);
  platform::Fiber* home = platform::convertThreadToFiber();
  installFake(kEntryB, [&](GuestCpuContext& c) {
    trace.push_back(2);
    EXPECT_NE(platform::currentFiber(), home);
    EXPECT_EQ(c.r[1], 0x81600000u);
    c.r[3] = kCtxA;
    callGuest(c, kLoadContext);
  });
  duringHandler = [&](GuestCpuContext& c) {
    trace.push_back(1);
    c.r[3] = kCtxB;
    callGuest(c, kLoadContext);
  };
  ctx.msr = kMsrRunning;
  ctx.r[1] = 0x81700000;
  decrementer.pending = true;
  poll(ctx, kResume);
  trace.push_back(3);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(platform::currentFiber(), home);
  EXPECT_EQ(ctx.r[1], 0x81700000u);
  EXPECT_EQ(ctx.msr, kMsrRunning);
}

TEST_F(PollTest, WriteMsrPollsOnlyWhenItOpensInterrupts) {
  struct Case {
    uint32_t from, to;
    bool flag, decrementerPending, interruptPending;
    bool polls;
  };
  const Case cases[] = {
      {0x0000, 0x8000, true, false, false, true},   {0x2032, 0x9032, false, true, false, true},
      {0x0000, 0x8000, false, false, true, true},   {0x0000, 0x8000, false, false, false, false},
      {0x8000, 0x8000, true, true, true, false},    {0x8000, 0x0000, true, false, false, false},
      {0x0000, 0x0002, true, false, false, false},
  };
  for (const Case& k : cases) {
    resetContextRecords();
    fake_devices::reset();
    ctx.msr = k.from;
    pollFlag.store(k.flag ? 1 : 0);
    decrementer.pending = k.decrementerPending;
    fake_devices::state().interruptPending = k.interruptPending;
    writeMsr(ctx, k.to, kResume);
    EXPECT_EQ(polls(), k.polls ? 1u : 0u) << std::hex << k.from << "->" << k.to;
    EXPECT_EQ(ctx.msr, k.to);
  }
}

TEST_F(PollTest, WriteMsrPollsWithTheGivenResumeAddress) {
  decrementer.pending = true;
  uint32_t seen = 0;
  duringHandler = [&](GuestCpuContext& c) { seen = c.srr0; };
  writeMsr(ctx, kMsrRunning, 0x80007774);
  EXPECT_EQ(delivered, std::vector<int>{8});
  EXPECT_EQ(seen, 0x80007774u);
}

TEST_F(PollTest, CoreSampleEverySixtyFourthPollOfAWindow) {
  for (int i = 0; i < 63; ++i) poll(ctx, kResume);
  EXPECT_EQ(pollStatistics.coreSamples, 0);
  EXPECT_FALSE(pollStatistics.coreTableBuilt);
  poll(ctx, kResume);
  EXPECT_EQ(pollStatistics.coreSamples, 1);
  EXPECT_TRUE(pollStatistics.coreTableBuilt);
  // A new window restarts the count.
  for (int i = 0; i < 10; ++i) poll(ctx, kResume);
  at(5.5);
  poll(ctx, kResume);
  for (int i = 0; i < 63; ++i) poll(ctx, kResume);
  EXPECT_EQ(pollStatistics.coreSamples, 1);
  poll(ctx, kResume);
  EXPECT_EQ(pollStatistics.coreSamples, 2);
}

TEST_F(PollTest, NoStatisticsWithoutTheVariables) {
  pollRequestCounts[1] = 10;
  for (double t : {0.0, 5.1, 10.2, 15.3, 20.4}) {
    at(t);
    poll(ctx, kResume);
  }
  EXPECT_EQ(harness::loggedText().find("[perf]"), std::string::npos);
  EXPECT_EQ(pollRequestCounts[1], 10);
}

TEST_F(PollTest, StatisticsLinesFromTheSecondWindowOn) {
  for (const char* variable : {"ZANDORO_PERF", "ZANDORO_FPS"}) {
    SCOPED_TRACE(variable);
    unsetenv("ZANDORO_PERF");
    unsetenv("ZANDORO_FPS");
    setenv(variable, "1", 1);
    pollStatistics = PollStatistics{};
    // Every processor below the fastest class: every sample is an E-core one.
    pollStatistics.coreTableBuilt = true;
    pollStatistics.maxEfficiencyClass = 1;
    fake_devices::reset();
    harness::clearLoggedText();
    fakeCounter = 5000;
    initGuestClock();

    poll(ctx, kResume);
    at(5.0);  // exactly five seconds: the window goes on
    poll(ctx, kResume);
    at(5.0000001);
    poll(ctx, kResume);  // the first window ends without a line
    EXPECT_EQ(harness::loggedText(), "");

    fake_devices::state().presentedFrames = 300;
    const int32_t requests[16] = {0, 10, 5, 15, 0, 50, 7, 0, 0, 0, 12, 0, 0, 0, 0, 0};
    std::memcpy(pollRequestCounts, requests, sizeof requests);
    at(7.0);
    for (int i = 0; i < 129; ++i) poll(ctx, kResume);
    at(10.0000002);
    poll(ctx, kResume);
    EXPECT_EQ(harness::loggedText(),
              "[perf] per second: 60.0 frames, game thread busy 0 ms (0.0 ms/frame), 26 polls, 0 exceptions, "
              "on E-core 100% of samples\n"
              "[perf] requests: mail:2 mailread:1 pi:3 pimask:0 ios:10 loadctx:1 pending:2\n");
    for (int32_t n : pollRequestCounts) EXPECT_EQ(n, 0);
    EXPECT_EQ(pollStatistics.lastFrameMark, 300u);

    harness::clearLoggedText();
    fake_devices::state().presentedFrames = 600;
    at(15.0000003);
    poll(ctx, kResume);
    std::string text = harness::loggedText();
    EXPECT_EQ(text.rfind("[perf] per second: 60.0 frames, game thread busy ", 0), 0u) << text;
    EXPECT_NE(text.find(" ms/frame), 0 polls, 0 exceptions, on E-core 0% of samples\n"
                        "[perf] requests: mail:0 mailread:0 pi:0 pimask:0 ios:0 loadctx:0 pending:0\n"),
              std::string::npos)
        << text;
  }
}

TEST_F(PollTest, TickThreadRaisesTheFlag) {
  EXPECT_EXIT(
      {
        startTickThread();
        for (int round = 0; round < 2; ++round) {
          pollFlag.store(0);
          for (int i = 0; i < 20000 && pollFlag.load() == 0; ++i) platform::sleepMilliseconds(1);
          if (pollFlag.load() != 1) std::_Exit(2);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
