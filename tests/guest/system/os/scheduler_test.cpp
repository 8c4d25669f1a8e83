// Threads on guest stacks switching through the scheduler, with the
// runtime's context hooks real: every thread runs on a fiber of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

TEST_F(KernelTest, ThreadSystemStartsWithTheDefaultThreadRunning) {
  write32(0x8045BE30, 0x12345678);  // free stack of the default thread
  call(kInitThreadSystem);
  EXPECT_EQ(memRead32(kCurrentThreadWord), kDefaultThread);
  EXPECT_EQ(memRead32(kCurrentContextWord), kDefaultThread);
  EXPECT_EQ(memRead32(kFpuOwnerWord), 0u);
  EXPECT_EQ(state(kDefaultThread), 2);
  EXPECT_EQ(read16(kDefaultThread + kAttributes), 1);
  EXPECT_EQ(priority(kDefaultThread), 16);
  EXPECT_EQ(read32(kDefaultThread + kBasePriority), 16u);
  EXPECT_EQ(read32(kDefaultThread + kExitValue), 0xFFFFFFFFu);
  EXPECT_EQ(read32(0x8045BE2C), 0xDEADBABEu);
  EXPECT_EQ(read32(0x8045BE30), 0u);
  EXPECT_EQ(memRead32(kActiveHead), kDefaultThread);
  EXPECT_EQ(memRead32(kActiveTail), kDefaultThread);
  EXPECT_EQ(memRead32(kReadyMaskWord), 0u);
  EXPECT_EQ(memRead32(kDisableCountWord), 0u);
}

TEST_F(KernelTest, OnlyEndedAndInactiveThreadsCountAsTerminated) {
  const uint32_t t = threadRecord(1);
  for (uint16_t s : {0, 1, 2, 3, 4, 8, 9}) {
    write16(t + kState, s);
    EXPECT_EQ(call(kIsThreadTerminated, t), s == 0 || s == 8 ? 1u : 0u) << s;
  }
}

TEST_F(KernelTest, CreatedThreadIsSuspendedWithItsStackAndContextPrepared) {
  startThreadSystem();
  const uint32_t t = threadRecord(1);
  const uint32_t base = threadStack(1) + 4;  // 4 above a multiple of 8
  write32(base - 8 - 4, 0x55555555);
  EXPECT_EQ(call(kCreateThread, t, threadEntry(1), 0xA4A4, base, 0x4000, 31, 3), 1u);
  EXPECT_EQ(state(t), 1);
  EXPECT_EQ(read16(t + kAttributes), 1);  // only the detached bit is kept
  EXPECT_EQ(read32(t + kSuspend), 1u);
  EXPECT_EQ(priority(t), 31);
  EXPECT_EQ(read32(t + kBasePriority), 31u);
  EXPECT_EQ(read32(t + kExitValue), 0xFFFFFFFFu);
  EXPECT_EQ(read32(t + kQueue), 0u);
  EXPECT_EQ(read32(t + 0x304), base);
  EXPECT_EQ(read32(t + 0x308), base - 0x4000);
  EXPECT_EQ(read32(base - 0x4000), 0xDEADBABEu);
  const uint32_t top = base - 4;
  EXPECT_EQ(read32(t + 4), top - 8);  // r1
  EXPECT_EQ(read32(top - 8), 0u);
  EXPECT_EQ(read32(top - 4), 0u);
  EXPECT_EQ(read32(t + 408), threadEntry(1));  // SRR0
  EXPECT_EQ(read32(t + 412), 0x9032u);         // SRR1
  EXPECT_EQ(read32(t + 132), kExitThread);     // LR
  EXPECT_EQ(read32(t + 12), 0xA4A4u);          // r3
  EXPECT_EQ(read32(t + 8), 0x8045EF00u);       // r2
  EXPECT_EQ(read32(t + 52), 0x8045CEC0u);      // r13
  EXPECT_EQ(memRead32(kActiveTail), t);
  EXPECT_EQ(read32(kDefaultThread + 0x2FC), t);
  EXPECT_EQ(read32(t + 0x300), kDefaultThread);
  EXPECT_EQ(memRead32(kReadyMaskWord), 0u);  // not runnable yet
}

