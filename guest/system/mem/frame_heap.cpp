// Frame heap ("FRMH"): head allocations grow up from the start of the data
// range, tail allocations down from its end; memory comes back a whole side
// at a time or to a state saved under a tag.
#include "guest/system/mem/callees.h"
#include "guest/system/mem/mem_records.h"
#include "runtime/guest.h"

namespace {

using mem_detail::clearRange;
using mem_detail::lockHeap;
using mem_detail::unlockHeap;

bool clears(uint32_t heap) { return (HeapHeader::options.get(heap) & kOptionClear) != 0; }

}  // namespace

// frameHeapCreate(start, size, optionFlags) -> heap or 0.
GUEST_FUNCTION(0x800e6c70, frameHeapCreate) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t start = ctx.r[3];
  const uint32_t size = ctx.r[4];
  const uint32_t optionFlags = ctx.r[5];
  const uint32_t first = (start + 3) & ~3u;
  const uint32_t end = (start + size) & ~3u;
  if (end < first || end - first < FrameHeap::kSize) {
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  guestCall(ctx, initHeapHeader, 0x800e6c70, first, kFrameHeapMagic, first + FrameHeap::kSize, end, optionFlags);
  FrameHeap::head.set(first, first + FrameHeap::kSize);
  FrameHeap::tail.set(first, end);
  FrameHeap::state.set(first, 0);
  ctx.r[3] = first;
  frame.leave(ctx);
}

// frameHeapDestroy(heap) -> heap.
GUEST_FUNCTION(0x800e6cf4, frameHeapDestroy) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  guestCall(ctx, removeHeapHeader, 0x800e6cf4, heap);
  ctx.r[3] = heap;
  frame.leave(ctx);
}

// frameHeapAlloc(heap, size, alignment) -> address or 0.
GUEST_FUNCTION(0x800e6d24, frameHeapAlloc) {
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
  lockHeap(ctx, heap, 0x800e6d24);
  uint32_t result = 0;
  if (alignment >= 0) {
    const uint32_t head = FrameHeap::head.get(heap);
    const uint32_t tail = FrameHeap::tail.get(heap);
    const uint32_t address = (head + uint32_t(alignment) - 1) & (0u - uint32_t(alignment));
    const uint32_t newHead = address + size;
    // Checked piecewise, so that a huge size or alignment cannot wrap into a fit.
    if (address >= head && address <= tail && size <= tail - address) {
      if (clears(heap)) clearRange(ctx, head, newHead - head, 0x800e6d24);
      FrameHeap::head.set(heap, newHead);
      result = address;
    }
  } else {
    const uint32_t tail = FrameHeap::tail.get(heap);
    const uint32_t address = (tail - size) & uint32_t(alignment);
    if (size <= tail - FrameHeap::head.get(heap) && address >= FrameHeap::head.get(heap)) {
      if (clears(heap)) clearRange(ctx, address, tail - address, 0x800e6d24);
      FrameHeap::tail.set(heap, address);
      result = address;
    }
  }
  unlockHeap(ctx, heap, 0x800e6d24);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// frameHeapFree(heap, mode): 1 releases the head side (and every saved
// state), 2 the tail side.
GUEST_FUNCTION(0x800e6e44, frameHeapFree) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  const uint32_t mode = ctx.r[4];
  lockHeap(ctx, heap, 0x800e6e44);
  if (mode & 1) {
    FrameHeap::state.set(heap, 0);
    FrameHeap::head.set(heap, HeapHeader::start.get(heap));
  }
  if (mode & 2) {
    const uint32_t end = HeapHeader::end.get(heap);
    for (uint32_t s = FrameHeap::state.get(heap); s != 0; s = FrameHeapState::previous.get(s)) {
      FrameHeapState::tail.set(s, end);
    }
    FrameHeap::tail.set(heap, end);
  }
  unlockHeap(ctx, heap, 0x800e6e44);
  frame.leave(ctx);
}

