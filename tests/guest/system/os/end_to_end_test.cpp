// Two guest threads and the default thread run to completion: a producer
// and a consumer share a counter under a mutex and pass work through a
// message queue, the producer paces itself with timed sleeps, and a
// periodic alarm posts ticks that the default thread waits for.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kMutex = kData;
constexpr uint32_t kWork = kData + 0x40;
constexpr uint32_t kWorkSlots = kData + 0x80;
constexpr uint32_t kTicks = kData + 0x100;
constexpr uint32_t kTickSlots = kData + 0x140;
constexpr uint32_t kCounter = kData + 0x200;
constexpr uint32_t kAlarm = kData + 0x240;
constexpr uint32_t kOut = kData + 0x280;
constexpr uint32_t kTickHandler = 0x80032000;
constexpr uint32_t kItems = 6;

class EndToEndTest : public KernelTest {
 protected:
  uint64_t readTimeBase64() {
    call(0x800f52dc);
    return uint64_t(ctx.r[3]) << 32 | ctx.r[4];
  }
};

TEST_F(EndToEndTest, ProducerConsumerAndAPeriodicAlarmRunToCompletion) {
  startThreadSystem();
  call(kInitMutex, kMutex);
  call(kInitMessageQueue, kWork, kWorkSlots, 2);
  call(kInitMessageQueue, kTicks, kTickSlots, 4);
  std::vector<uint32_t> consumed;
  int ticksPosted = 0;

  auto bump = [](GuestCpuContext& c) {
    guestCall(c, kLockMutex, harness::kHarnessReturn, kMutex);
    write32(kCounter, read32(kCounter) + 1);
    guestCall(c, kYieldThread, harness::kHarnessReturn);  // holds the mutex across a switch
    guestCall(c, kUnlockMutex, harness::kHarnessReturn, kMutex);
  };
  const uint32_t producer = createThread(1, 12, [&](GuestCpuContext& c) {
    for (uint32_t i = 1; i <= kItems; ++i) {
      bump(c);
      guestCall(c, kSendMessage, harness::kHarnessReturn, kWork, i * 10, 1);
      guestCall(c, kSleepForTicks, harness::kHarnessReturn, uint64_t(30375));  // half a millisecond
    }
    c.r[3] = 0x600D;
  });
  const uint32_t consumer = createThread(2, 10, [&](GuestCpuContext& c) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kItems; ++i) {
      guestCall(c, kReceiveMessage, harness::kHarnessReturn, kWork, kOut, 1);
      consumed.push_back(read32(kOut));
      sum += read32(kOut);
      bump(c);
    }
    c.r[3] = sum;
  });
  // Interrupt level: posts a tick without blocking; a full queue drops it.
  installFake(kTickHandler, [&](GuestCpuContext& c) {
    ++ticksPosted;
    guestCall(c, kSendMessage, harness::kHarnessReturn, kTicks, uint32_t(ticksPosted), 0);
  });

  call(kResumeThread, consumer);  // waits for work at once
  call(kResumeThread, producer);
  call(kCreateAlarm, kAlarm);
  call(kSetPeriodicAlarm, kAlarm, readTimeBase64(), uint64_t(60750), kTickHandler);

  // The default thread (priority 16) waits for three ticks; meanwhile the
  // others run, sleep and idle the processor.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call(kReceiveMessage, kTicks, kOut, 1), 1u);
  call(kCancelAlarm, kAlarm);

  EXPECT_EQ(call(kJoinThread, consumer, kOut), 1u);
  EXPECT_EQ(read32(kOut), 10u + 20 + 30 + 40 + 50 + 60);
  EXPECT_EQ(call(kJoinThread, producer, kOut), 1u);
  EXPECT_EQ(read32(kOut), 0x600Du);
  EXPECT_EQ(consumed, (std::vector<uint32_t>{10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(read32(kCounter), 2 * kItems);
  EXPECT_EQ(read32(kMutex + 8), 0u);
  EXPECT_GE(ticksPosted, 3);
  EXPECT_EQ(memRead32(kCurrentThreadWord), kDefaultThread);
  EXPECT_EQ(memRead32(kActiveHead), kDefaultThread);
  EXPECT_EQ(memRead32(kActiveTail), kDefaultThread);
  EXPECT_EQ(memRead32(kAlarmHead), 0u);
  EXPECT_EQ(priority(kDefaultThread), 16);
}

}  // namespace
