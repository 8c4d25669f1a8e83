// Frame heap: head and tail allocation, release by side, saved states,
// resize of the latest block, trim, and the clear option.
#include <gtest/gtest.h>

#include "tests/guest/system/mem/mem_test.h"

namespace {

using mem_test::kFrameHeapResizeLast;
using mem_test::kFrameHeapTrimTail;

constexpr uint32_t H = 0x80200000;
constexpr uint32_t kStart = H + 72;
constexpr uint32_t kEnd = H + 0x400;

class FrameHeapTest : public MemTest {
 protected:
  void SetUp() override {
    MemTest::SetUp();
    ASSERT_EQ(call(kFrameHeapCreate, H, 0x400, 0), H);
  }
  uint32_t head() { return read32(H + 60); }
  uint32_t tail() { return read32(H + 64); }
  uint32_t alloc(uint32_t size, int32_t alignment = 4) { return call(kFrameHeapAlloc, H, size, alignment); }
};

TEST_F(FrameHeapTest, CreateAcceptsExactlyTheHeader) {
  EXPECT_EQ(call(kFrameHeapCreate, H + 0x1000, 72, 0), H + 0x1000);
  EXPECT_EQ(call(kFrameHeapAlloc, H + 0x1000, 4, 4), 0u);
  EXPECT_EQ(call(kFrameHeapAllocatableSize, H + 0x1000, 4), 0u);
  EXPECT_EQ(call(kFrameHeapCreate, H + 0x2000, 71, 0), 0u);
  EXPECT_EQ(read32(H), kFrameHeapMagic);
  EXPECT_EQ(head(), kStart);
  EXPECT_EQ(tail(), kEnd);
}

TEST_F(FrameHeapTest, HeadAllocationsRoundAndFillUpToTail) {
  EXPECT_EQ(alloc(0), kStart);
  EXPECT_EQ(head(), kStart + 4);
  EXPECT_EQ(alloc(6), kStart + 4);
  EXPECT_EQ(head(), kStart + 12);
  EXPECT_EQ(alloc(1, 64), (kStart + 12 + 63) & ~63u);
  const uint32_t room = tail() - head();
  EXPECT_EQ(alloc(room + 1), 0u);
  EXPECT_EQ(alloc(room), kEnd - room);
  EXPECT_EQ(head(), tail());
}

TEST_F(FrameHeapTest, TailAllocationAlignsDownAndFailsBelowHead) {
  EXPECT_EQ(alloc(20, -32), (kEnd - 20) & ~31u);
  EXPECT_EQ(tail(), (kEnd - 20) & ~31u);
  EXPECT_EQ(alloc(0x400, -4), 0u);
}

TEST_F(FrameHeapTest, ClearOptionClearsTheAlignmentGapAndTheTailRest) {
  for (uint32_t i = 0; i < 0x400; ++i) write8(H + 0x1000 + i, 0xAA);
  const uint32_t h = call(kFrameHeapCreate, H + 0x1000, 0x400, kOptionClear);
  const uint32_t p = call(kFrameHeapAlloc, h, 20, -32);
  for (uint32_t a = p; a < h + 0x400; ++a) EXPECT_EQ(read8(a), 0);
  const uint32_t q = call(kFrameHeapAlloc, h, 4, 64);
  for (uint32_t a = h + 72; a < q + 4; ++a) EXPECT_EQ(read8(a), 0);
}

TEST_F(FrameHeapTest, ReleaseBySide) {
  alloc(16);
  alloc(16, -4);
  call(kFrameHeapRecordState, H, 1);
  call(kFrameHeapFree, H, 2);
  EXPECT_EQ(tail(), kEnd);
  EXPECT_NE(head(), kStart);
  call(kFrameHeapFree, H, 1);
  EXPECT_EQ(head(), kStart);
  EXPECT_EQ(read32(H + 68), 0u);  // the states went with the head side
  EXPECT_EQ(call(kFrameHeapRestoreState, H, 0), 0u);
}

TEST_F(FrameHeapTest, StatesRestoreByTagOrLatest) {
  const uint32_t h0 = head();
  EXPECT_EQ(call(kFrameHeapRecordState, H, 7), 1u);
  alloc(8);
  const uint32_t h1 = head();
  alloc(8, -4);
  const uint32_t t1 = tail();
  EXPECT_EQ(call(kFrameHeapRecordState, H, 7), 1u);
  alloc(8);
  alloc(8, -4);
  EXPECT_EQ(call(kFrameHeapRecordState, H, 9), 1u);
  alloc(8);
  // A tag that no state has: nothing changes.
  const uint32_t beforeHead = head();
  EXPECT_EQ(call(kFrameHeapRestoreState, H, 5), 0u);
  EXPECT_EQ(head(), beforeHead);
  // Tag 7: the more recent of the two.
  EXPECT_EQ(call(kFrameHeapRestoreState, H, 7), 1u);
  EXPECT_EQ(head(), h1);
  EXPECT_EQ(tail(), t1);
  // Latest: the first one.
  EXPECT_EQ(call(kFrameHeapRestoreState, H, 0), 1u);
  EXPECT_EQ(head(), h0);
  EXPECT_EQ(tail(), kEnd);
  EXPECT_EQ(read32(H + 68), 0u);
}

TEST_F(FrameHeapTest, TailReleaseReachesSavedStates) {
  alloc(8, -4);
  call(kFrameHeapRecordState, H, 1);
  call(kFrameHeapFree, H, 2);
  alloc(8, -4);
  EXPECT_EQ(call(kFrameHeapRestoreState, H, 1), 1u);
  EXPECT_EQ(tail(), kEnd);
}

TEST_F(FrameHeapTest, RecordFailsWithoutRoom) {
  alloc(tail() - head() - 12);
  EXPECT_EQ(call(kFrameHeapRecordState, H, 1), 0u);
  EXPECT_EQ(read32(H + 68), 0u);
}

TEST_F(FrameHeapTest, ResizeLast) {
  const uint32_t p = alloc(16);
  EXPECT_EQ(call(kFrameHeapResizeLast, H, p, 14), 16u);
  EXPECT_EQ(call(kFrameHeapResizeLast, H, p, 8), 8u);
  EXPECT_EQ(head(), p + 8);
  EXPECT_EQ(call(kFrameHeapResizeLast, H, p, 0x1000), 0u);
  EXPECT_EQ(head(), p + 8);
  EXPECT_EQ(call(kFrameHeapResizeLast, H, p, 40), 40u);
  EXPECT_EQ(head(), p + 40);
}

TEST_F(FrameHeapTest, AllocatableSizeRunsWithInterruptsOff) {
  mem_fakes::counters = {};
  EXPECT_EQ(call(kFrameHeapAllocatableSize, H, -4), kEnd - kStart);
  EXPECT_EQ(call(kFrameHeapAllocatableSize, H, 64), kEnd - ((kStart + 63) & ~63u));
  EXPECT_EQ(mem_fakes::counters.interruptsDisabled, 2u);
  EXPECT_EQ(mem_fakes::counters.locks, 0u);
}

TEST_F(FrameHeapTest, TrimMovesTheEndDownToTheHead) {
  alloc(8, -4);
  EXPECT_EQ(call(kFrameHeapTrimTail, H), 0u);
  call(kFrameHeapFree, H, 2);
  const uint32_t p = alloc(8);
  EXPECT_EQ(call(kFrameHeapTrimTail, H), p + 8 - H);
  EXPECT_EQ(head(), p + 8);
  EXPECT_EQ(tail(), p + 8);
  EXPECT_EQ(read32(H + 28), p + 8);
}

TEST_F(FrameHeapTest, LockOptionBalances) {
  const uint32_t h = call(kFrameHeapCreate, H + 0x1000, 0x400, kOptionLocked);
  mem_fakes::counters = {};
  call(kFrameHeapAlloc, h, 8, 4);
  call(kFrameHeapRecordState, h, 1);
  call(kFrameHeapRestoreState, h, 3);
  call(kFrameHeapFree, h, 3);
  call(kFrameHeapResizeLast, h, h + 72, 8);
  call(kFrameHeapTrimTail, h);
  EXPECT_EQ(mem_fakes::counters.locks, 6u);
  EXPECT_EQ(mem_fakes::counters.unlocks, 6u);
}

}  // namespace

namespace {

TEST_F(FrameHeapTest, HugeRequestsFailInsteadOfWrapping) {
  for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFDu, 0xF0000000u, 0x80000000u}) {
    for (int32_t alignment : {4, -4, 32, -32}) {
      EXPECT_EQ(alloc(size, alignment), 0u) << std::hex << size << " " << alignment;
    }
  }
  EXPECT_EQ(alloc(16, int32_t(0x40000000)), 0u);
  const uint32_t p = alloc(8);
  EXPECT_EQ(call(kFrameHeapResizeLast, H, p, 0xF0000000u), 0u);
  EXPECT_EQ(head(), p + 8);
  EXPECT_EQ(tail(), kEnd);
}

}  // namespace
