// Heap objects and the allocation front-end: the list of live heap objects,
// the current heap, new and delete, the owner lookup and HeapAllocator.
#include "guest/system/mem/callees.h"
#include "guest/system/mem/mem_records.h"
#include "runtime/guest.h"

namespace {

constexpr const char* kFile = "heap_object.cpp";
// The divisor of the out-of-memory warning (sizes in KB).
constexpr float kSizeDivisor = 1024.0f;

uint32_t findHeapObjectOf(GuestCpuContext& ctx, uint32_t address, uint32_t site) {
  const uint32_t lib = findHeapInList(kRootHeapList, address);
  if (lib == 0) return 0;
  guestCall(ctx, kLockMutex, site, kHeapListMutex);
  uint32_t found = 0;
  if (read32(kHeapSystemReady) != 0) {
    for (uint32_t h = ListHead::first.get(kHeapList); h != 0; h = read32(h + HeapObject::heapListLink + 4)) {
      if (HeapObject::heap.get(h) == lib) {
        found = h;
        break;
      }
    }
  }
  guestCall(ctx, kUnlockMutex, site, kHeapListMutex);
  return found;
}

void freeThroughOwner(GuestCpuContext& ctx, uint32_t address, uint32_t site) {
  const uint32_t owner = findHeapObjectOf(ctx, address, site);
  if (owner != 0) guestCall(ctx, virtualTarget(owner, 0, HeapObject::kFree), site, owner, address);
}

}  // namespace

// initHeapSystem(): the heap-object list, its mutex, ready.
GUEST_FUNCTION(0x800a33e0, initHeapSystem) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, kListInit, 0x800a33e0, kHeapList, HeapObject::heapListLink);
  guestCall(ctx, kInitMutex, 0x800a33e0, kHeapListMutex);
  write32(kHeapSystemReady, 1);
  frame.leave(ctx);
}

// HeapObject constructor (this, heap) -> this.
GUEST_FUNCTION(0x800a3420, constructHeapObject) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const uint32_t heap = ctx.r[4];
  constexpr uint32_t site = 0x800a2e48;
  guestCall(ctx, kHeapDisposerInit, site, self);
  HeapObject::vtable.set(self, kHeapObjectVtable);
  HeapObject::heap.set(self, heap);
  HeapObject::memoryBlock.set(self, 0);
  HeapObject::parentHeap.set(self, 0);
  HeapObject::flags.set(self, 0);
  guestCall(ctx, kListInit, site, self + HeapObject::disposers, 8);
  if (read32(kHeapSystemReady) == 0) mem_detail::failAssertion(ctx, site, kFile, 63, "heap system not ready");
  guestCall(ctx, kLockMutex, site, kHeapListMutex);
  guestCall(ctx, kListAppend, site, kHeapList, self);
  guestCall(ctx, kUnlockMutex, site, kHeapListMutex);
  ctx.r[3] = self;
  frame.leave(ctx);
}

// HeapObject destructor (this, flag) -> this.
GUEST_FUNCTION(0x800a34d0, destroyHeapObject) {
  const uint32_t self = ctx.r[3];
  const auto flag = int32_t(ctx.r[4]);
  if (self == 0) return;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  constexpr uint32_t site = 0x800a2fc0;
  HeapObject::vtable.set(self, kHeapObjectVtable);
  guestCall(ctx, kLockMutex, site, kHeapListMutex);
  guestCall(ctx, kListRemove, site, kHeapList, self);
  guestCall(ctx, kUnlockMutex, site, kHeapListMutex);
  guestCall(ctx, kHeapDisposerDestroy, site, self, 0);
  if (flag > 0) freeThroughOwner(ctx, self, site);
  ctx.r[3] = self;
  frame.leave(ctx);
}

// destroyDisposers(heapObject): destroys every object registered in the
// heap, first registered first, each with flag -1.
GUEST_FUNCTION(0x800a392c, destroyDisposers) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const uint32_t list = self + HeapObject::disposers;
  for (;;) {
    const uint32_t object = guestCall(ctx, kListNext, 0x800a392c, list, 0);
    if (object == 0) break;
    guestCall(ctx, virtualTarget(object, 0, 8), 0x800a392c, object, -1);
    pollPoint(ctx, 0x800a392c);
  }
  frame.leave(ctx);
}

// findHeapObject(address) -> the heap object of the innermost heap that
// holds the address, or 0.
GUEST_FUNCTION(0x800a37ac, findHeapObject) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = findHeapObjectOf(ctx, ctx.r[3], 0x800a37ac);
  frame.leave(ctx);
}

// parentHeapOf(heapObject) -> parentHeap; a heap object without a heap is a
// fatal assertion.
void parentHeapOf(GuestCpuContext& ctx) {
  const uint32_t self = ctx.r[3];
  if (HeapObject::heap.get(self) == 0) {
    GuestFrame frame = GuestFrame::enter(ctx, 0);
    mem_detail::failAssertion(ctx, 0x800a2fc0, kFile, 173, "heap object has no heap");
    frame.leave(ctx);
  }
  ctx.r[3] = HeapObject::parentHeap.get(self);
}

