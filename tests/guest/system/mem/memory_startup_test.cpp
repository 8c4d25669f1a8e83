// Memory start-up: the arenas become the root heaps, the default heap is
// current.
#include <gtest/gtest.h>

#include "tests/guest/system/mem/mem_test.h"

namespace {

constexpr uint32_t kRecord = 0x80010000;

class MemoryStartUpTest : public MemTest {
 protected:
  uint32_t arena[4] = {0x80100010, 0x81000000, 0x90000100, 0};  // MEM1 low/high, MEM2 low/high
  std::vector<uint32_t> kernelHeaps;

  void SetUp() override {
    MemTest::SetUp();
    const uint32_t getters[4] = {kGetMem1ArenaLow, kGetMem1ArenaHigh, kGetMem2ArenaLow, kGetMem2ArenaHigh};
    const uint32_t setters[4] = {kSetMem1ArenaLow, kSetMem1ArenaHigh, kSetMem2ArenaLow, kSetMem2ArenaHigh};
    for (int i = 0; i < 4; ++i) {
      installFake(getters[i], [this, i](GuestCpuContext& c) { c.r[3] = arena[i]; });
      installFake(setters[i], [this, i](GuestCpuContext& c) { arena[i] = c.r[3]; });
    }
    installFake(kInitKernelHeaps, [this](GuestCpuContext& c) {
      kernelHeaps.push_back(c.r[3]);
      c.r[3] = (c.r[3] + 12 * c.r[5] + 31) & ~31u;
    });
    write32(0x80000028, 0x1800000);
    write32(kRecord + 52, 0x100000);
  }
  void run() { call(mem_test::kMemoryStartUp, kRecord); }
};

TEST_F(MemoryStartUpTest, SmallMem2MakesNoTopHeap) {
  arena[3] = 0x92000000;
  run();
  const uint32_t mem1Start = (0x80100010 + 24 + 31) & ~31u;
  const uint32_t mem2Start = (0x90000100 + 24 + 31) & ~31u;
  EXPECT_EQ(read32(kRecord + 4), mem1Start);
  EXPECT_EQ(read32(kRecord + 48), mem1Start);
  EXPECT_EQ(read32(kRecord + 8), 0x81000000u);
  EXPECT_EQ(read32(kRecord + 12), mem2Start);
  EXPECT_EQ(read32(kRecord + 16), 0x92000000u);
  EXPECT_EQ(read32(kRecord + 20), 0x1800000u);
  EXPECT_EQ(read32(kRecord + 44), 0x80000000u);
  EXPECT_EQ(read32(kRecord + 24), mem1Start);
  EXPECT_EQ(read32(kRecord + 28), mem2Start);
  EXPECT_EQ(read32(kRecord + 32), 0u);
  EXPECT_EQ(read32(read32(kRecord + 28) + 52 + 28), 0x92000000u);  // MEM2 heap's end
  const uint32_t defaultHeap = read32(kRecord + 36);
  EXPECT_EQ(read32(kCurrentHeap), defaultHeap);
  EXPECT_EQ(read32(defaultHeap + 24), read32(kRecord + 24));
  EXPECT_EQ(arena[0], arena[1]);
  EXPECT_EQ(arena[2], arena[3]);
  EXPECT_EQ(kernelHeaps, (std::vector<uint32_t>{0x80100010, 0x90000100}));
  EXPECT_NE(harness::loggedText().find("MEM2 top heap at " + std::string("9") ), std::string::npos);
  EXPECT_NE(harness::loggedText().find(": 0.0 KB"), std::string::npos);
}

TEST_F(MemoryStartUpTest, LargeMem2SplitsOffTheTop64MB) {
  arena[2] = 0x90000000 - 24 - 4;  // aligned start 0x90000000... after the table
  const uint32_t mem2Start = (arena[2] + 24 + 31) & ~31u;
  arena[3] = mem2Start + 0x4000000 + 4096;
  run();
  EXPECT_EQ(read32(kRecord + 28), mem2Start);
  EXPECT_EQ(read32(mem2Start + 52 + 28), mem2Start + 4096);
  EXPECT_EQ(read32(kRecord + 32), mem2Start + 4096);
  const uint32_t defaultHeap = read32(kRecord + 36);
  const uint32_t p = call(kHeapNew, 64);
  EXPECT_EQ(call(kFindHeapObject, p), defaultHeap);
  EXPECT_EQ(call(kFindHeapObject, defaultHeap), read32(kRecord + 24));
}

}  // namespace
