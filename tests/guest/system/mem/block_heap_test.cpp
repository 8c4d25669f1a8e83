// Block heap: creation limits, head and tail allocation with alignment and
// rounding, freeing with merging in any order, resize, the allocatable size,
// trim, and the clear and lock options.
#include <gtest/gtest.h>

#include "tests/guest/system/mem/mem_test.h"

namespace {

using mem_test::kBlockHeapResize;
using mem_test::kBlockHeapTrimTail;

constexpr uint32_t H = 0x80100000;  // a fresh heap of 0x1000 bytes here
constexpr uint32_t kFirstBlock = H + 80;
constexpr uint32_t kEnd = H + 0x1000;

class BlockHeapTest : public MemTest {
 protected:
  // A fresh heap at H; the one made there before leaves the tree first.
  uint32_t create(uint32_t options = 0, uint32_t size = 0x1000) {
    if (read32(H) == kBlockHeapMagic) call(kBlockHeapDestroy, H);
    return call(kBlockHeapCreate, H, size, options);
  }
  uint32_t alloc(uint32_t size, int32_t alignment = 4) { return call(kBlockHeapAlloc, H, size, alignment); }
  void release(uint32_t address) { call(kBlockHeapFree, H, address); }
};

TEST_F(BlockHeapTest, CreateNeedsRoomForHeaderBlockHeaderAndFourBytes) {
  // start 0x...01 aligns up to 0x...04; 103 bytes leave exactly 100.
  EXPECT_EQ(call(kBlockHeapCreate, H + 1, 103, 0), H + 4);
  EXPECT_EQ(read32(H + 4), kBlockHeapMagic);
  EXPECT_EQ(freeBlocks(H + 4), (std::vector<std::pair<uint32_t, uint32_t>>{{H + 84, 4}}));
  EXPECT_EQ(read32(H + 4 + 24), H + 84);        // data range start
  EXPECT_EQ(read32(H + 4 + 28), H + 4 + 100);   // end
  EXPECT_EQ(call(kBlockHeapCreate, H + 0x800, 96, 0), 0u);
  EXPECT_EQ(call(kBlockHeapCreate, 0xFFFFFF00, 0x200, 0), 0u);  // the range wraps
}

TEST_F(BlockHeapTest, FreshHeapHasOneFreeBlockAndNoUsedOnes) {
  ASSERT_EQ(create(), H);
  EXPECT_EQ(freeBlocks(H), (std::vector<std::pair<uint32_t, uint32_t>>{{kFirstBlock, 0x1000 - 96}}));
  EXPECT_TRUE(usedBlocks(H).empty());
  EXPECT_EQ(read16(kFirstBlock), kFreeTag);
}

TEST_F(BlockHeapTest, SizesAreRoundedAndSmallRemaindersJoinTheBlock) {
  struct Case {
    uint32_t size;
    uint32_t usedSize;
    size_t freeBlocksAfter;
  };
  const Case cases[] = {
      {0, 4, 1},                  // 0 bytes get a 4-byte block
      {5, 8, 1},                  // rounded up to 4
      {0x1000 - 96 - 16, 0x1000 - 96, 0},  // 16 bytes behind: they join the block
      {0x1000 - 96 - 20, 0x1000 - 96 - 20, 1},  // 20 bytes behind: a free block of 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    create();
    const uint32_t p = alloc(c.size);
    EXPECT_EQ(p, kFirstBlock + 16);
    EXPECT_EQ(read32(p - 16 + 4), c.usedSize);
    EXPECT_EQ(read16(p - 16), kUsedTag);
    EXPECT_EQ(freeBlocks(H).size(), c.freeBlocksAfter);
    if (c.freeBlocksAfter == 1 && c.size > 8) {
      EXPECT_EQ(freeBlocks(H)[0].second, 4u);
    }
  }
}

TEST_F(BlockHeapTest, HeadAlignmentGapBelowTwentyBytesBecomesPaddingAndComesBack) {
  create();
  const uint32_t a = alloc(4);
  EXPECT_EQ(a, H + 0x60);
  const uint32_t b = alloc(8, 32);  // free block at H+0x64, data H+0x74 aligns to H+0x80
  EXPECT_EQ(b, H + 0x80);
  EXPECT_EQ((read16(b - 16 + 2) >> 8) & 0x7F, 12u);  // the 12 bytes in front are padding
  EXPECT_EQ(read16(b - 16 + 2) & 0x8000, 0);
  release(b);
  EXPECT_EQ(freeBlocks(H), (std::vector<std::pair<uint32_t, uint32_t>>{{H + 0x64, kEnd - (H + 0x64) - 16}}));
}

TEST_F(BlockHeapTest, TailAllocationTakesTheHighestAlignedPlace) {
  create();
  const uint32_t p = alloc(128, -32);
  EXPECT_EQ(p, kEnd - 128);
  EXPECT_EQ(read16(p - 16 + 2), 0x8000);  // from the tail, no padding, group 0
  EXPECT_EQ(freeBlocks(H), (std::vector<std::pair<uint32_t, uint32_t>>{{kFirstBlock, p - 16 - kFirstBlock - 16}}));
  // A size that does not end on the alignment: the 12 bytes behind it join the block.
  const uint32_t q = alloc(100, -32);
  EXPECT_EQ(q, (p - 16 - 100) & ~31u);
  EXPECT_EQ(read32(q - 16 + 4), p - 16 - q);
  EXPECT_EQ(freeBlocks(H).size(), 1u);
}

TEST_F(BlockHeapTest, FreeingInAnyOrderMergesNeighbours) {
  const int orders[][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}, {0, 2, 1, 3}, {2, 0, 3, 1}, {1, 3, 0, 2}};
  for (const auto& order : orders) {
    create();
    uint32_t p[4];
    for (uint32_t& x : p) x = alloc(16);
    const uint32_t last = alloc(16);  // keeps the tail used
    for (int i : order) release(p[i]);
    EXPECT_EQ(freeBlocks(H).size(), 2u);
    EXPECT_EQ(freeBlocks(H)[0], std::make_pair(kFirstBlock, 4 * 32u - 16));
    EXPECT_EQ(usedBlocks(H), (std::vector<std::pair<uint32_t, uint32_t>>{{last - 16, 16}}));
    release(last);
    EXPECT_EQ(freeBlocks(H), (std::vector<std::pair<uint32_t, uint32_t>>{{kFirstBlock, 0x1000 - 96}}));
  }
}