// frameHeapAllocatableSize(heap, alignment): the room of a head allocation,
// computed with interrupts disabled.
GUEST_FUNCTION(0x800e6ee4, frameHeapAllocatableSize) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  const auto alignment = int32_t(ctx.r[4]);
  const uint32_t a = alignment < 0 ? 0u - uint32_t(alignment) : uint32_t(alignment);
  const uint32_t enabled = guestCall(ctx, kDisableInterrupts, 0x800e6ee4);
  const uint32_t candidate = (FrameHeap::head.get(heap) + a - 1) & (0u - a);
  const uint32_t tail = FrameHeap::tail.get(heap);
  const uint32_t result = candidate <= tail ? tail - candidate : 0;
  guestCall(ctx, kRestoreInterrupts, 0x800e6ee4, enabled);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// frameHeapRecordState(heap, tag) -> 1, or 0 without room for the record.
GUEST_FUNCTION(0x800e6f5c, frameHeapRecordState) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  const uint32_t tag = ctx.r[4];
  lockHeap(ctx, heap, 0x800e6f5c);
  const uint32_t head = FrameHeap::head.get(heap);
  const uint32_t record = (head + 3) & ~3u;
  const uint32_t newHead = record + FrameHeapState::kSize;
  uint32_t result = 0;
  if (FrameHeap::tail.get(heap) >= newHead) {
    if (clears(heap)) clearRange(ctx, head, newHead - head, 0x800e6f5c);
    FrameHeapState::tag.set(record, tag);
    FrameHeapState::head.set(record, head);
    FrameHeapState::tail.set(record, FrameHeap::tail.get(heap));
    FrameHeapState::previous.set(record, FrameHeap::state.get(heap));
    FrameHeap::head.set(heap, newHead);
    FrameHeap::state.set(heap, record);
    result = 1;
  }
  unlockHeap(ctx, heap, 0x800e6f5c);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// frameHeapRestoreState(heap, tag) -> 1, or 0 when no state has the tag;
// tag 0 is the latest state.
GUEST_FUNCTION(0x800e7030, frameHeapRestoreState) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  const uint32_t tag = ctx.r[4];
  lockHeap(ctx, heap, 0x800e7030);
  uint32_t s = FrameHeap::state.get(heap);
  if (tag != 0) {
    while (s != 0 && FrameHeapState::tag.get(s) != tag) s = FrameHeapState::previous.get(s);
  }
  uint32_t result = 0;
  if (s != 0) {
    // A state recorded before a trim may hold a tail above the trimmed end:
    // the tail is kept within the data range.
    const uint32_t end = HeapHeader::end.get(heap);
    const uint32_t head = FrameHeapState::head.get(s);
    const uint32_t tail = FrameHeapState::tail.get(s);
    FrameHeap::head.set(heap, head);
    FrameHeap::tail.set(heap, tail > end ? end : tail);
    FrameHeap::state.set(heap, FrameHeapState::previous.get(s));
    result = 1;
  }
  unlockHeap(ctx, heap, 0x800e7030);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// frameHeapResizeLast(heap, address, newSize) -> new size, or 0 when the
// latest head block cannot grow that far.
void frameHeapResizeLast(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  const uint32_t address = ctx.r[4];
  uint32_t newSize = ctx.r[5];
  if (newSize == 0) newSize = 1;
  newSize = (newSize + 3) & ~3u;
  lockHeap(ctx, heap, 0x800e6d24);
  const uint32_t head = FrameHeap::head.get(heap);
  const uint32_t current = head - address;
  uint32_t result = newSize;
  if (newSize < current) {
    FrameHeap::head.set(heap, address + newSize);
  } else if (newSize > current) {
    if (newSize > FrameHeap::tail.get(heap) - address) {
      result = 0;
    } else {
      if (clears(heap)) clearRange(ctx, head, newSize - current, 0x800e6d24);
      FrameHeap::head.set(heap, address + newSize);
    }
  }
  unlockHeap(ctx, heap, 0x800e6d24);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// frameHeapTrimTail(heap) -> new extent from the header, or 0 with tail
// allocations present.
void frameHeapTrimTail(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  lockHeap(ctx, heap, 0x800e6d24);
  uint32_t result = 0;
  if (FrameHeap::tail.get(heap) == HeapHeader::end.get(heap)) {
    const uint32_t head = FrameHeap::head.get(heap);
    HeapHeader::end.set(heap, head);
    FrameHeap::tail.set(heap, head);
    result = head - heap;
  }
  unlockHeap(ctx, heap, 0x800e6d24);
  ctx.r[3] = result;
  frame.leave(ctx);
}
