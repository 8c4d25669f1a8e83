// Message queues: ring order, jamming, blocking senders and receivers.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kQueue = kData;
constexpr uint32_t kSlots = kData + 0x100;
constexpr uint32_t kOut = kData + 0x200;
constexpr uint32_t kFirst = 24;
constexpr uint32_t kCount = 28;

class MessageQueueTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    startThreadSystem();
  }
  uint32_t receive(uint32_t flags = 0) {
    write32(kOut, 0xEEEEEEEE);
    EXPECT_EQ(call(kReceiveMessage, kQueue, kOut, flags), 1u);
    return read32(kOut);
  }
};

TEST_F(MessageQueueTest, JammedMessagesAreReceivedFirst) {
  call(kInitMessageQueue, kQueue, kSlots, 4);
  call(kSendMessage, kQueue, 0xA, 0);
  call(kSendMessage, kQueue, 0xB, 0);
  call(kJamMessage, kQueue, 0xC, 0);
  EXPECT_EQ(receive(), 0xCu);
  EXPECT_EQ(receive(), 0xAu);
  EXPECT_EQ(receive(), 0xBu);
  EXPECT_EQ(call(kReceiveMessage, kQueue, kOut, 0), 0u);
}

TEST_F(MessageQueueTest, JamIntoAnEmptyQueueUsesTheLastSlot) {
  call(kInitMessageQueue, kQueue, kSlots, 4);
  EXPECT_EQ(call(kJamMessage, kQueue, 0x11, 0), 1u);
  EXPECT_EQ(read32(kQueue + kFirst), 3u);
  EXPECT_EQ(read32(kSlots + 12), 0x11u);
}

TEST_F(MessageQueueTest, FullAndEmptyFailWithoutTheBlockFlag) {
  call(kInitMessageQueue, kQueue, kSlots, 1);
  EXPECT_EQ(call(kSendMessage, kQueue, 1, 0), 1u);
  EXPECT_EQ(call(kSendMessage, kQueue, 2, 0), 0u);
  EXPECT_EQ(call(kJamMessage, kQueue, 3, 2), 0u);  // only bit 0 blocks
  EXPECT_EQ(read32(kQueue + kCount), 1u);
  EXPECT_EQ(call(kReceiveMessage, kQueue, 0, 0), 1u);  // dropped
  EXPECT_EQ(call(kReceiveMessage, kQueue, kOut, 0), 0u);
}

TEST_F(MessageQueueTest, TheRingWrapsBackToItsStart) {
  call(kInitMessageQueue, kQueue, kSlots, 3);
  call(kSendMessage, kQueue, 0, 0);
  receive();
  for (uint32_t round = 0; round < 3; ++round) call(kSendMessage, kQueue, round, 0);
  for (uint32_t round = 0; round < 3; ++round) EXPECT_EQ(receive(), round);
  EXPECT_EQ(read32(kQueue + kFirst), 1u);
  EXPECT_EQ(read32(kQueue + kCount), 0u);
}

TEST_F(MessageQueueTest, ABlockedSenderWaitsForRoom) {
  call(kInitMessageQueue, kQueue, kSlots, 1);
  std::vector<int> trace;
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext&) {
    call(kSendMessage, kQueue, 1, 1);
    trace.push_back(1);
    call(kSendMessage, kQueue, 2, 1);  // full: sleeps
    trace.push_back(2);
  });
  call(kResumeThread, t);
  EXPECT_EQ(trace, (std::vector<int>{1}));
  EXPECT_EQ(state(t), 4);
  EXPECT_EQ(receive(), 1u);  // wakes the sender, which runs at once
  EXPECT_EQ(trace, (std::vector<int>{1, 2}));
  EXPECT_EQ(receive(), 2u);
}

TEST_F(MessageQueueTest, ABlockedReceiverIsWokenBySendOrJam) {
  for (uint32_t producer : {kSendMessage, kJamMessage}) {
    SCOPED_TRACE(producer);
    TearDown();
    SetUp();
    call(kInitMessageQueue, kQueue, kSlots, 2);
    uint32_t got = 0;
    const uint32_t t = createThread(1, 10, [&](GuestCpuContext&) {
      EXPECT_EQ(call(kReceiveMessage, kQueue, kOut, 1), 1u);
      got = read32(kOut);
    });
    call(kResumeThread, t);
    EXPECT_EQ(state(t), 4);
    EXPECT_EQ(call(producer, kQueue, 0x55, 0), 1u);
    EXPECT_EQ(got, 0x55u);
  }
}

}  // namespace