TEST_F(BlockHeapTest, UsedListKeepsAllocationOrderAndFreeingZeroDoesNothing) {
  create();
  const uint32_t a = alloc(8);
  const uint32_t b = alloc(8, -4);
  const uint32_t c = alloc(8);
  EXPECT_EQ(usedBlocks(H), (std::vector<std::pair<uint32_t, uint32_t>>{{a - 16, 8}, {b - 16, 8}, {c - 16, 8}}));
  release(0);
  EXPECT_EQ(usedBlocks(H).size(), 3u);
}

TEST_F(BlockHeapTest, AllocationThatFitsNowhereFailsAndChangesNothing) {
  create();
  const auto before = harness::readBytes(H, 0x1000);
  EXPECT_EQ(alloc(0x1000), 0u);
  EXPECT_EQ(alloc(0x1000, -4), 0u);
  EXPECT_EQ(harness::readBytes(H, 0x1000), before);
}

TEST_F(BlockHeapTest, ResizeGrowsAndShrinksInPlace) {
  create(kOptionLocked);
  const uint32_t p = alloc(8);
  const uint32_t behind = alloc(8);
  mem_fakes::counters = {};
  // Same rounded size: no lock.
  EXPECT_EQ(call(kBlockHeapResize, H, p, 5), 8u);
  EXPECT_EQ(mem_fakes::counters.locks, 0u);
  // The block behind is used: cannot grow; shrinking by 4 cannot make a free block.
  EXPECT_EQ(call(kBlockHeapResize, H, p, 12), 0u);
  EXPECT_EQ(call(kBlockHeapResize, H, p, 4), 8u);
  EXPECT_EQ(read32(p - 12), 8u);
  EXPECT_EQ(mem_fakes::counters.locks, 2u);
  EXPECT_EQ(mem_fakes::counters.unlocks, 2u);
  // The block behind is free: shrinking by 4 moves its header down.
  const uint32_t freeBehind = behind + 8;
  const uint32_t freeSize = read32(freeBehind + 4);
  EXPECT_EQ(call(kBlockHeapResize, H, behind, 4), 4u);
  EXPECT_EQ(freeBlocks(H), (std::vector<std::pair<uint32_t, uint32_t>>{{behind + 4, freeSize + 4}}));
}

