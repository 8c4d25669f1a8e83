// Heap objects and the allocation front-end: new and delete, the current
// heap and its warning and assertions, the owner lookup, the two concrete
// heap objects, HeapAllocator.
#include <gtest/gtest.h>

#include "tests/guest/system/mem/mem_test.h"

namespace {

using mem_test::kCreateFrameHeapAt;
using mem_test::kParentHeapOf;

constexpr uint32_t kRoot = 0x80300000;
constexpr uint32_t kRootSize = 0x10000;
constexpr uint32_t kFatal = 0;  // marker
const char* const kPanicReport = "OSPanic in report.cpp:190: fatal assertion";

class HeapObjectTest : public MemTest {
 protected:
  uint32_t root = 0;
  void SetUp() override {
    MemTest::SetUp();
    call(kInitHeapSystem);
    root = call(kCreateBlockHeapAt, kRoot, kRootSize, 0);
    ASSERT_EQ(root, kRoot);
    EXPECT_EQ(call(kSetCurrentHeap, root), 0u);
  }
  uint32_t lib(uint32_t object) { return read32(object + 16); }
  size_t countLines(const std::string& needle) {
    const std::string text = harness::loggedText();
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
};

TEST_F(HeapObjectTest, HeapObjectSitsInFrontOfItsLibraryHeap) {
  EXPECT_EQ(read32(root), kBlockHeapObjectVtable);
  EXPECT_EQ(lib(root), kRoot + 52);
  EXPECT_EQ(read32(kRoot + 52), kBlockHeapMagic);
  EXPECT_EQ(read32(root + 20), kRoot);   // memoryBlock
  EXPECT_EQ(read32(root + 24), 0u);      // no parent
  EXPECT_EQ(read32(root + 4), 0u);       // no owner
  EXPECT_EQ(read32(kHeapList), root);
  EXPECT_EQ(read32(kCurrentHeap), root);
}

TEST_F(HeapObjectTest, NewVariantsAllocateFromTheRightHeapWithTheRightAlignment) {
  const uint32_t a = call(kHeapNew, 10);
  EXPECT_EQ(a, kRoot + 52 + 80 + 16);
  EXPECT_EQ(read32(a - 12), 12u);
  const uint32_t b = call(kHeapNewAligned, 8, 32);
  EXPECT_EQ(b % 32, 0u);
  const uint32_t c = call(kHeapNewIn, 8, root, -4);
  EXPECT_EQ(c, kRoot + kRootSize - 8);
  const uint32_t d = call(kHeapAlloc, 8, -4, root);
  EXPECT_EQ(d, c - 16 - 8);
  EXPECT_EQ(harness::loggedText().find("[guest]"), std::string::npos);
}

TEST_F(HeapObjectTest, OutOfMemoryWarnsOnlyForTheCurrentHeap) {
  EXPECT_EQ(call(kHeapNew, 0x20000), 0u);
  EXPECT_EQ(countLines("[guest] heap_object\n"), 1u);
  EXPECT_EQ(countLines("cannot allocate 131072 bytes (64.0 KB heap, 128.0 KB asked)"), 1u);
  harness::clearLoggedText();
  EXPECT_EQ(call(kHeapNewIn, 0x20000, root, 4), 0u);
  EXPECT_EQ(harness::loggedText().find("[guest]"), std::string::npos);
}

TEST_F(HeapObjectTest, NoCurrentHeapIsAFatalAssertion) {
  write32(kCurrentHeap, 0);
  EXPECT_GUEST_FATAL(call(kHeapNew, 4), kPanicReport);
  EXPECT_EQ(countLines("[guest] heap_object:129\n"), 1u);
}

TEST_F(HeapObjectTest, SetCurrentHeapReturnsThePreviousAndRefusesZero) {
  const uint32_t other = call(kCreateBlockHeap, 0x1000, root, 0);
  EXPECT_EQ(call(kSetCurrentHeap, other), root);
  EXPECT_EQ(call(kSetCurrentHeap, root), other);
  EXPECT_GUEST_FATAL(call(kSetCurrentHeap, 0), kPanicReport);
  EXPECT_EQ(countLines("[guest] heap_object:328\n"), 1u);
}

TEST_F(HeapObjectTest, ConstructingBeforeTheHeapSystemIsReadyIsFatal) {
  write32(kHeapSystemReady, 0);
  EXPECT_GUEST_FATAL(call(kCreateBlockHeapAt, 0x80400000, 0x1000, 0), kPanicReport);
  EXPECT_EQ(countLines("[guest] heap_object:63\n"), 1u);
}

TEST_F(HeapObjectTest, DeleteGoesToTheInnermostOwner) {
  call(kHeapFree, 0);
  call(kHeapFree, 0x80700000);  // no heap there
  const uint32_t inner = call(kCreateBlockHeap, 0x1000, root, 0);
  const uint32_t p = call(kHeapNewIn, 16, inner, 4);
  const uint32_t q = call(kHeapNew, 16);
  EXPECT_EQ(call(kFindHeapObject, p), inner);
  EXPECT_EQ(call(kFindHeapObject, inner), root);  // an object is found in its parent
  EXPECT_EQ(usedBlocks(lib(inner)).size(), 1u);
  call(kHeapFree, p);
  EXPECT_TRUE(usedBlocks(lib(inner)).empty());
  call(kHeapFreeArray, q);
  EXPECT_EQ(usedBlocks(lib(root)).size(), 1u);  // only the inner heap's block is left
}

TEST_F(HeapObjectTest, FreeFromANamedHeapDoesNotCheckTheOwner) {
  // A heap object of another class whose free records its calls.
  const uint32_t other = 0x80500000, table = 0x80500100, freeSlot = 0x80500200;
  write32(other, table);
  write32(table + 24, freeSlot);
  std::vector<std::pair<uint32_t, uint32_t>> frees;
  installFake(freeSlot, [&](GuestCpuContext& c) { frees.emplace_back(c.r[3], c.r[4]); });
  const uint32_t p = call(kHeapNew, 16);
  call(kHeapFreeFrom, p, other);
  EXPECT_EQ(frees, (std::vector<std::pair<uint32_t, uint32_t>>{{other, p}}));
  EXPECT_EQ(usedBlocks(lib(root)).size(), 1u);
  call(kHeapFreeFrom, p, 0);  // 0: the owner
  EXPECT_TRUE(usedBlocks(lib(root)).empty());
}

TEST_F(HeapObjectTest, CreateAtRefusesSmallRangesAndKeepsTheUnalignedStart) {
  EXPECT_EQ(call(kCreateBlockHeapAt, 0x80400000, 55, 0), 0u);
  EXPECT_EQ(call(kCreateBlockHeapAt, 0x80400000, 56, 0), 0u);  // the library heap refuses it
  EXPECT_EQ(read16(kHeapList + 8), 1u);
  const uint32_t h = call(kCreateBlockHeapAt, 0x80400001, 0x1000, 0);
  EXPECT_EQ(h, 0x80400004u);
  EXPECT_EQ(read32(h + 20), 0x80400001u);
}

TEST_F(HeapObjectTest, CreateInAParentTakesEverythingWhenAsked) {
  const uint32_t all = call(kCreateBlockHeap, 0xFFFFFFFF, root, 0);
  ASSERT_NE(all, 0u);
  EXPECT_EQ(read32(all + 24), root);
  EXPECT_EQ(read32(all + 4), root);  // owner by lookup
  EXPECT_EQ(call(kCreateBlockHeap, 0xFFFFFFFF, root, 0), 0u);
  EXPECT_EQ(usedBlocks(lib(root)).size(), 1u);  // the failed build gave its block back
}

TEST_F(HeapObjectTest, CreateWithoutParentUsesTheCurrentHeap) {
  const uint32_t h = call(kCreateFrameHeap, 0x800, 0, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(read32(h), kFrameHeapObjectVtable);
  EXPECT_EQ(read32(h + 24), root);
  EXPECT_EQ(read32(lib(h)), kFrameHeapMagic);
}

TEST_F(HeapObjectTest, VirtualOperationsPerKind) {
  const uint32_t block = call(kCreateBlockHeap, 0x1000, root, 0);
  const uint32_t frame = call(kCreateFrameHeap, 0x1000, root, 0);
  EXPECT_EQ(call(read32(kBlockHeapObjectVtable + 44), block), 1u);
  EXPECT_EQ(call(read32(kFrameHeapObjectVtable + 44), frame), 2u);
  const uint32_t p = call(kHeapNewIn, 8, frame, 4);
  EXPECT_EQ(p, lib(frame) + 72);
  call(kHeapFree, p);  // a frame heap object's free does nothing
  EXPECT_EQ(read32(lib(frame) + 60), p + 8);
  EXPECT_EQ(call(read32(kFrameHeapObjectVtable + 36), frame, 4), 0x1000u - 52 - 72 - 8);
  EXPECT_EQ(call(read32(kFrameHeapObjectVtable + 32), frame, p, 16), 16u);
  const uint32_t q = call(kHeapNewIn, 8, block, 4);
  EXPECT_EQ(call(read32(kBlockHeapObjectVtable + 32), block, q, 4), 4u);  // the free block behind takes 4 bytes
}

TEST_F(HeapObjectTest, TrimToFitShrinksTheParentBlock) {
  const uint32_t child = call(kCreateBlockHeap, 0x1000, root, 0);
  const uint32_t p = call(kHeapNewIn, 16, child, 4);
  const uint32_t total = call(read32(kBlockHeapObjectVtable + 40), child);
  EXPECT_EQ(total, p + 16 - child);
  EXPECT_EQ(read32(child - 12), total);  // the parent's block shrank to it
  // A root heap trims its library heap but gives nothing back.
  call(kHeapNew, 16);
  EXPECT_EQ(call(read32(kBlockHeapObjectVtable + 40), root), 0u);
  EXPECT_TRUE(freeBlocks(lib(root)).empty());
}

TEST_F(HeapObjectTest, DestroyingAParentDestroysItsChildrenFirst) {
  const uint32_t parent = call(kCreateBlockHeap, 0x4000, root, 0);
  const uint32_t child = call(kCreateFrameHeap, 0x1000, parent, 0);
  EXPECT_EQ(read32(parent + 40), child);  // registered in the parent
  EXPECT_EQ(read16(kHeapList + 8), 3u);
  call(kHeapDestroy, parent);
  EXPECT_EQ(read16(kHeapList + 8), 1u);
  EXPECT_EQ(read32(lib(child)), 0u);
  EXPECT_EQ(read32(lib(parent)), 0u);
  EXPECT_EQ(read32(child), mem_fakes::kHeapDisposerVtable);  // the base destructors ran last
  EXPECT_TRUE(usedBlocks(lib(root)).empty());   // the parent's range went back
}

TEST_F(HeapObjectTest, DestroyOfAnObjectWithoutHeapIsFatal) {
  const uint32_t h = call(kCreateBlockHeap, 0x1000, root, 0);
  EXPECT_EQ(call(kParentHeapOf, h), root);
  write32(h + 16, 0);
  EXPECT_GUEST_FATAL(call(kHeapDestroy, h), kPanicReport);
  EXPECT_EQ(countLines("[guest] heap_object:173\n"), 1u);
}

TEST_F(HeapObjectTest, DeletingDestructorFreesOnlyWithAPositiveFlag) {
  const uint32_t h = call(kCreateBlockHeap, 0x1000, root, 0);
  call(read32(kBlockHeapObjectVtable + 8), h, 1);
  EXPECT_TRUE(usedBlocks(lib(root)).empty());
  const uint32_t k = call(kCreateBlockHeap, 0x1000, root, 0);
  call(read32(kBlockHeapObjectVtable + 8), k, -1);
  EXPECT_EQ(usedBlocks(lib(root)).size(), 1u);
  EXPECT_EQ(read16(kHeapList + 8), 1u);
}

TEST_F(HeapObjectTest, HeapAllocatorOnAFrameHeap) {
  const uint32_t frame = call(kCreateFrameHeap, 0x1000, root, 0);
  const uint32_t allocator = call(kHeapNew, 20);
  EXPECT_EQ(call(kInitHeapAllocator, allocator, frame, 8), allocator);
  EXPECT_EQ(read32(allocator + 16), kHeapAllocatorVtable);
  EXPECT_EQ(read32(allocator), kFrameAllocatorTable);
  EXPECT_EQ(read32(allocator + 4), lib(frame));
  const uint32_t p = call(read32(kHeapAllocatorVtable + 12), allocator, 12);
  EXPECT_EQ(p, (lib(frame) + 72 + 7) & ~7u);
  call(read32(kHeapAllocatorVtable + 16), allocator, p);
  EXPECT_EQ(read32(lib(frame) + 60), p + 12);
  // Flag 0 frees nothing; flag 1 gives the object back to its heap.
  const size_t used = usedBlocks(lib(root)).size();
  EXPECT_EQ(call(kDestroyHeapAllocator, allocator, 0), allocator);
  EXPECT_EQ(usedBlocks(lib(root)).size(), used);
  call(kDestroyHeapAllocator, allocator, 1);
  EXPECT_EQ(usedBlocks(lib(root)).size(), used - 1);
}

TEST_F(HeapObjectTest, DestroyDisposersEmptiesTheList) {
  const uint32_t parent = call(kCreateBlockHeap, 0x4000, root, 0);
  const uint32_t a = call(kCreateBlockHeap, 0x800, parent, 0);
  const uint32_t b = call(kCreateFrameHeap, 0x800, parent, 0);
  EXPECT_EQ(read16(parent + 48), 2u);
  call(kDestroyDisposers, parent);
  EXPECT_EQ(read16(parent + 48), 0u);
  EXPECT_EQ(read32(lib(a)), 0u);
  EXPECT_EQ(read32(lib(b)), 0u);
  (void)kFatal;
  (void)kCreateFrameHeapAt;
}

}  // namespace

namespace {

TEST_F(HeapObjectTest, TheLibraryFillsTheTablesItOwns) {
  call(kCreateFrameHeap, 0x800, root, 0);
  call(kInitHeapAllocator, call(kHeapNew, 20), call(kCreateFrameHeap, 0x800, root, 0), 4);
  struct Case {
    uint32_t table, slot, target;
  };
  const Case cases[] = {
      {kFrameAllocatorTable, 0, kFrameAllocatorAllocCallback},
      {kFrameAllocatorTable, 4, kFrameAllocatorFreeCallback},
      {kBlockHeapObjectVtable, 8, 0x800a2dd4},
      {kBlockHeapObjectVtable, 16, kBlockInitAllocatorCallback},
      {kBlockHeapObjectVtable, 20, kBlockAllocateCallback},
      {kBlockHeapObjectVtable, 24, kBlockFreeCallback},
      {kBlockHeapObjectVtable, 28, 0x800a2fc0},
      {kBlockHeapObjectVtable, 32, kBlockResizeBlockCallback},
      {kBlockHeapObjectVtable, 36, kBlockGetAllocatableSizeCallback},
      {kBlockHeapObjectVtable, kTrimToFitSlot, kBlockTrimToFitCallback},
      {kBlockHeapObjectVtable, kGetHeapKindSlot, kBlockGetHeapKindCallback},
      {kFrameHeapObjectVtable, 8, 0x800a30dc},
      {kFrameHeapObjectVtable, 16, kFrameInitAllocatorCallback},
      {kFrameHeapObjectVtable, 20, kFrameAllocateCallback},
      {kFrameHeapObjectVtable, 24, kFrameFreeCallback},
      {kFrameHeapObjectVtable, 28, 0x800a2fc0},
      {kFrameHeapObjectVtable, 32, kFrameResizeBlockCallback},
      {kFrameHeapObjectVtable, 36, kFrameGetAllocatableSizeCallback},
      {kFrameHeapObjectVtable, kTrimToFitSlot, kFrameTrimToFitCallback},
      {kFrameHeapObjectVtable, kGetHeapKindSlot, kFrameGetHeapKindCallback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read32(c.table + c.slot), c.target) << std::hex << c.table << " +" << std::dec << c.slot;
    EXPECT_NE(lookupGuestFunction(c.target), nullptr) << std::hex << c.target;
  }
}

TEST_F(HeapObjectTest, BlockHeapObjectOperationsThroughItsTable) {
  const uint32_t block = call(kCreateBlockHeap, 0x1000, root, 0);
  const uint32_t table = read32(block);
  const uint32_t p = call(read32(table + 20), block, 24, 8);
  EXPECT_EQ(p, lib(block) + 80 + 16);
  EXPECT_EQ(call(read32(table + 36), block, 4), 0x1000u - 52 - 80 - 16 - 24 - 16);
  call(read32(table + 24), block, p);
  EXPECT_TRUE(usedBlocks(lib(block)).empty());
  const uint32_t allocator = 0x80380000;
  call(read32(table + 16), block, allocator, -8);
  EXPECT_EQ(read32(allocator), kBlockAllocatorTable);
  EXPECT_EQ(read32(allocator + 4), lib(block));
  EXPECT_EQ(read32(allocator + 8), uint32_t(-8));
  const uint32_t q = call(kAllocatorAlloc, allocator, 8);  // slot 0 of the executable's table
  EXPECT_EQ(q % 8, 0u);
  EXPECT_EQ(usedBlocks(lib(block)).size(), 1u);
  call(kAllocatorFree, allocator, q);
  EXPECT_TRUE(usedBlocks(lib(block)).empty());
}

TEST_F(HeapObjectTest, SecondEntryPointsOfNewAndNewIn) {
  const uint32_t a = call(kHeapNew, 8);
  EXPECT_EQ(call(0x800a3a14, 8), a + 8 + 16);
  const uint32_t tail = call(0x800a3a28, 8, root, -4);
  EXPECT_EQ(tail, kRoot + kRootSize - 8);
}

}  // namespace
