// The callee-saved registers r14-r31 and f14-f31 of every guest thread
// survive thread switches and interrupts, including an interrupt whose
// handler wakes another thread that runs before the interrupted one resumes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kQueue = kData;
constexpr uint32_t kAlarm = kData + 0x40;
constexpr uint32_t kWaker = 0x80032000;

void fillRegisters(GuestCpuContext& c, uint32_t seed) {
  for (int n = 14; n < 32; ++n) {
    c.r[n] = seed + uint32_t(n);
    c.ps0[n] = double(seed) + n * 0.25;
    c.ps1[n] = double(seed) - n * 0.5;
  }
}

void expectRegisters(const GuestCpuContext& c, uint32_t seed) {
  for (int n = 14; n < 32; ++n) {
    EXPECT_EQ(c.r[n], seed + uint32_t(n)) << "r" << n;
    EXPECT_EQ(c.ps0[n], double(seed) + n * 0.25) << "f" << n;
    EXPECT_EQ(c.ps1[n], double(seed) - n * 0.5) << "f" << n << " ps1";
  }
}

using RegistersTest = KernelTest;

TEST_F(RegistersTest, CalleeSavedRegistersSurviveThreadSwitches) {
  startThreadSystem();
  call(kInitThreadQueue, kQueue);
  std::vector<int> trace;
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext& c) {
    fillRegisters(c, 0x5000);
    for (int round = 0; round < 3; ++round) {
      guestCall(c, kSleepOnThreadQueue, harness::kHarnessReturn, kQueue);
      expectRegisters(c, 0x5000);
      trace.push_back(round);
    }
  });
  call(kResumeThread, t);
  for (int round = 0; round < 3; ++round) {
    fillRegisters(ctx, 0x1000 * uint32_t(round + 1));
    call(kWakeThreadQueue, kQueue);  // the thread runs, then sleeps again or ends
    expectRegisters(ctx, 0x1000 * uint32_t(round + 1));
  }
  EXPECT_EQ(trace, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(state(t), 8);
}

TEST_F(RegistersTest, AllRegistersSurviveAnInterruptThatSwitchesThreads) {
  startThreadSystem();
  call(kInitThreadQueue, kQueue);
  int rounds = 0;
  const uint32_t t = createThread(1, 5, [&](GuestCpuContext& c) {
    for (;;) {
      guestCall(c, kSleepOnThreadQueue, harness::kHarnessReturn, kQueue);
      ++rounds;
      for (int n = 0; n < 32; ++n) {
        if (n != 1 && n != 2 && n != 13) c.r[n] = 0xBAD00000 + uint32_t(n);
        c.ps0[n] = -1.0;
        c.ps1[n] = -2.0;
      }
      c.ctr = 0xBADC;
    }
  });
  call(kResumeThread, t);
  // The alarm's handler wakes the thread; it runs before this one resumes.
  installFake(kWaker, [](GuestCpuContext& c) {
    c.ps0[20] = 99.0;  // the handler's own floating point does not leak
    guestCall(c, kWakeThreadQueue, harness::kHarnessReturn, kQueue);
  });
  call(kCreateAlarm, kAlarm);
  call(kSetAlarm, kAlarm, uint64_t(60750), kWaker);
  fillRegisters(ctx, 0x7000);
  for (int n = 3; n <= 12; ++n) ctx.r[n] = 0x300 + uint32_t(n);
  ctx.ctr = 0xC7C7;
  ctx.cr[9] = 1;
  const uint32_t sp = ctx.r[1];
  while (rounds == 0) pollPoint(ctx, 0x80040000);  // interrupted here
  expectRegisters(ctx, 0x7000);
  for (int n = 3; n <= 12; ++n) EXPECT_EQ(ctx.r[n], 0x300 + uint32_t(n)) << "r" << n;
  EXPECT_EQ(ctx.ctr, 0xC7C7u);
  EXPECT_EQ(ctx.cr[9], 1);
  EXPECT_EQ(ctx.r[1], sp);
  EXPECT_EQ(ctx.msr & 0x8000, 0x8000u);
  EXPECT_EQ(memRead32(kCurrentThreadWord), kDefaultThread);
  EXPECT_EQ(read16(kDefaultThread + 418) & 2, 0);
}

}  // namespace
