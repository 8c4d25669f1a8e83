// Block heap ("EXPH"): a memory range tiled by blocks with 16-byte headers;
// free blocks in one address-ordered list, used blocks in allocation order.
#include "guest/system/mem/callees.h"
#include "guest/system/mem/mem_records.h"
#include "runtime/guest.h"

namespace {

using mem_detail::clearRange;
using mem_detail::lockHeap;
using mem_detail::unlockHeap;

constexpr uint32_t kFreeList = 60;  // BlockList offsets within the heap
constexpr uint32_t kUsedList = 68;

uint32_t listHead(uint32_t heap, uint32_t list) { return read32(heap + list); }
uint32_t listTail(uint32_t heap, uint32_t list) { return read32(heap + list + 4); }

uint32_t paddingOf(uint32_t block) { return (BlockHeader::attribute.get(block) >> 8) & 0x7F; }
uint32_t regionEndOf(uint32_t block) { return block + BlockHeader::kSize + BlockHeader::size.get(block); }

void unlinkBlock(uint32_t heap, uint32_t list, uint32_t block) {
  const uint32_t prev = BlockHeader::prev.get(block);
  const uint32_t next = BlockHeader::next.get(block);
  if (prev != 0) BlockHeader::next.set(prev, next); else write32(heap + list, next);
  if (next != 0) BlockHeader::prev.set(next, prev); else write32(heap + list + 4, prev);
}

// Links block after `after` (at the head when after is 0).
void insertBlockAfter(uint32_t heap, uint32_t list, uint32_t after, uint32_t block) {
  const uint32_t next = after != 0 ? BlockHeader::next.get(after) : listHead(heap, list);
  BlockHeader::prev.set(block, after);
  BlockHeader::next.set(block, next);
  if (after != 0) BlockHeader::next.set(after, block); else write32(heap + list, block);
  if (next != 0) BlockHeader::prev.set(next, block); else write32(heap + list + 4, block);
}

void appendBlock(uint32_t heap, uint32_t list, uint32_t block) { insertBlockAfter(heap, list, listTail(heap, list), block); }

void writeFreeHeader(uint32_t block, uint32_t size) {
  BlockHeader::tag.set(block, kFreeTag);
  BlockHeader::attribute.set(block, 0);
  BlockHeader::size.set(block, size);
}

// Turns the free block b into a used block whose data begins at data.
uint32_t carveUsedBlock(GuestCpuContext& ctx, uint32_t heap, uint32_t b, uint32_t data, uint32_t size,
                        uint32_t direction) {
  const uint32_t before = BlockHeader::prev.get(b);
  uint32_t regionStart = b - paddingOf(b);
  uint32_t regionEnd = regionEndOf(b);
  const uint32_t header = data - BlockHeader::kSize;
  unlinkBlock(heap, kFreeList, b);
  uint32_t insertAfter = before;
  if (header - regionStart >= 20) {
    writeFreeHeader(regionStart, header - regionStart - BlockHeader::kSize);
    insertBlockAfter(heap, kFreeList, before, regionStart);
    insertAfter = regionStart;
    regionStart = header;
  }
  if (regionEnd - (data + size) >= 20) {
    const uint32_t back = data + size;
    writeFreeHeader(back, regionEnd - back - BlockHeader::kSize);
    insertBlockAfter(heap, kFreeList, insertAfter, back);
    regionEnd = back;
  }
  if (HeapHeader::options.get(heap) & kOptionClear) clearRange(ctx, regionStart, regionEnd - regionStart, 0x800e6758);
  BlockHeader::tag.set(header, kUsedTag);
  BlockHeader::attribute.set(header, uint16_t(direction << 15 | ((header - regionStart) & 0x7F) << 8 |
                                              (BlockHeap::groupId.get(heap) & 0xFF)));
  BlockHeader::size.set(header, regionEnd - data);
  appendBlock(heap, kUsedList, header);
  return data;
}

uint32_t allocHead(GuestCpuContext& ctx, uint32_t heap, uint32_t size, uint32_t a) {
  for (uint32_t b = listHead(heap, kFreeList); b != 0; b = BlockHeader::next.get(b)) {
    const uint32_t ds = b + BlockHeader::kSize;
    const uint32_t candidate = (ds + a - 1) & (0u - a);
    // Checked piecewise, so that a huge size or alignment cannot wrap into a fit.
    const uint32_t room = BlockHeader::size.get(b);
    if (candidate >= ds && candidate - ds <= room && size <= room - (candidate - ds)) {
      return carveUsedBlock(ctx, heap, b, candidate, size, 0);
    }
  }
  return 0;
}

uint32_t allocTail(GuestCpuContext& ctx, uint32_t heap, uint32_t size, uint32_t a) {
  for (uint32_t b = listTail(heap, kFreeList); b != 0; b = BlockHeader::prev.get(b)) {
    if (size > BlockHeader::size.get(b)) continue;  // end - size would wrap
    const uint32_t candidate = (regionEndOf(b) - size) & (0u - a);
    if (int32_t(candidate - (b + BlockHeader::kSize)) >= 0) return carveUsedBlock(ctx, heap, b, candidate, size, 1);
  }
  return 0;
}

// Puts [start, end) back into the free list, merged with its neighbours;
// 0 when the range is shorter than a header and nothing merged.
uint32_t returnFreeRange(uint32_t heap, uint32_t start, uint32_t end) {
  uint32_t b = listHead(heap, kFreeList);
  uint32_t p = 0;
  while (b != 0 && b < start) {
    p = b;
    b = BlockHeader::next.get(b);
  }
  if (b != 0 && b == end) {
    end = regionEndOf(b);
    unlinkBlock(heap, kFreeList, b);
  }
  if (p != 0 && regionEndOf(p) == start) {
    start = p;
    const uint32_t before = BlockHeader::prev.get(p);
    unlinkBlock(heap, kFreeList, p);
    p = before;
  }
  if (end - start < BlockHeader::kSize) return 0;
  writeFreeHeader(start, end - start - BlockHeader::kSize);
  insertBlockAfter(heap, kFreeList, p, start);
  return 1;
}

}  // namespace

