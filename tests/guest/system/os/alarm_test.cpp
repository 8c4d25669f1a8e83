// Alarms driven by the emulated decrementer: queue order, decrementer
// programming, firing at the decrementer exception, periodic alarms,
// cancellation and the shutdown function.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kAlarms = kData;  // 0x40 apart
constexpr uint32_t kHandler = 0x80032000;
constexpr uint32_t kPrev = 16;
constexpr uint32_t kNextAlarm = 20;
constexpr uint32_t kCancelAlarmsOnShutdown = 0x800ed4dc;
constexpr uint32_t kIsDiscLibraryAlarm = 0x8013e024;
constexpr uint32_t kDiscAlarm = 0x80428E80;
constexpr uint64_t kFarAway = 60750000ull * 3600;  // an hour of ticks

uint32_t alarmAt(int i) { return kAlarms + 0x40 * uint32_t(i); }
uint64_t fireTime(uint32_t alarm) { return read64(alarm + 8); }

class AlarmTest : public KernelTest {
 protected:
  std::vector<uint32_t> fired;

  void SetUp() override {
    KernelTest::SetUp();
    startThreadSystem();
    installFake(kHandler, [this](GuestCpuContext& c) {
      fired.push_back(c.r[3]);
      EXPECT_EQ(c.r[4], kDefaultThread);  // the interrupted context
      EXPECT_EQ(memRead32(kCurrentContextWord), c.r[1] + 8);  // a context in the firing frame
    });
    for (int i = 0; i < 4; ++i) call(kCreateAlarm, alarmAt(i));
  }

  uint64_t now() { return call64(kReadSystemTime); }
  uint64_t call64(uint32_t address) {
    call(address);
    return uint64_t(ctx.r[3]) << 32 | ctx.r[4];
  }
  // A periodic alarm whose start lies ahead fires exactly at its start.
  void setAt(int i, uint64_t start, uint64_t period = kFarAway) {
    call(kSetPeriodicAlarm, alarmAt(i), start, period, kHandler);
  }
  std::vector<uint32_t> queueOrder() {
    std::vector<uint32_t> order;
    for (uint32_t a = memRead32(kAlarmHead); a != 0; a = read32(a + kNextAlarm)) order.push_back(a);
    return order;
  }
  // Spins, polling, until the handler ran n times in all.
  void waitForFirings(size_t n) {
    while (fired.size() < n) pollPoint(ctx, 0x80040000);
  }
};

TEST_F(AlarmTest, TheQueueIsOrderedByFireTimeAndEqualTimesKeepTheirOrder) {
  const uint64_t base = now() + kFarAway;
  setAt(0, base + 300);
  setAt(1, base + 100);
  setAt(2, base + 300);
  setAt(3, base + 200);
  EXPECT_EQ(queueOrder(), (std::vector<uint32_t>{alarmAt(1), alarmAt(3), alarmAt(0), alarmAt(2)}));
  EXPECT_EQ(read32(alarmAt(1) + kPrev), 0u);
  EXPECT_EQ(read32(alarmAt(0) + kPrev), alarmAt(3));
  EXPECT_EQ(memRead32(kAlarmTail), alarmAt(2));
  EXPECT_EQ(fireTime(alarmAt(1)), base + 100);
  EXPECT_EQ(read32(alarmAt(1)), kHandler);
}

TEST_F(AlarmTest, TheDecrementerIsProgrammedForTheHeadAndCappedAt0x7FFFFFFF) {
  const uint64_t before = guestTimeNow();
  call(kSetAlarm, alarmAt(0), kFarAway, kHandler);
  const uint64_t after = guestTimeNow();
  EXPECT_TRUE(decrementer.armed);
  EXPECT_GE(decrementer.deadline, before + 0x7FFFFFFF);
  EXPECT_LE(decrementer.deadline, after + 0x7FFFFFFF);
  const uint64_t before2 = guestTimeNow();
  call(kSetAlarm, alarmAt(1), uint64_t(6075000), kHandler);  // 100 ms: the new head
  EXPECT_GE(decrementer.deadline, before2 + 6075000);
  EXPECT_LE(decrementer.deadline, guestTimeNow() + 6075000);
  EXPECT_TRUE(fired.empty());
}

TEST_F(AlarmTest, AnOverdueAlarmFiresAtTheNextDecrementerException) {
  for (int64_t delay : {int64_t(0), int64_t(-1000)}) {
    fired.clear();
    call(kSetAlarm, alarmAt(0), uint64_t(delay), kHandler);  // interrupts are taken as setAlarm ends
    EXPECT_EQ(fired, (std::vector<uint32_t>{alarmAt(0)})) << delay;
    EXPECT_EQ(read32(alarmAt(0)), 0u);  // no longer queued
    EXPECT_EQ(memRead32(kAlarmHead), 0u);
  }
  EXPECT_EQ(memRead32(kCurrentContextWord), kDefaultThread);
}

TEST_F(AlarmTest, AlarmsWithEqualDueTimesFireInTheOrderTheyWereSet) {
  const uint32_t enabled = call(kDisableInterrupts);
  setAt(2, 0, 0);  // a period of 0: queued once with fire time 0
  setAt(0, 0, 0);
  setAt(1, 0, 0);
  call(kRestoreInterrupts, enabled);
  waitForFirings(3);
  EXPECT_EQ(fired, (std::vector<uint32_t>{alarmAt(2), alarmAt(0), alarmAt(1)}));
  EXPECT_EQ(memRead32(kAlarmHead), 0u);
}

