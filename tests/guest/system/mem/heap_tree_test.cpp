// The heap tree and the Allocator binding.
#include <gtest/gtest.h>

#include "tests/guest/system/mem/mem_test.h"

namespace {

constexpr uint32_t kOuter = 0x80300000;

class HeapTreeTest : public MemTest {
 protected:
  uint32_t containing(uint32_t address) {
    ctx.r[3] = address;
    findContainingHeap(ctx);
    return ctx.r[3];
  }
};

TEST_F(HeapTreeTest, LookupFindsTheInnermostHeap) {
  ASSERT_EQ(call(kBlockHeapCreate, kOuter, 0x10000, 0), kOuter);
  const uint32_t block = call(kBlockHeapAlloc, kOuter, 0x1000, 4);
  const uint32_t inner = call(kFrameHeapCreate, block, 0x1000, 0);
  ASSERT_EQ(inner, block);
  const uint32_t other = call(kBlockHeapCreate, 0x80400000, 0x1000, 0);
  EXPECT_EQ(containing(inner + 100), inner);
  EXPECT_EQ(containing(inner), kOuter);  // a heap's header is in its parent
  EXPECT_EQ(containing(kOuter), 0u);     // and in no heap of its own
  EXPECT_EQ(containing(kOuter + 0x10000), 0u);  // the end is outside
  EXPECT_EQ(containing(kOuter + 0x10000 - 1), kOuter);
  EXPECT_EQ(containing(other + 80), other);
  EXPECT_EQ(read16(kRootHeapList + 8), 2u);
  EXPECT_EQ(read16(kOuter + 12 + 8), 1u);
}

TEST_F(HeapTreeTest, DestroyingAParentDropsItsChildrenFromTheTree) {
  call(kBlockHeapCreate, kOuter, 0x10000, 0);
  const uint32_t block = call(kBlockHeapAlloc, kOuter, 0x1000, 4);
  const uint32_t inner = call(kBlockHeapCreate, block, 0x1000, 0);
  call(kBlockHeapDestroy, kOuter);
  EXPECT_EQ(containing(inner + 200), 0u);
  EXPECT_EQ(read32(kOuter), 0u);
  // The child destroyed on its own leaves its parent's list.
  call(kBlockHeapCreate, kOuter, 0x10000, 0);
  const uint32_t b2 = call(kBlockHeapAlloc, kOuter, 0x1000, 4);
  const uint32_t c2 = call(kBlockHeapCreate, b2, 0x1000, 0);
  call(kBlockHeapDestroy, c2);
  EXPECT_EQ(containing(c2 + 200), kOuter);
}

TEST_F(HeapTreeTest, TreeLocksOnlyForCreateAndDestroy) {
  call(kBlockHeapCreate, kOuter, 0x10000, 0);
  EXPECT_EQ(mem_fakes::counters.locks, 1u);
  containing(kOuter + 100);
  call(kBlockHeapDestroy, kOuter);
  EXPECT_EQ(mem_fakes::counters.locks, 2u);
  EXPECT_EQ(mem_fakes::counters.unlocks, 2u);
}

TEST_F(HeapTreeTest, BlockAllocatorAllocatesWithItsAlignment) {
  call(kBlockHeapCreate, kOuter, 0x10000, 0);
  const uint32_t allocator = 0x80500000;
  call(kInitBlockHeapAllocator, allocator, kOuter, -32);
  EXPECT_EQ(read32(allocator), kBlockAllocatorTable);
  EXPECT_EQ(read32(allocator + 4), kOuter);
  EXPECT_EQ(read32(allocator + 8), uint32_t(-32));
  EXPECT_EQ(read32(allocator + 12), 0u);
  const uint32_t p = call(kAllocatorAlloc, allocator, 100);
  EXPECT_EQ(p, (kOuter + 0x10000 - 100) & ~31u);
  EXPECT_EQ(read16(p - 16 + 2) & 0x8000, 0x8000);
  call(kAllocatorFree, allocator, p);
  EXPECT_TRUE(usedBlocks(kOuter).empty());
}

TEST_F(HeapTreeTest, FrameAllocatorFreeChangesNothing) {
  const uint32_t h = call(kFrameHeapCreate, kOuter, 0x1000, 0);
  const uint32_t allocator = 0x80500000;
  const uint32_t table = 0x80500100;  // the frame-heap slots by their guest addresses
  write32(table, kFrameAllocatorAllocCallback);
  write32(table + 4, kFrameAllocatorFreeCallback);
  write32(allocator, table);
  write32(allocator + 4, h);
  write32(allocator + 8, 8);
  const uint32_t p = call(kAllocatorAlloc, allocator, 12);
  EXPECT_EQ(p, (h + 72 + 7) & ~7u);
  const auto before = harness::readBytes(h, 0x100);
  call(kAllocatorFree, allocator, p);
  EXPECT_EQ(harness::readBytes(h, 0x100), before);
}

}  // namespace