// blockHeapCreate(start, size, optionFlags) -> heap or 0.
GUEST_FUNCTION(0x800e6678, blockHeapCreate) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t start = ctx.r[3];
  const uint32_t size = ctx.r[4];
  const uint32_t optionFlags = ctx.r[5];
  const uint32_t first = (start + 3) & ~3u;
  const uint32_t end = (start + size) & ~3u;
  if (end < first || end - first < 100) {
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  guestCall(ctx, initHeapHeader, 0x800e6678, first, kBlockHeapMagic, first + BlockHeap::kSize, end, optionFlags);
  BlockHeap::groupId.set(first, 0);
  BlockHeap::allocationMode.set(first, 0);
  const uint32_t block = first + BlockHeap::kSize;
  writeFreeHeader(block, end - (block + BlockHeader::kSize));
  BlockHeader::prev.set(block, 0);
  BlockHeader::next.set(block, 0);
  BlockHeap::freeHead.set(first, block);
  BlockHeap::freeTail.set(first, block);
  BlockHeap::usedHead.set(first, 0);
  BlockHeap::usedTail.set(first, 0);
  ctx.r[3] = first;
  frame.leave(ctx);
}

// blockHeapDestroy(heap) -> heap: out of the heap tree; the range is left.
GUEST_FUNCTION(0x800e6728, blockHeapDestroy) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  guestCall(ctx, removeHeapHeader, 0x800e6728, heap);
  ctx.r[3] = heap;
  frame.leave(ctx);
}

// blockHeapAlloc(heap, size, alignment) -> data or 0; a negative alignment
// allocates from the tail.
GUEST_FUNCTION(0x800e6758, blockHeapAlloc) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  uint32_t size = ctx.r[4];
  const auto alignment = int32_t(ctx.r[5]);
  if (size > 0xFFFFFFFCu) {  // rounding would wrap to 0
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  if (size == 0) size = 1;
  size = (size + 3) & ~3u;
  lockHeap(ctx, heap, 0x800e6758);
  const uint32_t data = alignment >= 0 ? allocHead(ctx, heap, size, uint32_t(alignment))
                                       : allocTail(ctx, heap, size, 0u - uint32_t(alignment));
  unlockHeap(ctx, heap, 0x800e6758);
  ctx.r[3] = data;
  frame.leave(ctx);
}

