// The arenas and the kernel heaps.
//
// The arenas are the free ranges of MEM1 and MEM2, each a low and a high
// bound that owners move as they take memory from either end. A kernel heap
// is a range inside an arena with an address-ordered, coalescing free list
// and an unordered used list; blocks are multiples of 32 bytes and start
// with a 32-byte header.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kMem1ArenaLow = 0x80455228;
constexpr uint32_t kMem1ArenaHigh = 0x804562F0;
constexpr uint32_t kMem2ArenaLow = 0x8045522C;
constexpr uint32_t kMem2ArenaHigh = 0x804562F4;

constexpr uint32_t kHeapTable = 0x804562EC;
constexpr uint32_t kHeapCount = 0x804562E8;
constexpr uint32_t kHeapArenaLow = 0x804562E4;
constexpr uint32_t kHeapArenaHigh = 0x804562E0;
constexpr uint32_t kCurrentHeap = 0x80455220;

struct KernelHeapDescriptor {
  static constexpr uint32_t kSize = 12;
  static constexpr GuestField<int32_t> size{0};
  static constexpr GuestField<uint32_t> freeList{4};
  static constexpr GuestField<uint32_t> usedList{8};
};

struct KernelHeapBlock {
  static constexpr uint32_t kHeaderSize = 32;
  static constexpr GuestField<uint32_t> prev{0};
  static constexpr GuestField<uint32_t> next{4};
  static constexpr GuestField<uint32_t> size{8};
};

uint32_t descriptor(int32_t index) { return memRead32(kHeapTable) + KernelHeapDescriptor::kSize * uint32_t(index); }

}  // namespace

// Arena bounds. Each getter and setter of MEM1 exists twice.
GUEST_FUNCTION(0x800ed880, getMem1ArenaHigh) { ctx.r[3] = memRead32(kMem1ArenaHigh); }
GUEST_ALIAS(0x800ed890, getMem1ArenaHigh);
GUEST_FUNCTION(0x800ed888, getMem2ArenaHigh) { ctx.r[3] = memRead32(kMem2ArenaHigh); }
GUEST_FUNCTION(0x800ed898, getMem1ArenaLow) { ctx.r[3] = memRead32(kMem1ArenaLow); }
GUEST_ALIAS(0x800ed8a8, getMem1ArenaLow);
GUEST_FUNCTION(0x800ed8a0, getMem2ArenaLow) { ctx.r[3] = memRead32(kMem2ArenaLow); }
GUEST_FUNCTION(0x800ed8b0, setMem1ArenaHigh) { memWrite32(kMem1ArenaHigh, ctx.r[3]); }
GUEST_ALIAS(0x800ed8c0, setMem1ArenaHigh);
GUEST_FUNCTION(0x800ed8b8, setMem2ArenaHigh) { memWrite32(kMem2ArenaHigh, ctx.r[3]); }
GUEST_FUNCTION(0x800ed8c8, setMem1ArenaLow) { memWrite32(kMem1ArenaLow, ctx.r[3]); }
GUEST_ALIAS(0x800ed8d8, setMem1ArenaLow);
GUEST_FUNCTION(0x800ed8d0, setMem2ArenaLow) { memWrite32(kMem2ArenaLow, ctx.r[3]); }

// (size, alignment, a power of two) -> an aligned block from the bottom of
// the MEM1 arena.
GUEST_FUNCTION(0x800ed8e0, allocFromMem1ArenaLow) {
  const uint32_t size = ctx.r[3];
  const uint32_t alignment = ctx.r[4];
  const uint32_t block = (memRead32(kMem1ArenaLow) + alignment - 1) & (0u - alignment);
  memWrite32(kMem1ArenaLow, (block + size + alignment - 1) & (0u - alignment));
  ctx.r[3] = block;
}

// (arena start, arena end, number of heaps) -> arena start past the table.
GUEST_FUNCTION(0x800ed7a4, initKernelHeaps) {
  const uint32_t start = ctx.r[3];
  const uint32_t end = ctx.r[4];
  const int32_t count = int32_t(ctx.r[5]);
  memWrite32(kHeapTable, start);
  memWrite32(kHeapCount, uint32_t(count));
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t d = start + KernelHeapDescriptor::kSize * uint32_t(i);
    KernelHeapDescriptor::size.set(d, -1);
    KernelHeapDescriptor::usedList.set(d, 0);
    KernelHeapDescriptor::freeList.set(d, 0);
  }
  memWrite32(kCurrentHeap, 0xFFFFFFFF);
  const uint32_t low = (start + KernelHeapDescriptor::kSize * uint32_t(count) + 31) & ~31u;
  memWrite32(kHeapArenaHigh, end & ~31u);
  memWrite32(kHeapArenaLow, low);
  ctx.r[3] = low;
}

// (start, end) -> index of the heap made of the range, or -1 when every
// descriptor is taken.
GUEST_FUNCTION(0x800ed814, createKernelHeap) {
  const uint32_t start = (ctx.r[3] + 31) & ~31u;
  const uint32_t end = ctx.r[4] & ~31u;
  const int32_t count = int32_t(memRead32(kHeapCount));
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t d = descriptor(i);
    if (KernelHeapDescriptor::size.get(d) >= 0) continue;
    KernelHeapDescriptor::size.set(d, int32_t(end - start));
    KernelHeapBlock::prev.set(start, 0);
    KernelHeapBlock::next.set(start, 0);
    KernelHeapBlock::size.set(start, end - start);
    KernelHeapDescriptor::freeList.set(d, start);
    KernelHeapDescriptor::usedList.set(d, 0);
    ctx.r[3] = uint32_t(i);
    return;
  }
  ctx.r[3] = 0xFFFFFFFF;
}

