// The arenas and the kernel heaps.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/guest/system/os/kernel_test.h"

namespace {

constexpr uint32_t kGetMem1ArenaHigh = 0x800ed880;
constexpr uint32_t kGetMem1ArenaLow = 0x800ed898;
constexpr uint32_t kGetMem2ArenaHigh = 0x800ed888;
constexpr uint32_t kGetMem2ArenaLow = 0x800ed8a0;
constexpr uint32_t kSetMem1ArenaHigh = 0x800ed8b0;
constexpr uint32_t kSetMem1ArenaLow = 0x800ed8c8;
constexpr uint32_t kSetMem2ArenaHigh = 0x800ed8b8;
constexpr uint32_t kSetMem2ArenaLow = 0x800ed8d0;
constexpr uint32_t kAllocFromMem1ArenaLow = 0x800ed8e0;
constexpr uint32_t kInitKernelHeaps = 0x800ed7a4;
constexpr uint32_t kCreateKernelHeap = 0x800ed814;
constexpr uint32_t kSetCurrentKernelHeap = 0x800ed794;
constexpr uint32_t kAllocFromKernelHeap = 0x800ed624;
constexpr uint32_t kFreeToKernelHeap = 0x800ed71c;

constexpr uint32_t kMem1Low = 0x80455228;
constexpr uint32_t kHeapArenaHigh = 0x804562E0;
constexpr uint32_t kHeapTable = 0x804562EC;

constexpr uint32_t kArena = 0x80500000;

class HeapTest : public KernelTest {
 protected:
  // One heap over [kArena + 0x40, kArena + 0x40 + size).
  void makeHeap(uint32_t size) {
    ASSERT_EQ(call(kInitKernelHeaps, kArena, kArena + 0x100000, 2), kArena + 0x20);
    ASSERT_EQ(call(kCreateKernelHeap, kArena + 0x40, kArena + 0x40 + size), 0u);
  }
  uint32_t freeList() { return read32(memRead32(kHeapTable) + 4); }
  uint32_t usedList() { return read32(memRead32(kHeapTable) + 8); }
  // (address, size) of each free block, in list order.
  std::vector<std::array<uint32_t, 2>> freeBlocks() {
    std::vector<std::array<uint32_t, 2>> blocks;
    for (uint32_t b = freeList(); b != 0; b = read32(b + 4)) blocks.push_back({b, read32(b + 8)});
    return blocks;
  }
};

TEST_F(HeapTest, ArenaBoundsAreReadAndWritten) {
  const std::array<std::array<uint32_t, 2>, 4> pairs = {{{kSetMem1ArenaHigh, kGetMem1ArenaHigh},
                                                         {kSetMem1ArenaLow, kGetMem1ArenaLow},
                                                         {kSetMem2ArenaHigh, kGetMem2ArenaHigh},
                                                         {kSetMem2ArenaLow, kGetMem2ArenaLow}}};
  uint32_t value = 0x80400000;
  for (const auto& [set, get] : pairs) {
    call(set, value);
    EXPECT_EQ(call(get), value);
    value += 0x1000;
  }
  EXPECT_EQ(call(0x800ed890), 0x80400000u);  // the twins
  EXPECT_EQ(call(0x800ed8a8), 0x80401000u);
  call(0x800ed8d8, 0x80402000);
  EXPECT_EQ(call(kGetMem1ArenaLow), 0x80402000u);
}

TEST_F(HeapTest, ArenaAllocationAlignsBothEnds) {
  memWrite32(kMem1Low, 0x8046BE48);
  EXPECT_EQ(call(kAllocFromMem1ArenaLow, 100, 32), 0x8046BE60u);
  EXPECT_EQ(memRead32(kMem1Low), 0x8046BEE0u);
}

TEST_F(HeapTest, InitPlacesTheTableAndCreateAlignsTheRange) {
  EXPECT_EQ(call(kInitKernelHeaps, 0x80500010, 0x80600000, 4), 0x80500040u);
  EXPECT_EQ(memRead32(kHeapArenaHigh), 0x80600000u);
  EXPECT_EQ(memRead32(0x80455220), 0xFFFFFFFFu);
  EXPECT_EQ(read32(0x80500010 + 12 * 3), 0xFFFFFFFFu);
  EXPECT_EQ(call(kCreateKernelHeap, 0x80500041, 0x8050103F), 0u);
  EXPECT_EQ(read32(0x80500010), 0xFC0u);
  EXPECT_EQ(read32(0x80500010 + 4), 0x80500060u);
  EXPECT_EQ(read32(0x80500060 + 8), 0xFC0u);
  EXPECT_EQ(call(kSetCurrentKernelHeap, 0), 0xFFFFFFFFu);
  EXPECT_EQ(call(kSetCurrentKernelHeap, 3), 0u);
}

TEST_F(HeapTest, CreateFailsWhenEveryDescriptorIsTaken) {
  call(kInitKernelHeaps, kArena, kArena + 0x10000, 1);
  EXPECT_EQ(call(kCreateKernelHeap, kArena + 0x100, kArena + 0x200), 0u);
  EXPECT_EQ(call(kCreateKernelHeap, kArena + 0x200, kArena + 0x300), 0xFFFFFFFFu);
  call(kInitKernelHeaps, kArena, kArena + 0x10000, 0);
  EXPECT_EQ(call(kCreateKernelHeap, kArena + 0x100, kArena + 0x200), 0xFFFFFFFFu);
}

TEST_F(HeapTest, RequestsTakeTheHeaderAndRoundUp) {
  struct Case {
    uint32_t request;
    uint32_t taken;
  };
  const Case cases[] = {{0, 32}, {1, 64}, {32, 64}, {33, 96}};
  for (const Case& c : cases) {
    makeHeap(0x1000);
    const uint32_t area = call(kAllocFromKernelHeap, 0, c.request);
    EXPECT_EQ(area, kArena + 0x40 + 32) << c.request;
    EXPECT_EQ(read32(area - 32 + 8), c.taken) << c.request;
    EXPECT_EQ(freeBlocks(), (std::vector<std::array<uint32_t, 2>>{{kArena + 0x40 + c.taken, 0x1000 - c.taken}}));
    EXPECT_EQ(usedList(), area - 32);
  }
}

TEST_F(HeapTest, SmallRemaindersStayWithTheBlock) {
  makeHeap(128);
  EXPECT_EQ(call(kAllocFromKernelHeap, 0, 40), kArena + 0x60);  // need 96, rest 32: whole
  EXPECT_EQ(read32(kArena + 0x40 + 8), 128u);
  EXPECT_TRUE(freeBlocks().empty());
  EXPECT_EQ(call(kAllocFromKernelHeap, 0, 0), 0u);

  makeHeap(160);
  call(kAllocFromKernelHeap, 0, 40);  // split into 96 and 64
  EXPECT_EQ(read32(kArena + 0x40 + 8), 96u);
  EXPECT_EQ(freeBlocks(), (std::vector<std::array<uint32_t, 2>>{{kArena + 0x40 + 96, 64}}));
}

TEST_F(HeapTest, AHugeRequestFails) {
  makeHeap(0x1000);
  EXPECT_EQ(call(kAllocFromKernelHeap, 0, 0xFFFFFFF0), 0u);
  EXPECT_EQ(call(kAllocFromKernelHeap, 0, 0x2000), 0u);
  EXPECT_EQ(freeBlocks().size(), 1u);
}

TEST_F(HeapTest, FirstFitTakesTheLowestBlockThatFits) {
  makeHeap(0x1000);
  const uint32_t a = call(kAllocFromKernelHeap, 0, 64);  // 96
  const uint32_t b = call(kAllocFromKernelHeap, 0, 32);  // 64
  const uint32_t c = call(kAllocFromKernelHeap, 0, 160);  // 192
  call(kAllocFromKernelHeap, 0, 32);                      // keeps c apart from the rest
  call(kFreeToKernelHeap, 0, a);
  call(kFreeToKernelHeap, 0, c);
  EXPECT_EQ(call(kAllocFromKernelHeap, 0, 100), c);  // a (96) is too small
  EXPECT_EQ(call(kAllocFromKernelHeap, 0, 10), a);
  EXPECT_NE(b, 0u);
}

TEST_F(HeapTest, AdjacentFreedBlocksCoalesceInAnyOrder) {
  const std::array<std::array<int, 3>, 6> orders = {
      {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
  for (const auto& order : orders) {
    makeHeap(0x400);
    uint32_t blocks[3];
    for (uint32_t& b : blocks) b = call(kAllocFromKernelHeap, 0, 64);
    const uint32_t guard = call(kAllocFromKernelHeap, 0, 64);
    for (int i : order) call(kFreeToKernelHeap, 0, blocks[i]);
    EXPECT_EQ(freeBlocks(), (std::vector<std::array<uint32_t, 2>>{{blocks[0] - 32, 3 * 96},
                                                                   {guard - 32 + 96, 0x400 - 4 * 96}}))
        << order[0] << order[1] << order[2];
    EXPECT_EQ(usedList(), guard - 32);
    EXPECT_EQ(read32(guard - 32 + 4), 0u);
    call(kFreeToKernelHeap, 0, guard);
    EXPECT_EQ(freeBlocks(), (std::vector<std::array<uint32_t, 2>>{{kArena + 0x40, 0x400}}));
    EXPECT_EQ(usedList(), 0u);
  }
}

}  // namespace