TEST_F(BlockHeapTest, GrowingIntoTheFreeBlockBehind) {
  struct Case {
    uint32_t leave;  // bytes of the free block's region left behind
    uint32_t size;   // resulting size
    bool freeBlockLeft;
  };
  const Case cases[] = {{12, 0, false}, {16, 0, true}, {40, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leave);
    create();
    const uint32_t p = alloc(8);
    const uint32_t f = alloc(64);  // becomes the free block behind p
    alloc(8);
    release(f);
    const uint32_t region = 16 + 64;
    const uint32_t newSize = 8 + region - c.leave;
    const uint32_t result = call(kBlockHeapResize, H, p, newSize);
    if (c.freeBlockLeft) {
      EXPECT_EQ(result, newSize);
      EXPECT_EQ(freeBlocks(H)[0], std::make_pair(p + newSize, c.leave - 16));
    } else {
      EXPECT_EQ(result, 8 + region);  // the whole free block
      EXPECT_EQ(freeBlocks(H)[0].first, read32(H + 64));  // only the heap's tail block is left
      EXPECT_EQ(freeBlocks(H).size(), 1u);
    }
  }
}

TEST_F(BlockHeapTest, AllocatableSizeIgnoresTheSignAndIsZeroWithoutFreeBlocks) {
  create();
  EXPECT_EQ(call(kBlockHeapAllocatableSize, H, 4), 0x1000u - 96);
  EXPECT_EQ(call(kBlockHeapAllocatableSize, H, -4), 0x1000u - 96);
  EXPECT_EQ(call(kBlockHeapAllocatableSize, H, 256), kEnd - (H + 0x100));  // data at H+0x60 aligns to H+0x100
  alloc(0x1000 - 96);
  EXPECT_EQ(call(kBlockHeapAllocatableSize, H, 4), 0u);
}

TEST_F(BlockHeapTest, TrimGivesBackTheFreeEnd) {
  create();
  const uint32_t p = alloc(16);
  EXPECT_EQ(call(kBlockHeapTrimTail, H), p + 16 - H);
  EXPECT_EQ(read32(H + 28), p + 16);
  EXPECT_TRUE(freeBlocks(H).empty());
  EXPECT_EQ(call(kBlockHeapTrimTail, H), 0u);
  create();
  alloc(16, -4);  // the highest block is used
  EXPECT_EQ(call(kBlockHeapTrimTail, H), 0u);
}

TEST_F(BlockHeapTest, ClearOptionZeroesTheWholeRegionIncludingPadding) {
  for (uint32_t i = 0; i < 0x1000; ++i) write8(H + i, 0xAA);
  create(kOptionClear);
  alloc(4);
  const uint32_t b = alloc(8, 32);
  for (uint32_t a = H + 0x64; a < b - 16; ++a) EXPECT_EQ(read8(a), 0) << std::hex << a;  // padding
  EXPECT_EQ(read32(b), 0u);
  EXPECT_EQ(read32(b + 4), 0u);
}

TEST_F(BlockHeapTest, LockOptionBalancesLockAndUnlockOnEveryPath) {
  create(kOptionLocked);
  mem_fakes::counters = {};
  const uint32_t p = alloc(8);
  alloc(0x10000);  // fails
  call(kBlockHeapAllocatableSize, H, 4);
  release(p);
  call(kBlockHeapTrimTail, H);
  EXPECT_EQ(mem_fakes::counters.locks, 5u);
  EXPECT_EQ(mem_fakes::counters.unlocks, 5u);
  create(0);
  mem_fakes::counters = {};
  alloc(8);
  EXPECT_EQ(mem_fakes::counters.locks, 0u);
}

TEST_F(BlockHeapTest, DestroyClearsTheMagicAndLeavesTheTree) {
  create();
  EXPECT_EQ(call(kBlockHeapDestroy, H), H);
  EXPECT_EQ(read32(H), 0u);
  EXPECT_EQ(read32(kRootHeapList), 0u);
}

}  // namespace

namespace {

TEST_F(BlockHeapTest, HugeRequestsFailInsteadOfWrapping) {
  create();
  for (uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFDu, 0xF0000000u, 0x80000000u}) {
    for (int32_t alignment : {4, -4, 32, -32}) {
      EXPECT_EQ(alloc(size, alignment), 0u) << std::hex << size << " " << alignment;
    }
  }
  EXPECT_EQ(alloc(16, int32_t(0x40000000)), 0u);  // an alignment past the address space
  EXPECT_TRUE(usedBlocks(H).empty());
}

}  // namespace