// (heap index) -> the previous current heap.
GUEST_FUNCTION(0x800ed794, setCurrentKernelHeap) {
  const uint32_t previous = memRead32(kCurrentHeap);
  memWrite32(kCurrentHeap, ctx.r[3]);
  ctx.r[3] = previous;
}

// (free-list head, block) -> new head: inserts the block in address order
// and merges it with the neighbours it touches.
GUEST_FUNCTION(0x800ed578, insertFreeBlock) {
  const uint32_t head = ctx.r[3];
  const uint32_t block = ctx.r[4];
  uint32_t prev = 0;
  uint32_t next = head;
  while (next != 0 && next < block) {
    prev = next;
    next = KernelHeapBlock::next.get(next);
    pollPoint(ctx, 0x800ed578);
  }
  KernelHeapBlock::next.set(block, next);
  KernelHeapBlock::prev.set(block, prev);
  if (next != 0) {
    KernelHeapBlock::prev.set(next, block);
    if (block + KernelHeapBlock::size.get(block) == next) {
      KernelHeapBlock::size.set(block, KernelHeapBlock::size.get(block) + KernelHeapBlock::size.get(next));
      const uint32_t after = KernelHeapBlock::next.get(next);
      KernelHeapBlock::next.set(block, after);
      if (after != 0) KernelHeapBlock::prev.set(after, block);
    }
  }
  if (prev == 0) {
    ctx.r[3] = block;
    return;
  }
  KernelHeapBlock::next.set(prev, block);
  if (prev + KernelHeapBlock::size.get(prev) == block) {
    KernelHeapBlock::size.set(prev, KernelHeapBlock::size.get(prev) + KernelHeapBlock::size.get(block));
    const uint32_t after = KernelHeapBlock::next.get(block);
    KernelHeapBlock::next.set(prev, after);
    if (after != 0) KernelHeapBlock::prev.set(after, prev);
  }
  ctx.r[3] = head;
}

// (heap index, size) -> the caller's area of the first free block that fits,
// or 0.
GUEST_FUNCTION(0x800ed624, allocFromKernelHeap) {
  const uint32_t heap = descriptor(int32_t(ctx.r[3]));
  const uint32_t size = ctx.r[4];
  // A size within 63 bytes of 4 GB would wrap round to a small need.
  if (size > 0xFFFFFFFFu - KernelHeapBlock::kHeaderSize - 31) {
    ctx.r[3] = 0;
    return;
  }
  const uint32_t need = (size + KernelHeapBlock::kHeaderSize + 31) & ~31u;
  uint32_t block = KernelHeapDescriptor::freeList.get(heap);
  while (block != 0 && KernelHeapBlock::size.get(block) < need) {
    block = KernelHeapBlock::next.get(block);
    pollPoint(ctx, 0x800ed660);
  }
  if (block == 0) {
    ctx.r[3] = 0;
    return;
  }
  const uint32_t prev = KernelHeapBlock::prev.get(block);
  const uint32_t next = KernelHeapBlock::next.get(block);
  const int32_t rest = int32_t(KernelHeapBlock::size.get(block) - need);
  if (rest < 64) {
    if (next != 0) KernelHeapBlock::prev.set(next, prev);
    if (prev != 0)
      KernelHeapBlock::next.set(prev, next);
    else
      KernelHeapDescriptor::freeList.set(heap, next);
  } else {
    KernelHeapBlock::size.set(block, need);
    const uint32_t remainder = block + need;
    KernelHeapBlock::size.set(remainder, uint32_t(rest));
    KernelHeapBlock::prev.set(remainder, prev);
    KernelHeapBlock::next.set(remainder, next);
    if (next != 0) KernelHeapBlock::prev.set(next, remainder);
    if (prev != 0)
      KernelHeapBlock::next.set(prev, remainder);
    else
      KernelHeapDescriptor::freeList.set(heap, remainder);
  }
  const uint32_t used = KernelHeapDescriptor::usedList.get(heap);
  KernelHeapBlock::next.set(block, used);
  KernelHeapBlock::prev.set(block, 0);
  if (used != 0) KernelHeapBlock::prev.set(used, block);
  KernelHeapDescriptor::usedList.set(heap, block);
  ctx.r[3] = block + KernelHeapBlock::kHeaderSize;
}

// (heap index, address from allocFromKernelHeap): returns the block.
GUEST_FUNCTION(0x800ed71c, freeToKernelHeap) {
  const uint32_t heap = descriptor(int32_t(ctx.r[3]));
  const uint32_t block = ctx.r[4] - KernelHeapBlock::kHeaderSize;
  const uint32_t prev = KernelHeapBlock::prev.get(block);
  const uint32_t next = KernelHeapBlock::next.get(block);
  if (next != 0) KernelHeapBlock::prev.set(next, prev);
  if (prev != 0)
    KernelHeapBlock::next.set(prev, next);
  else
    KernelHeapDescriptor::usedList.set(heap, next);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t head =
      guestCall(ctx, insertFreeBlock, 0x800ed77c, KernelHeapDescriptor::freeList.get(heap), block);
  KernelHeapDescriptor::freeList.set(heap, head);
  frame.leave(ctx);
}