TEST_F(KernelTest, CreateThreadRejectsPrioritiesOutsideTheRange) {
  startThreadSystem();
  struct Case {
    int32_t priority;
    uint32_t result;
  };
  for (const Case& c : {Case{-1, 0}, Case{32, 0}, Case{0, 1}, Case{31, 1}}) {
    const uint32_t t = threadRecord(2);
    for (uint32_t off = 0; off < 792; off += 4) write32(t + off, 0xCDCDCDCD);
    EXPECT_EQ(call(kCreateThread, t, threadEntry(2), 0, threadStack(2), 0x1000, uint32_t(c.priority), 0), c.result)
        << c.priority;
    EXPECT_EQ(read16(t + kState) == 0xCDCD, c.result == 0) << c.priority;
    if (c.result == 1) call(kCancelThread, t);
  }
}

TEST_F(KernelTest, AHigherPriorityThreadRunsAtOnceAndItsReturnValueIsJoined) {
  startThreadSystem();
  std::vector<int> trace;
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext& c) {
    trace.push_back(1);
    EXPECT_EQ(c.r[3], 1u);  // its argument
    EXPECT_EQ(memRead32(kCurrentThreadWord), threadRecord(1));
    c.r[3] = 5;  // returns 5
  });
  trace.push_back(0);
  EXPECT_EQ(call(kResumeThread, t), 1u);
  trace.push_back(2);
  EXPECT_EQ(trace, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(state(t), 8);
  EXPECT_EQ(read32(t + kExitValue), 5u);
  EXPECT_EQ(call(kIsThreadTerminated, t), 1u);
  EXPECT_EQ(call(kJoinThread, t, kData), 1u);
  EXPECT_EQ(read32(kData), 5u);
  EXPECT_EQ(state(t), 0);
  EXPECT_EQ(memRead32(kActiveTail), kDefaultThread);
  EXPECT_EQ(memRead32(kCurrentThreadWord), kDefaultThread);
  EXPECT_EQ(switches, (std::vector<uint32_t>{t, kDefaultThread}));
}

TEST_F(KernelTest, EqualPrioritiesTakeTurnsOnlyWhenTheyYield) {
  startThreadSystem();
  std::vector<int> trace;
  const uint32_t t = createThread(1, 16, [&](GuestCpuContext&) {
    trace.push_back(10);
    call(kYieldThread);
    trace.push_back(11);
  });
  call(kResumeThread, t);
  trace.push_back(0);  // still running: no preemption by an equal priority
  call(kYieldThread);
  trace.push_back(1);
  call(kYieldThread);
  trace.push_back(2);
  EXPECT_EQ(trace, (std::vector<int>{0, 10, 1, 11, 2}));
  EXPECT_EQ(state(t), 8);
}

TEST_F(KernelTest, YieldWithNothingElseReadyComesStraightBack) {
  startThreadSystem();
  ctx.r[20] = 0x2020;
  call(kYieldThread);
  EXPECT_EQ(ctx.r[20], 0x2020u);
  EXPECT_EQ(memRead32(kCurrentThreadWord), kDefaultThread);
  EXPECT_EQ(state(kDefaultThread), 2);
  EXPECT_EQ(memRead32(kReadyMaskWord), 0u);
  EXPECT_EQ(switches, (std::vector<uint32_t>{kDefaultThread}));
}

TEST_F(KernelTest, WakingAWaiterPreemptsOnlyForAStrictlyHigherPriority) {
  for (int32_t waiterPriority : {16, 15}) {
    SCOPED_TRACE(waiterPriority);
    TearDown();
    SetUp();
    startThreadSystem();
    const uint32_t queue = kData;
    call(kInitThreadQueue, queue);
    std::vector<int> trace;
    const uint32_t t = createThread(1, waiterPriority, [&](GuestCpuContext&) {
      trace.push_back(10);
      call(kSleepOnThreadQueue, queue);
      trace.push_back(11);
    });
    call(kSetThreadPriority, kDefaultThread, 20);  // let it run first
    call(kResumeThread, t);
    call(kSetThreadPriority, kDefaultThread, 16);
    EXPECT_EQ(state(t), 4);
    trace.push_back(0);
    call(kWakeThreadQueue, queue);
    trace.push_back(1);
    if (waiterPriority == 15) {
      EXPECT_EQ(trace, (std::vector<int>{10, 0, 11, 1}));
    } else {
      EXPECT_EQ(trace, (std::vector<int>{10, 0, 1}));
      EXPECT_EQ(state(t), 1);
      call(kYieldThread);
      EXPECT_EQ(trace, (std::vector<int>{10, 0, 1, 11}));
    }
  }
}