// blockHeapFree(heap, address): the block's whole region goes back to the
// free list. Nothing is validated.
GUEST_FUNCTION(0x800e69f4, blockHeapFree) {
  const uint32_t heap = ctx.r[3];
  const uint32_t address = ctx.r[4];
  if (address == 0) return;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  lockHeap(ctx, heap, 0x800e69f4);
  const uint32_t header = address - BlockHeader::kSize;
  const uint32_t start = header - paddingOf(header);
  const uint32_t end = regionEndOf(header);
  unlinkBlock(heap, kUsedList, header);
  returnFreeRange(heap, start, end);
  unlockHeap(ctx, heap, 0x800e69f4);
  frame.leave(ctx);
}

// blockHeapAllocatableSize(heap, alignment) -> the largest size one
// allocation with |alignment| could get.
GUEST_FUNCTION(0x800e6ac0, blockHeapAllocatableSize) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  const auto alignment = int32_t(ctx.r[4]);
  const uint32_t a = alignment < 0 ? 0u - uint32_t(alignment) : uint32_t(alignment);
  lockHeap(ctx, heap, 0x800e6ac0);
  uint32_t best = 0;
  for (uint32_t b = BlockHeap::freeHead.get(heap); b != 0; b = BlockHeader::next.get(b)) {
    const uint32_t ds = b + BlockHeader::kSize;
    const uint32_t end = ds + BlockHeader::size.get(b);
    const uint32_t candidate = (ds + a - 1) & (0u - a);
    if (candidate < end && end - candidate > best) best = end - candidate;
  }
  unlockHeap(ctx, heap, 0x800e6ac0);
  ctx.r[3] = best;
  frame.leave(ctx);
}

// blockHeapResize(heap, address, newSize) -> the block's size, or 0 when it
// cannot grow that far. The block never moves.
void blockHeapResize(GuestCpuContext& ctx) {
  const uint32_t heap = ctx.r[3];
  const uint32_t address = ctx.r[4];
  const uint32_t newSize = (ctx.r[5] + 3) & ~3u;
  const uint32_t header = address - BlockHeader::kSize;
  const uint32_t current = BlockHeader::size.get(header);
  if (newSize == current) {
    ctx.r[3] = current;
    return;
  }
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  lockHeap(ctx, heap, 0x800e6758);
  uint32_t result = 0;
  if (newSize > current) {
    uint32_t f = BlockHeap::freeHead.get(heap);
    while (f != 0 && f != address + current) f = BlockHeader::next.get(f);
    if (f != 0 && newSize <= current + BlockHeader::kSize + BlockHeader::size.get(f)) {
      const uint32_t before = BlockHeader::prev.get(f);
      unlinkBlock(heap, kFreeList, f);
      const uint32_t fStart = f - paddingOf(f);
      const uint32_t fEnd = regionEndOf(f);
      const uint32_t remainder = fEnd - (address + newSize);
      uint32_t newEnd = fEnd;
      if (remainder >= BlockHeader::kSize) {
        newEnd = address + newSize;
        writeFreeHeader(newEnd, remainder - BlockHeader::kSize);
        insertBlockAfter(heap, kFreeList, before, newEnd);
      }
      BlockHeader::size.set(header, newEnd - address);
      if (HeapHeader::options.get(heap) & kOptionClear) clearRange(ctx, fStart, newEnd - fStart, 0x800e6758);
      result = BlockHeader::size.get(header);
    }
  } else {
    BlockHeader::size.set(header, newSize);
    if (returnFreeRange(heap, address + newSize, address + current) == 0) BlockHeader::size.set(header, current);
    result = BlockHeader::size.get(header);
  }
  unlockHeap(ctx, heap, 0x800e6758);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// blockHeapTrimTail(heap) -> the new extent from the header, or 0 when the
// end did not move.
void blockHeapTrimTail(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  lockHeap(ctx, heap, 0x800e6758);
  uint32_t result = 0;
  const uint32_t t = BlockHeap::freeTail.get(heap);
  if (t != 0 && regionEndOf(t) == HeapHeader::end.get(heap)) {
    unlinkBlock(heap, kFreeList, t);
    HeapHeader::end.set(heap, t);
    result = t - heap;
  }
  unlockHeap(ctx, heap, 0x800e6758);
  ctx.r[3] = result;
  frame.leave(ctx);
}