// heapAlloc(size, alignment, heapObject) -> address or 0.
GUEST_FUNCTION(0x800a35ec, heapAlloc) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t size = ctx.r[3];
  const uint32_t alignment = ctx.r[4];
  uint32_t heap = ctx.r[5];
  constexpr uint32_t site = 0x800a35ec;
  if (heap != 0) {
    ctx.r[3] = guestCall(ctx, virtualTarget(heap, 0, HeapObject::kAllocate), site, heap, size, alignment);
    frame.leave(ctx);
    return;
  }
  heap = read32(kCurrentHeap);
  if (heap == 0) {
    mem_detail::failAssertion(ctx, site, kFile, 129, "no current heap (size %u, %u)", size, 0);
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  const uint32_t block = guestCall(ctx, virtualTarget(heap, 0, HeapObject::kAllocate), site, heap, size, alignment);
  if (block == 0) {
    const auto extent = int32_t(HeapHeader::end.get(HeapObject::heap.get(heap)) - heap);
    const float extentK = float(double(extent)) / kSizeDivisor;
    const float sizeK = float(double(size)) / kSizeDivisor;
    GuestFrame texts = GuestFrame::enter(ctx, 128);
    const char* file = kFile;
    const char* format = "heap %08x: cannot allocate %u bytes (%.1f KB heap, %.1f KB asked)";
    for (uint32_t i = 0; i == 0 || file[i - 1] != 0; ++i) memWrite8(texts.local(i), uint8_t(file[i]));
    for (uint32_t i = 0; i == 0 || format[i - 1] != 0; ++i) memWrite8(texts.local(32 + i), uint8_t(format[i]));
    guestCall(ctx, warnf, site, 1, texts.local(0), texts.local(32), heap, size, double(extentK), double(sizeK));
    texts.leave(ctx);
  }
  ctx.r[3] = block;
  frame.leave(ctx);
}

// heapNew(size): the current heap, alignment 4; two entry points.
GUEST_FUNCTION(0x800a39f8, heapNew) {
  ctx.r[5] = 0;
  ctx.r[4] = 4;
  heapAlloc(ctx);
}
GUEST_ALIAS(0x800a3a14, heapNew);

// heapNewIn(size, heapObject, alignment); two entry points.
GUEST_FUNCTION(0x800a3a04, heapNewIn) {
  const uint32_t heap = ctx.r[4];
  ctx.r[4] = ctx.r[5];
  ctx.r[5] = heap;
  heapAlloc(ctx);
}
GUEST_ALIAS(0x800a3a28, heapNewIn);

// heapNewAligned(size, alignment): the current heap.
GUEST_FUNCTION(0x800a3a20, heapNewAligned) {
  ctx.r[5] = 0;
  heapAlloc(ctx);
}

// heapFree(address): delete; an address no heap object owns is ignored.
GUEST_FUNCTION(0x800a3a38, heapFree) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  freeThroughOwner(ctx, ctx.r[3], 0x800a3a38);
  frame.leave(ctx);
}

// heapFreeArray(address): delete[], the same.
GUEST_ALIAS(0x800a3b04, heapFree);

// heapFreeFrom(address, heapObject): to the named heap object, or to the
// owner when it is 0.
GUEST_FUNCTION(0x800a3854, heapFreeFrom) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t address = ctx.r[3];
  const uint32_t heap = ctx.r[4];
  if (heap != 0) {
    guestCall(ctx, virtualTarget(heap, 0, HeapObject::kFree), 0x800a3854, heap, address);
  } else {
    freeThroughOwner(ctx, address, 0x800a3854);
  }
  frame.leave(ctx);
}

// setCurrentHeap(heapObject) -> the previous current heap.
GUEST_FUNCTION(0x800a3980, setCurrentHeap) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t heap = ctx.r[3];
  constexpr uint32_t site = 0x800a3980;
  if (heap == 0) mem_detail::failAssertion(ctx, site, kFile, 328, "current heap must not be 0");
  guestCall(ctx, kLockMutex, site, kHeapListMutex);
  const uint32_t old = read32(kCurrentHeap);
  write32(kCurrentHeap, heap);
  guestCall(ctx, kUnlockMutex, site, kHeapListMutex);
  ctx.r[3] = old;
  frame.leave(ctx);
}

// initHeapAllocator(this, heapObject, alignment) -> this.
GUEST_FUNCTION(0x800a3bd0, initHeapAllocator) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const uint32_t heap = ctx.r[4];
  const uint32_t alignment = ctx.r[5];
  HeapAllocator::vtable.set(self, kHeapAllocatorVtable);
  guestCall(ctx, virtualTarget(heap, 0, HeapObject::kInitAllocator), 0x800a3bd0, heap, self, alignment);
  ctx.r[3] = self;
  frame.leave(ctx);
}

// destroyHeapAllocator(this, flag) -> this.
GUEST_FUNCTION(0x800a3c20, destroyHeapAllocator) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const auto flag = int32_t(ctx.r[4]);
  if (self != 0 && flag > 0) guestCall(ctx, heapFree, 0x800a3c20, self);
  ctx.r[3] = self;
  frame.leave(ctx);
}

// heapAllocatorAlloc(this, size) and heapAllocatorFree(this, address): the
// Allocator at the object's start.
HOST_CALLBACK(0x817F0610, heapAllocatorAlloc) { allocatorAlloc(ctx); }
HOST_CALLBACK(0x817F0614, heapAllocatorFree) { allocatorFree(ctx); }
