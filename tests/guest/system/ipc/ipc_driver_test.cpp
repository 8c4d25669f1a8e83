// The driver's request heap, start-up, send ring and interrupt handler.
#include "tests/guest/system/ipc/ipc_test.h"

namespace {

using namespace ipc_test;

class IpcHeapTest : public IpcTest {
 protected:
  static constexpr uint32_t kBase = 0x80300000;
  int32_t heap = -1;
  void SetUp() override {
    IpcTest::SetUp();
    heap = createIpcHeap(ctx, kBase, 2048);
    ASSERT_EQ(heap, 0);
  }
  uint32_t alloc(uint32_t size, uint32_t alignment) { return ipcAlloc(ctx, heap, size, alignment); }
  // The free list as (block, size) pairs.
  std::vector<Range> freeList() const {
    std::vector<Range> blocks;
    for (uint32_t b = memRead32(kIpcHeapTable + 12); b != 0; b = memRead32(b + 12)) blocks.emplace_back(b, memRead32(b + 4));
    return blocks;
  }
};

TEST_F(IpcHeapTest, TwentyOneRequestBlocksFitWithAlignmentMarkers) {
  std::vector<uint32_t> blocks;
  for (int i = 0; i < 21; ++i) {
    const uint32_t p = alloc(64, 32);
    ASSERT_NE(p, 0u) << i;
    EXPECT_EQ(p % 32, 0u);
    EXPECT_EQ(memRead32(p - 16), kIpcBlockMarker);
    const uint32_t header = memRead32(p - 8);
    EXPECT_EQ(memRead32(header), kIpcBlockUsed);
    EXPECT_EQ(p - header, 32u);
    blocks.push_back(p);
  }
  EXPECT_EQ(alloc(64, 32), 0u);
  // Freed in a scrambled order, the heap is one block again.
  for (size_t i : {3u, 0u, 20u, 7u, 1u, 2u, 19u, 4u, 5u, 6u, 8u, 10u, 9u, 12u, 11u, 14u, 13u, 16u, 15u, 18u, 17u})
    EXPECT_EQ(ipcFree(ctx, heap, blocks[i]), 0);
  EXPECT_EQ(freeList(), (std::vector<Range>{{kBase, 2048 - 16}}));
}

TEST_F(IpcHeapTest, AlignmentAndSizeRules) {
  struct Case {
    uint32_t size, alignment;
    bool ok;
  };
  for (const Case& c : {Case{1, 32, true}, Case{64, 16, true}, Case{64, 48, false}, Case{0, 32, false},
                        Case{64, 0, false}, Case{64, 256, true}, Case{4096, 32, false}}) {
    const uint32_t p = alloc(c.size, c.alignment);
    EXPECT_EQ(p != 0, c.ok) << c.size << " " << c.alignment;
    if (p != 0) {
      EXPECT_EQ(p % std::max<uint32_t>(c.alignment, 32), 0u);
      EXPECT_EQ(ipcFree(ctx, heap, p), 0);
    }
  }
  // Size 1 takes one 32-byte line: the remainder is split off behind it.
  const uint32_t p = alloc(1, 32);
  const uint32_t header = memRead32(p - 8);
  EXPECT_EQ(memRead32(header + 4), 32u + 16u);  // padding + one line
  EXPECT_EQ(freeList(), (std::vector<Range>{{header + 16 + 48, 2048 - 16 - 48 - 16}}));
}

TEST_F(IpcHeapTest, BestFitPrefersExactAndSmallestBlock) {
  const uint32_t a = alloc(224, 16);  // 16 pad + 224 with alignment 32
  const uint32_t b = alloc(64, 32);
  const uint32_t c = alloc(96, 32);
  const uint32_t d = alloc(64, 32);
  ASSERT_NE(d, 0u);
  EXPECT_EQ(ipcFree(ctx, heap, a), 0);
  EXPECT_EQ(ipcFree(ctx, heap, c), 0);
  // c's block is the smallest that holds 64 bytes with padding.
  EXPECT_EQ(alloc(64, 32), c);
  EXPECT_EQ(ipcFree(ctx, heap, b), 0);
  EXPECT_EQ(ipcFree(ctx, heap, d), 0);
}

TEST_F(IpcHeapTest, FreeRefusesWhatItCannotFree) {
  const uint32_t p = alloc(64, 32);
  EXPECT_EQ(ipcFree(ctx, heap, 0), -4);
  EXPECT_EQ(ipcFree(ctx, -1, p), -4);
  EXPECT_EQ(ipcFree(ctx, 8, p), -4);
  EXPECT_EQ(ipcFree(ctx, 1, p), -4);             // unused slot
  EXPECT_EQ(ipcFree(ctx, heap, kBase + 8), -4);   // below the first payload
  EXPECT_EQ(ipcFree(ctx, heap, kBase + 4096), -4);
  EXPECT_EQ(ipcFree(ctx, heap, p + 32), -4);      // inside, not a block
  EXPECT_EQ(ipcFree(ctx, heap, p), 0);
  const auto after = freeList();
  EXPECT_EQ(ipcFree(ctx, heap, p), -4);           // second free
  EXPECT_EQ(freeList(), after);
}

TEST_F(IpcHeapTest, CreateChecksAlignmentAndSlots) {
  EXPECT_EQ(createIpcHeap(ctx, kBase + 0x1010, 256), -4);
  for (int32_t i = 1; i < 8; ++i) EXPECT_EQ(createIpcHeap(ctx, kBase + 0x1000 * uint32_t(i + 1), 256), i);
  EXPECT_EQ(createIpcHeap(ctx, kBase + 0x10000, 256), -5);
  EXPECT_EQ(ipcAlloc(ctx, 9, 32, 32), 0u);
}

TEST_F(IpcTest, StartCarvesTheHeapOnceAndInstallsTheHandler) {
  EXPECT_EQ(call(kIpcGetBufferAreaLo), 0u);
  EXPECT_EQ(startIpc(), 0);
  EXPECT_EQ(call(kIpcGetBufferAreaLo), kAreaLow);
  EXPECT_EQ(getIpcArenaHigh(), kAreaHigh);
  EXPECT_EQ(call(kGetIpcBufferLow), kAreaLow + 2048);
  EXPECT_EQ(installedHandler, kIpcInterruptHandler);
  EXPECT_EQ(unmasked, 0x10u);
  EXPECT_EQ(mmioRead32(kControl) & 0x38, 0x38u);
  EXPECT_EQ(driverHeapHandle(), 0);
  EXPECT_EQ(memRead32(kIpcHeapTable), kAreaLow);
  EXPECT_EQ(call(kInitIpc), 0u);
  EXPECT_EQ(call(kGetIpcBufferLow), kAreaLow + 2048);
}

TEST_F(IpcTest, StartFailsWhenTheAreaIsTooSmall) {
  EXPECT_EQ(startIpc(kAreaLow, kAreaLow + 2047), -22);
  EXPECT_EQ(installedHandler, 0u);
  EXPECT_EQ(driverHeapHandle(), -1);
  EXPECT_EQ(call(kIpcOpen, kText, 1u), uint32_t(-22));
  EXPECT_EQ(call(kInitIpc), 0u);  // the once-flag stays set
}

TEST_F(IpcTest, BeforeStartEveryCallFailsAtAllocation) {
  harness::writeString(kText, "/dev/fs");
  EXPECT_EQ(int32_t(call(kIpcOpen, kText, 0u)), -22);
  EXPECT_EQ(int32_t(call(kIosClose, 3u)), -22);
}

TEST_F(IpcTest, RingHoldsSixteenUnsentRequests) {
  ASSERT_EQ(startIpc(), 0);
  harness::writeString(kText, "/dev/fs");
  // The first request takes the one credit; the next sixteen wait.
  EXPECT_EQ(ipcOpenAsync(ctx, kText, 0, kCallback, 0), 0);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(ipcOpenAsync(ctx, kText, 0, kCallback, i + 1), 0) << i;
  EXPECT_EQ(ipcOpenAsync(ctx, kText, 0, kCallback, 16), 0);
  const uint32_t heapBefore = memRead32(kIpcHeapTable + 12);
  EXPECT_EQ(ipcOpenAsync(ctx, kText, 0, kCallback, 99), -8);
  EXPECT_EQ(memRead32(kIpcHeapTable + 12), heapBefore);  // the block went back
  drain();
  ASSERT_EQ(completions.size(), 17u);
  for (uint32_t i = 0; i < 17; ++i) {
    EXPECT_GE(completions[i].first, 0);
    EXPECT_EQ(completions[i].second, i);
  }
  EXPECT_EQ(memRead32(kIpcInFlight), 0u);
  EXPECT_EQ(memRead32(kIpcAwaitingAck), 0u);
  // Every block is back: the heap is one free block.
  EXPECT_EQ(memRead32(kAreaLow + 4), 2048u - 16u);
  EXPECT_EQ(memRead32(kAreaLow + 12), 0u);
}

TEST_F(IpcTest, ReplyRegisterZeroChangesNothing) {
  ASSERT_EQ(startIpc(), 0);
  const uint32_t before = mmioRead32(kControl);
  deliverInterrupt();
  EXPECT_EQ(mmioRead32(kControl), before);
  EXPECT_TRUE(completions.empty());
}

TEST_F(IpcTest, ReplyIsHandledBeforeTheAcknowledgement) {
  ASSERT_EQ(startIpc(), 0);
  harness::writeString(kText, "/dev/fs");
  EXPECT_EQ(ipcOpenAsync(ctx, kText, 0, kCallback, 1), 0);  // sent, acknowledged
  EXPECT_EQ(ipcOpenAsync(ctx, kText, 0, kCallback, 2), 0);  // waits for a credit
  deliverInterrupt();  // acknowledgement of 1: request 2 is sent
  EXPECT_TRUE(completions.empty());
  // The reply to 1 and the acknowledgement of 2 are now both pending or
  // follow one another; one interrupt takes the reply first.
  EXPECT_EQ(mmioRead32(kControl) & 0x04, 0x04u);
  deliverInterrupt();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0].second, 1u);
  drain();
  ASSERT_EQ(completions.size(), 2u);
  EXPECT_EQ(completions[1].second, 2u);
  EXPECT_EQ(contextSwitches, 4u);  // temporary context and back, per callback
}

TEST_F(IpcTest, RestartRequestCompletesOnItsReply) {
  ASSERT_EQ(startIpc(), 0);
  memWrite32(kVector, 0);
  memWrite32(kVector + 4, 0);
  memWrite32(kOutput, 0);
  memWrite32(kVector, kOutput);
  memWrite32(kVector + 4, 4);
  int32_t fd = int32_t(call(kIpcOpen, (harness::writeString(kText, "/dev/es"), kText), 0u));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(int32_t(call(kIpcIoctlvRestart, uint32_t(fd), 7u, 0u, 1u, kVector)), 0);
  EXPECT_EQ(memRead32(kIpcRestartFlag), 0u);
  EXPECT_EQ(int32_t(memRead32(kIpcSendCredit)), 1);
  EXPECT_EQ(memRead32(kVector), kOutput);
  // The driver still works after it.
  EXPECT_EQ(int32_t(call(kIosClose, uint32_t(fd))), 0);
}

}  // namespace