TEST_F(KernelTest, WaitQueuesAreOrderedByPriorityThenArrival) {
  startThreadSystem();
  const uint32_t queue = kData;
  call(kInitThreadQueue, queue);
  const int32_t priorities[3] = {10, 5, 10};
  for (int i = 0; i < 3; ++i) {
    const uint32_t t = createThread(i + 1, priorities[i], [&](GuestCpuContext&) { call(kSleepOnThreadQueue, queue); });
    call(kResumeThread, t);
  }
  const uint32_t head = read32(queue);
  EXPECT_EQ(head, threadRecord(2));
  EXPECT_EQ(read32(head + kNext), threadRecord(1));
  EXPECT_EQ(read32(threadRecord(1) + kNext), threadRecord(3));
  EXPECT_EQ(read32(threadRecord(3) + kNext), 0u);
  EXPECT_EQ(read32(queue + 4), threadRecord(3));
  EXPECT_EQ(read32(threadRecord(3) + kPrev), threadRecord(1));
  EXPECT_EQ(read32(head + kPrev), 0u);
  call(kWakeThreadQueue, queue);  // all three run to their end, best first
  EXPECT_EQ(read32(queue), 0u);
  EXPECT_EQ(read32(queue + 4), 0u);
  ASSERT_EQ(switches.size(), 6u + 4u);  // each went to sleep and back, then the wake-up
  EXPECT_EQ((std::vector<uint32_t>(switches.end() - 4, switches.end())),
            (std::vector<uint32_t>{threadRecord(2), threadRecord(1), threadRecord(3), kDefaultThread}));
}

TEST_F(KernelTest, RescheduleIsHeldWhileTheSchedulerIsDisabled) {
  startThreadSystem();
  std::vector<int> trace;
  const uint32_t t = createThread(1, 4, [&](GuestCpuContext&) { trace.push_back(1); });
  EXPECT_EQ(call(kDisableScheduler), 0u);
  call(kResumeThread, t);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(memRead32(kReschedulePendingWord), 1u);
  EXPECT_EQ(call(kReschedule, 0), 0u);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(call(kEnableScheduler), 1u);
  EXPECT_TRUE(trace.empty());  // enabling does not reschedule by itself
  call(kDisableInterrupts);
  call(kReschedule, 0);
  call(kRestoreInterrupts, 1);
  EXPECT_EQ(trace, (std::vector<int>{1}));
}

TEST_F(KernelTest, SuspensionCountsAndAWokenSuspendedThreadStaysOutOfTheRunQueues) {
  startThreadSystem();
  const uint32_t queue = kData;
  call(kInitThreadQueue, queue);
  std::vector<int> trace;
  const uint32_t t = createThread(1, 8, [&](GuestCpuContext&) {
    call(kSleepOnThreadQueue, queue);
    trace.push_back(1);
  });
  call(kResumeThread, t);
  EXPECT_EQ(call(kSuspendThread, t), 0u);
  EXPECT_EQ(call(kSuspendThread, t), 1u);
  EXPECT_EQ(priority(t), 32);  // a suspended waiter sorts last
  call(kWakeThreadQueue, queue);
  EXPECT_EQ(state(t), 1);
  EXPECT_EQ(memRead32(kReadyMaskWord), 0u);
  EXPECT_EQ(call(kResumeThread, t), 2u);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(call(kResumeThread, t), 1u);  // queued with its priority and run at once
  EXPECT_EQ(trace, (std::vector<int>{1}));
  EXPECT_EQ(call(kResumeThread, kDefaultThread), 0u);
  EXPECT_EQ(read32(kDefaultThread + kSuspend), 0u);
}

TEST_F(KernelTest, LoweringTheRunningThreadBelowAReadyOneSwitchesAtOnce) {
  startThreadSystem();
  std::vector<int> trace;
  const uint32_t t = createThread(1, 18, [&](GuestCpuContext&) { trace.push_back(1); });
  call(kResumeThread, t);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(call(kSetThreadPriority, kDefaultThread, 32), 0u);
  EXPECT_EQ(call(kSetThreadPriority, kDefaultThread, 16), 1u);  // unchanged: no switch
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(call(kSetThreadPriority, kDefaultThread, 20), 1u);
  EXPECT_EQ(trace, (std::vector<int>{1}));
  EXPECT_EQ(priority(kDefaultThread), 20);
}

