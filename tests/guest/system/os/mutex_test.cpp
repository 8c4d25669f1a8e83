// Mutexes: recursion, blocking and waking, priority inheritance along a
// chain of owners, and the release of an ending thread's mutexes.
#include <gtest/gtest.h>

#include <vector>

#include "tests/guest/system/os/kernel_test.h"

using namespace kernel_test;

namespace {

constexpr uint32_t kMutexA = kData;
constexpr uint32_t kMutexB = kData + 0x20;
constexpr uint32_t kOwner = 8;
constexpr uint32_t kCount = 12;

class MutexTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    startThreadSystem();
    call(kInitMutex, kMutexA);
    call(kInitMutex, kMutexB);
  }
};

TEST_F(MutexTest, RecursiveLockIsHeldUntilTheLastUnlock) {
  std::vector<int> trace;
  for (int i = 0; i < 3; ++i) call(kLockMutex, kMutexA);
  EXPECT_EQ(read32(kMutexA + kOwner), kDefaultThread);
  EXPECT_EQ(read32(kMutexA + kCount), 3u);
  EXPECT_EQ(read32(kDefaultThread + 0x2F4), kMutexA);
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexA);
    trace.push_back(1);
    call(kUnlockMutex, kMutexA);
  });
  call(kResumeThread, t);
  EXPECT_EQ(state(t), 4);
  call(kUnlockMutex, kMutexA);
  call(kUnlockMutex, kMutexA);
  EXPECT_EQ(read32(kMutexA + kCount), 1u);
  EXPECT_TRUE(trace.empty());
  call(kUnlockMutex, kMutexA);
  EXPECT_EQ(trace, (std::vector<int>{1}));
  EXPECT_EQ(read32(kMutexA + kOwner), 0u);
  EXPECT_EQ(read32(kDefaultThread + 0x2F4), 0u);
  EXPECT_EQ(read32(kDefaultThread + 0x2F8), 0u);
}

TEST_F(MutexTest, TryLockNeverWaits) {
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexA);
    call(kSuspendThread, threadRecord(1));
  });
  call(kResumeThread, t);
  EXPECT_EQ(call(kTryLockMutex, kMutexA), 0u);
  EXPECT_EQ(read32(kMutexA + kCount), 1u);
  EXPECT_EQ(call(kTryLockMutex, kMutexB), 1u);
  EXPECT_EQ(call(kTryLockMutex, kMutexB), 1u);
  EXPECT_EQ(read32(kMutexB + kCount), 2u);
  EXPECT_EQ(read32(kMutexB + kOwner), kDefaultThread);
}

TEST_F(MutexTest, UnlockByAnotherThreadChangesNothing) {
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexA);
    call(kSuspendThread, threadRecord(1));
  });
  call(kResumeThread, t);
  call(kUnlockMutex, kMutexA);
  EXPECT_EQ(read32(kMutexA + kOwner), t);
  EXPECT_EQ(read32(kMutexA + kCount), 1u);
}

TEST_F(MutexTest, AWaiterLendsItsPriorityAlongTheChainOfOwners) {
  // low (25) owns B; mid (20) owns A and waits for B; the default thread
  // (raised to 5) then waits for A.
  std::vector<int> trace;
  const uint32_t low = createThread(1, 25, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexB);
    call(kSuspendThread, threadRecord(1));
    trace.push_back(1);
    call(kUnlockMutex, kMutexB);
    trace.push_back(2);
  });
  const uint32_t mid = createThread(2, 20, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexA);
    call(kLockMutex, kMutexB);
    trace.push_back(3);
    call(kUnlockMutex, kMutexB);
    call(kUnlockMutex, kMutexA);
    trace.push_back(4);
  });
  call(kSetThreadPriority, kDefaultThread, 30);
  call(kResumeThread, low);  // runs, takes B, suspends itself
  call(kResumeThread, mid);  // runs, takes A, waits for B
  EXPECT_EQ(state(mid), 4);
  EXPECT_EQ(priority(low), 25);
  call(kSetThreadPriority, kDefaultThread, 5);
  call(kResumeThread, low);  // ready, but the default thread (5) keeps running
  EXPECT_EQ(state(low), 1);
  call(kLockMutex, kMutexA);  // waits: mid and low are raised to 5
  // Back here once A is free: low ran at 5, freed B; mid took B and A's
  // unlock woke us; each owner dropped back to its own priority.
  EXPECT_EQ(trace, (std::vector<int>{1, 3}));
  EXPECT_EQ(read32(kMutexA + kOwner), kDefaultThread);
  EXPECT_EQ(priority(mid), 20);
  EXPECT_EQ(priority(low), 25);
}