TEST_F(AlarmTest, AnEarlyDecrementerReprogramsWithoutFiring) {
  call(kSetAlarm, alarmAt(0), kFarAway, kHandler);
  decrementer.pending = true;  // expires long before the alarm is due
  poll(ctx, 0x80040000);
  EXPECT_TRUE(fired.empty());
  EXPECT_TRUE(decrementer.armed);
  EXPECT_EQ(queueOrder(), (std::vector<uint32_t>{alarmAt(0)}));
}

TEST_F(AlarmTest, PeriodicAlarmInThePastFiresAtTheNextBoundaryAfterNow) {
  const uint64_t t0 = now();
  const uint64_t start = t0 - 1000;
  call(kDisableInterrupts);
  setAt(0, start, 300);
  const uint64_t t1 = now();
  const uint64_t fire = fireTime(alarmAt(0));
  EXPECT_EQ((fire - start) % 300, 0u);
  EXPECT_GT(fire, t0);
  EXPECT_LE(fire - 300, t1);
  EXPECT_GE(fire - start, 1200u);  // start + 4 × 300 at the earliest
  call(kRestoreInterrupts, 0);
}

TEST_F(AlarmTest, PeriodicAlarmKeepsFiringUntilCancelled) {
  call(kSetPeriodicAlarm, alarmAt(0), now(), uint64_t(60750), kHandler);  // every millisecond
  waitForFirings(3);
  EXPECT_EQ(read32(alarmAt(0)), kHandler);  // queued again each time
  call(kCancelAlarm, alarmAt(0));
  EXPECT_EQ(memRead32(kAlarmHead), 0u);
  EXPECT_EQ(memRead32(kAlarmTail), 0u);
  EXPECT_EQ(fired, (std::vector<uint32_t>{alarmAt(0), alarmAt(0), alarmAt(0)}));
}

TEST_F(AlarmTest, CancelUnlinksFromAnyPlaceAndIgnoresIdleAlarms) {
  const uint64_t base = now() + kFarAway;
  for (int i = 0; i < 3; ++i) setAt(i, base + uint64_t(i));
  call(kCancelAlarm, alarmAt(1));
  EXPECT_EQ(queueOrder(), (std::vector<uint32_t>{alarmAt(0), alarmAt(2)}));
  EXPECT_EQ(read32(alarmAt(1)), 0u);
  EXPECT_EQ(read32(alarmAt(1) + kPrev), alarmAt(0));  // the links keep their values
  call(kCancelAlarm, alarmAt(1));
  call(kCancelAlarm, alarmAt(3));
  EXPECT_EQ(queueOrder(), (std::vector<uint32_t>{alarmAt(0), alarmAt(2)}));
  call(kCancelAlarm, alarmAt(0));
  call(kCancelAlarm, alarmAt(2));
  EXPECT_TRUE(queueOrder().empty());
  EXPECT_TRUE(decrementer.armed);  // emptying the queue leaves the decrementer running
}

TEST_F(AlarmTest, ADecrementerWithAnEmptyQueueOnlyResumes) {
  decrementer.pending = true;
  ctx.r[20] = 0x2020;
  poll(ctx, 0x80040000);
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(ctx.r[20], 0x2020u);
  EXPECT_EQ(memRead32(kCurrentContextWord), kDefaultThread);
}

TEST_F(AlarmTest, InitAlarmsRunsOnce) {
  setAt(0, now() + kFarAway);
  call(kInitAlarms);
  EXPECT_EQ(queueOrder(), (std::vector<uint32_t>{alarmAt(0)}));
  EXPECT_EQ(read32(0x80003000 + 4 * 8), 0x800ed484u);
}

TEST_F(AlarmTest, ShutdownCancelsAllButTheDiscLibrarysAlarm) {
  installFake(kIsDiscLibraryAlarm, [](GuestCpuContext& c) { c.r[3] = c.r[3] == kDiscAlarm ? 1 : 0; });
  const uint64_t base = now() + kFarAway;
  setAt(0, base + 1);
  call(kCreateAlarm, kDiscAlarm);
  call(kSetPeriodicAlarm, kDiscAlarm, base + 2, kFarAway, kHandler);
  setAt(1, base + 3);
  EXPECT_EQ(call(kCancelAlarmsOnShutdown, 0, 0), 1u);
  EXPECT_EQ(queueOrder().size(), 3u);
  EXPECT_EQ(call(kCancelAlarmsOnShutdown, 1, 0), 1u);
  EXPECT_EQ(queueOrder(), (std::vector<uint32_t>{kDiscAlarm}));
}

TEST_F(AlarmTest, SleepForTicksResumesTheThreadThroughItsAlarm) {
  call(kSleepForTicks, uint64_t(60750));  // 1 ms, idling meanwhile
  EXPECT_EQ(memRead32(kCurrentThreadWord), kDefaultThread);
  EXPECT_EQ(read32(kDefaultThread + kSuspend), 0u);
  EXPECT_EQ(memRead32(kAlarmHead), 0u);
}

TEST_F(AlarmTest, AThreadResumedEarlyCancelsItsSleepAlarm) {
  std::vector<int> trace;
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext&) {
    call(kSleepForTicks, kFarAway);
    trace.push_back(1);
  });
  call(kResumeThread, t);
  EXPECT_NE(memRead32(kAlarmHead), 0u);
  call(kResumeThread, t);
  EXPECT_EQ(trace, (std::vector<int>{1}));
  EXPECT_EQ(memRead32(kAlarmHead), 0u);
}

TEST_F(AlarmTest, SleepWithoutACurrentThreadReturnsAtOnce) {
  memWrite32(kCurrentThreadWord, 0);
  call(kSleepForTicks, kFarAway);
  EXPECT_EQ(memRead32(kAlarmHead), 0u);
}

}  // namespace