TEST_F(KernelTest, SetThreadSwitchCallbackReturnsTheOneItReplaces) {
  call(kInitThreadSystem);
  EXPECT_EQ(call(kSetThreadSwitchCallback, 0x80031000), 0u);
  EXPECT_EQ(call(kSetThreadSwitchCallback, 0), 0x80031000u);
  EXPECT_EQ(memRead32(kSwitchCallbackWord), kDefaultSwitchCallback);
  EXPECT_EQ(call(kSetThreadSwitchCallback, 0), 0u);
}

TEST_F(KernelTest, DetachedThreadIsReleasedWhenItEnds) {
  startThreadSystem();
  const uint32_t t = createThread(1, 4, [](GuestCpuContext& c) { c.r[3] = 9; }, 1);
  call(kResumeThread, t);
  EXPECT_EQ(state(t), 0);
  EXPECT_EQ(memRead32(kActiveTail), kDefaultThread);
  EXPECT_EQ(call(kJoinThread, t, kData), 0u);
}

TEST_F(KernelTest, CancelledThreadKeepsTheDefaultExitValue) {
  startThreadSystem();
  const uint32_t t = createThread(1, 20, [](GuestCpuContext&) {});
  call(kResumeThread, t);
  call(kCancelThread, t);
  EXPECT_EQ(state(t), 8);
  EXPECT_EQ(memRead32(kReadyMaskWord), 0u);
  call(kCancelThread, t);  // ended: nothing more
  EXPECT_EQ(call(kJoinThread, t, kData), 1u);
  EXPECT_EQ(read32(kData), 0xFFFFFFFFu);
}

TEST_F(KernelTest, AJoinerWokenByDetachGetsNothing) {
  startThreadSystem();
  const uint32_t target = createThread(1, 20, [](GuestCpuContext&) {});
  uint32_t joined = 7;
  const uint32_t joiner = createThread(2, 10, [&](GuestCpuContext&) { joined = call(kJoinThread, target, kData); });
  call(kResumeThread, joiner);
  EXPECT_EQ(state(joiner), 4);
  EXPECT_EQ(call(kJoinThread, target, kData), 0u);  // only the first joiner waits
  call(kDetachThread, target);
  EXPECT_EQ(joined, 0u);
  EXPECT_EQ(read16(target + kAttributes), 1);
}

TEST_F(KernelTest, ExitThreadEndsTheCallerWithItsValue) {
  startThreadSystem();
  std::vector<int> trace;
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext&) {
    trace.push_back(1);
    call(kExitThread, 0x77);
    trace.push_back(2);  // never reached
  });
  call(kResumeThread, t);
  EXPECT_EQ(trace, (std::vector<int>{1}));
  EXPECT_EQ(read32(t + kExitValue), 0x77u);
  EXPECT_EQ(state(t), 8);
}

TEST_F(KernelTest, LastReadyThreadBlockingIdlesUntilAnAlarmWakesIt) {
  startThreadSystem();
  const uint32_t queue = kData;
  const uint32_t alarm = kData + 0x40;
  call(kInitThreadQueue, queue);
  installFake(0x80032000, [&](GuestCpuContext& c) {
    EXPECT_EQ(c.r[3], alarm);
    EXPECT_EQ(memRead32(kCurrentThreadWord), 0u);  // idling
    call(kWakeThreadQueue, queue);
  });
  call(kCreateAlarm, alarm);
  call(kSetAlarm, alarm, uint64_t(60750), 0x80032000);  // 1 ms
  call(kSleepOnThreadQueue, queue);
  EXPECT_EQ(memRead32(kCurrentThreadWord), kDefaultThread);
  EXPECT_EQ(memRead32(kCurrentContextWord), kDefaultThread);
  EXPECT_EQ(switches, (std::vector<uint32_t>{0, kDefaultThread}));
  EXPECT_EQ(read16(kIdleContext + 418), 0);
}

}  // namespace

namespace {

// Fatal errors on a guest thread's own fiber end the process (the harness's
// exception may not cross fibers), so they are checked as death tests.
TEST_F(KernelTest, AThreadEndingWhileTheSchedulerIsHeldIsFatal) {
  startThreadSystem();
  EXPECT_EXIT(
      {
        setenv("ZANDORO_NO_MSGBOX", "1", 1);
        setFatalHandler(nullptr);
        const uint32_t t = createThread(1, 10, [](GuestCpuContext& c) {
          guestCall(c, kDisableScheduler, harness::kHarnessReturn);
        });
        call(kResumeThread, t);
      },
      ::testing::ExitedWithCode(1), "FATAL: thread starting at 80020100 returned past its exit function");
}

}  // namespace