TEST_F(MutexTest, PromotionRaisesTheOwnerAndMovesAReadyOwnerToItsNewRunQueue) {
  const uint32_t owner = createThread(1, 20, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexA);
    call(kSuspendThread, threadRecord(1));
  });
  call(kSetThreadPriority, kDefaultThread, 25);
  call(kResumeThread, owner);
  call(kSetThreadPriority, kDefaultThread, 16);
  call(kResumeThread, owner);  // ready at 20 behind the default thread
  EXPECT_EQ(memRead32(kReadyMaskWord), 0x80000000u >> 20);
  call(kDisableInterrupts);
  call(0x800f4138, owner, 5);  // promotePriorityChain
  EXPECT_EQ(priority(owner), 5);
  EXPECT_EQ(read32(owner + kQueue), kRunQueues + 8 * 5);
  EXPECT_EQ(memRead32(kReadyMaskWord), 0x80000000u >> 5);
  call(0x800f4138, owner, 8);  // never lowers
  EXPECT_EQ(priority(owner), 5);
  // A suspended owner is not raised.
  call(kSuspendThread, owner);
  call(0x800f4138, owner, 1);
  EXPECT_EQ(priority(owner), 5);
  call(kRestoreInterrupts, 1);
}

TEST_F(MutexTest, ASuspendedWaiterStopsLendingUntilItIsResumed) {
  const uint32_t elsewhere = kData + 0x80;
  call(kInitThreadQueue, elsewhere);
  const uint32_t owner = createThread(1, 20, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexA);
    call(kSleepOnThreadQueue, elsewhere);
  });
  const uint32_t waiter = createThread(2, 8, [&](GuestCpuContext&) { call(kLockMutex, kMutexA); });
  call(kSetThreadPriority, kDefaultThread, 25);
  call(kResumeThread, owner);
  call(kResumeThread, waiter);
  EXPECT_EQ(priority(owner), 8);
  call(kSuspendThread, waiter);
  EXPECT_EQ(priority(waiter), 32);
  EXPECT_EQ(priority(owner), 20);
  call(kResumeThread, waiter);
  EXPECT_EQ(priority(waiter), 8);
  EXPECT_EQ(priority(owner), 8);
}

TEST_F(MutexTest, CancellingAWaiterTakesBackThePriorityItLent) {
  const uint32_t elsewhere = kData + 0x80;
  call(kInitThreadQueue, elsewhere);
  const uint32_t owner = createThread(1, 20, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexA);
    call(kSleepOnThreadQueue, elsewhere);
  });
  const uint32_t waiter = createThread(2, 8, [&](GuestCpuContext&) { call(kLockMutex, kMutexA); });
  call(kSetThreadPriority, kDefaultThread, 25);
  call(kResumeThread, owner);
  call(kResumeThread, waiter);
  EXPECT_EQ(priority(owner), 8);
  call(kCancelThread, waiter);
  EXPECT_EQ(state(waiter), 8);
  EXPECT_EQ(read32(kMutexA), 0u);  // out of the wait queue
  EXPECT_EQ(priority(owner), 20);
}

TEST_F(MutexTest, AThreadThatEndsFreesItsMutexesAndTheirWaitersRun) {
  std::vector<int> trace;
  const uint32_t t = createThread(1, 10, [&](GuestCpuContext&) {
    call(kLockMutex, kMutexA);
    call(kLockMutex, kMutexA);
    call(kLockMutex, kMutexB);
  });
  call(kResumeThread, t);
  EXPECT_EQ(state(t), 8);
  EXPECT_EQ(read32(kMutexA + kOwner), 0u);
  EXPECT_EQ(read32(kMutexA + kCount), 0u);
  EXPECT_EQ(read32(kMutexB + kOwner), 0u);
  EXPECT_EQ(read32(t + 0x2F4), 0u);
  EXPECT_EQ(read32(t + 0x2F8), 0u);
  call(kLockMutex, kMutexA);
  EXPECT_EQ(read32(kMutexA + kOwner), kDefaultThread);
}

}  // namespace
