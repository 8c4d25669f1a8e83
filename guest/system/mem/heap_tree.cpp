// The heap tree (every heap begins with a HeapHeader and becomes the child of
// the heap whose data range holds it), the lookup from an address to the
// innermost heap, and the Allocator binding with its two function tables.
#include "guest/system/mem/callees.h"
#include "guest/system/mem/mem_records.h"
#include "runtime/guest.h"

namespace mem_detail {

void lockHeap(GuestCpuContext& ctx, uint32_t heap, uint32_t site) {
  if (HeapHeader::options.get(heap) & kOptionLocked) guestCall(ctx, kLockMutex, site, heap + HeapHeader::mutex);
}

void unlockHeap(GuestCpuContext& ctx, uint32_t heap, uint32_t site) {
  if (HeapHeader::options.get(heap) & kOptionLocked) guestCall(ctx, kUnlockMutex, site, heap + HeapHeader::mutex);
}

void clearRange(GuestCpuContext& ctx, uint32_t start, uint32_t count, uint32_t site) {
  guestCall(ctx, kMemFill, site, start, 0, count);
}

}  // namespace mem_detail

// The innermost heap below the child list `list` whose data range holds
// address; 0 when none. Takes no lock.
uint32_t findHeapInList(uint32_t list, uint32_t address) {
  uint32_t heap = ListHead::first.get(list);
  while (heap != 0) {
    if (HeapHeader::start.get(heap) <= address && address < HeapHeader::end.get(heap)) {
      const uint32_t inner = findHeapInList(heap + HeapHeader::children, address);
      return inner != 0 ? inner : heap;
    }
    heap = HeapHeader::linkNext.get(heap);
  }
  return 0;
}

// initHeapHeader(heap, magic, start, end, optionFlags): fills the common
// header and links the heap under the innermost heap that holds it.
void initHeapHeader(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  const uint32_t magic = ctx.r[4];
  const uint32_t start = ctx.r[5];
  const uint32_t end = ctx.r[6];
  const uint32_t optionFlags = ctx.r[7];
  constexpr uint32_t site = 0x800e6678;  // reached from the heaps' create
  HeapHeader::magic.set(heap, magic);
  HeapHeader::start.set(heap, start);
  HeapHeader::end.set(heap, end);
  HeapHeader::options.set(heap, optionFlags & 0xFF);
  guestCall(ctx, kListInit, site, heap + HeapHeader::children, HeapHeader::kLinkOffset);
  if (read32(kHeapTreeReady) == 0) {
    guestCall(ctx, kListInit, site, kRootHeapList, HeapHeader::kLinkOffset);
    guestCall(ctx, kInitMutex, site, kHeapTreeMutex);
    write32(kHeapTreeReady, 1);
  }
  guestCall(ctx, kInitMutex, site, heap + HeapHeader::mutex);
  guestCall(ctx, kLockMutex, site, kHeapTreeMutex);
  const uint32_t parent = findHeapInList(kRootHeapList, heap);
  guestCall(ctx, kListAppend, site, parent != 0 ? parent + HeapHeader::children : kRootHeapList, heap);
  guestCall(ctx, kUnlockMutex, site, kHeapTreeMutex);
  frame.leave(ctx);
}

// removeHeapHeader(heap): unlinks the heap from its parent (its children go
// with it) and clears its magic.
void removeHeapHeader(GuestCpuContext& ctx) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  constexpr uint32_t site = 0x800e6728;  // reached from the heaps' destroy
  guestCall(ctx, kLockMutex, site, kHeapTreeMutex);
  const uint32_t parent = findHeapInList(kRootHeapList, heap);
  guestCall(ctx, kListRemove, site, parent != 0 ? parent + HeapHeader::children : kRootHeapList, heap);
  guestCall(ctx, kUnlockMutex, site, kHeapTreeMutex);
  HeapHeader::magic.set(heap, 0);
  frame.leave(ctx);
}

// findContainingHeap(address) -> heap or 0. No lock.
void findContainingHeap(GuestCpuContext& ctx) {
  ctx.r[3] = findHeapInList(kRootHeapList, ctx.r[3]);
}

// allocatorAlloc(allocator, size): slot 0 of the allocator's table, same
// registers.
GUEST_FUNCTION(0x800e7264, allocatorAlloc) {
  const uint32_t functions = Allocator::functions.get(ctx.r[3]);
  callGuest(ctx, read32(functions + 0));
}

// allocatorFree(allocator, address): slot 1 of the allocator's table.
GUEST_FUNCTION(0x800e7274, allocatorFree) {
  const uint32_t functions = Allocator::functions.get(ctx.r[3]);
  callGuest(ctx, read32(functions + 4));
}

// initBlockHeapAllocator(allocator, heap, alignment).
GUEST_FUNCTION(0x800e7284, initBlockHeapAllocator) {
  const uint32_t allocator = ctx.r[3];
  Allocator::functions.set(allocator, kBlockAllocatorTable);
  Allocator::heap.set(allocator, ctx.r[4]);
  Allocator::alignment.set(allocator, ctx.r[5]);
  Allocator::reserved.set(allocator, 0);
}

// Slots of the block-heap table.
HOST_CALLBACK(0x817F0600, blockAllocatorAlloc) {
  const uint32_t allocator = ctx.r[3];
  ctx.r[3] = Allocator::heap.get(allocator);
  ctx.r[5] = Allocator::alignment.get(allocator);
  blockHeapAlloc(ctx);  // tail branch: r4 = size stays
}

HOST_CALLBACK(0x817F0604, blockAllocatorFree) {
  ctx.r[3] = Allocator::heap.get(ctx.r[3]);
  blockHeapFree(ctx);  // r4 = address stays
}

// Slots of the frame-heap table; a frame heap frees only by its own release
// operations.
HOST_CALLBACK(0x817F0608, frameAllocatorAlloc) {
  const uint32_t allocator = ctx.r[3];
  ctx.r[3] = Allocator::heap.get(allocator);
  ctx.r[5] = Allocator::alignment.get(allocator);
  frameHeapAlloc(ctx);
}

HOST_CALLBACK(0x817F060C, frameAllocatorFree) { static_cast<void>(ctx); }
