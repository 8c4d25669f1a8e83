// The two concrete heap objects, BlockHeapObject and FrameHeapObject: built
// at the start of the range they manage (object, library heap header, data),
// either on a given range or on a block of a parent heap object.
#include "guest/system/mem/callees.h"
#include "guest/system/mem/mem_records.h"
#include "runtime/guest.h"

namespace {

struct Kind {
  GuestFunction libraryCreate;
  GuestFunction libraryDestroy;
  GuestFunction libraryTrim;
  uint32_t vtable;
  uint32_t slots[12];  // the class table's contents, by slot
};

constexpr Kind kBlock{blockHeapCreate,
                      blockHeapDestroy,
                      blockHeapTrimTail,
                      kBlockHeapObjectVtable,
                      {0, 0, 0x800a2dd4, 0, kBlockInitAllocatorCallback, kBlockAllocateCallback, kBlockFreeCallback,
                       0x800a2fc0, kBlockResizeBlockCallback, kBlockGetAllocatableSizeCallback,
                       kBlockTrimToFitCallback, kBlockGetHeapKindCallback}};
constexpr Kind kFrame{frameHeapCreate,
                      frameHeapDestroy,
                      frameHeapTrimTail,
                      kFrameHeapObjectVtable,
                      {0, 0, 0x800a30dc, 0, kFrameInitAllocatorCallback, kFrameAllocateCallback, kFrameFreeCallback,
                       0x800a2fc0, kFrameResizeBlockCallback, kFrameGetAllocatableSizeCallback,
                       kFrameTrimToFitCallback, kFrameGetHeapKindCallback}};

// Writes the class table of a heap object kind (it lives in the host data
// area, so nothing of the executable's data fills it).
void writeClassTable(const Kind& kind) {
  for (uint32_t i = 0; i < 12; ++i) write32(kind.vtable + 4 * i, kind.slots[i]);
}

void createAt(GuestCpuContext& ctx, const Kind& kind, uint32_t site) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t start = ctx.r[3];
  const uint32_t size = ctx.r[4];
  const uint32_t options = ctx.r[5];
  const uint32_t first = (start + 3) & ~3u;
  const uint32_t end = (start + size) & ~3u;
  uint32_t result = 0;
  if (end >= first && end - first >= 56) {
    const uint32_t lib = guestCall(ctx, kind.libraryCreate, site, first + HeapObject::kSize,
                                   end - first - HeapObject::kSize, options);
    if (lib != 0) {
      const uint32_t parent = guestCall(ctx, findHeapObject, site, first);
      guestCall(ctx, constructHeapObject, site, first, lib);
      writeClassTable(kind);
      HeapObject::vtable.set(first, kind.vtable);
      HeapObject::memoryBlock.set(first, start);
      HeapObject::parentHeap.set(first, parent);
      result = first;
    }
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

void createIn(GuestCpuContext& ctx, GuestFunction createAtFunction, uint32_t site) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t size = ctx.r[3];
  uint32_t parent = ctx.r[4];
  const uint32_t options = ctx.r[5];
  if (parent == 0) parent = read32(kCurrentHeap);
  if (size == 0xFFFFFFFF) {
    size = guestCall(ctx, virtualTarget(parent, 0, HeapObject::kGetAllocatableSize), site, parent, 4);
  }
  uint32_t result = 0;
  const uint32_t memory = guestCall(ctx, virtualTarget(parent, 0, HeapObject::kAllocate), site, parent, size, 4);
  if (memory != 0) {
    result = guestCall(ctx, createAtFunction, site, memory, size, options);
    if (result == 0) {
      guestCall(ctx, virtualTarget(parent, 0, HeapObject::kFree), site, parent, memory);
    } else {
      HeapObject::parentHeap.set(result, parent);
    }
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

void destruct(GuestCpuContext& ctx, const Kind& kind, uint32_t site) {
  const uint32_t self = ctx.r[3];
  const auto flag = int32_t(ctx.r[4]);
  if (self == 0) return;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  writeClassTable(kind);
  HeapObject::vtable.set(self, kind.vtable);
  guestCall(ctx, destroyDisposers, site, self);
  guestCall(ctx, kind.libraryDestroy, site, HeapObject::heap.get(self));
  guestCall(ctx, destroyHeapObject, site, self, 0);
  if (flag > 0) guestCall(ctx, heapFree, site, self);
  ctx.r[3] = self;
  frame.leave(ctx);
}

void trimToFit(GuestCpuContext& ctx, const Kind& kind, uint32_t site) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const uint32_t extent = guestCall(ctx, kind.libraryTrim, site, HeapObject::heap.get(self));
  const uint32_t total = extent + HeapObject::kSize;
  uint32_t result = 0;
  const uint32_t parent = HeapObject::parentHeap.get(self);
  if (total > HeapObject::kSize && parent != 0) {
    guestCall(ctx, virtualTarget(parent, 0, HeapObject::kResizeBlock), site, parent,
              HeapObject::memoryBlock.get(self), total);
    result = total;
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// Calls the object's library heap routine `routine` with (heap, r4, r5).
void forward(GuestCpuContext& ctx, GuestFunction routine) {
  ctx.r[3] = HeapObject::heap.get(ctx.r[3]);
  routine(ctx);
}

}  // namespace

// createBlockHeapAt(start, size, options) -> BlockHeapObject or 0.
GUEST_FUNCTION(0x800a2e48, createBlockHeapAt) { createAt(ctx, kBlock, 0x800a2e48); }

// createFrameHeapAt(start, size, options) -> FrameHeapObject or 0.
void createFrameHeapAt(GuestCpuContext& ctx) { createAt(ctx, kFrame, 0x800a31fc); }

// createBlockHeap(size, parent, options) -> BlockHeapObject or 0; parent 0
// is the current heap, size 0xFFFFFFFF all that the parent can give.
GUEST_FUNCTION(0x800a2ef4, createBlockHeap) { createIn(ctx, createBlockHeapAt, 0x800a2ef4); }

// createFrameHeap(size, parent, options) -> FrameHeapObject or 0.
GUEST_FUNCTION(0x800a31fc, createFrameHeap) { createIn(ctx, createFrameHeapAt, 0x800a31fc); }

// destroy(this): destructor with -1, then the range back to the parent.
GUEST_FUNCTION(0x800a2fc0, heapObjectDestroy) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const uint32_t parent = guestCall(ctx, parentHeapOf, 0x800a2fc0, self);
  guestCall(ctx, virtualTarget(self, 0, HeapObject::kDestructor), 0x800a2fc0, self, -1);
  if (parent != 0) guestCall(ctx, virtualTarget(parent, 0, HeapObject::kFree), 0x800a2fc0, parent, self);
  frame.leave(ctx);
}

GUEST_FUNCTION(0x800a2dd4, blockHeapObjectDestroy) { destruct(ctx, kBlock, 0x800a2dd4); }
GUEST_FUNCTION(0x800a30dc, frameHeapObjectDestroy) { destruct(ctx, kFrame, 0x800a30dc); }

// initAllocator(this, allocator, alignment).
HOST_CALLBACK(0x817F0618, blockHeapObjectInitAllocator) {
  const uint32_t heap = HeapObject::heap.get(ctx.r[3]);
  ctx.r[3] = ctx.r[4];
  ctx.r[4] = heap;
  initBlockHeapAllocator(ctx);
}

HOST_CALLBACK(0x817F061C, frameHeapObjectInitAllocator) {
  const uint32_t allocator = ctx.r[4];
  write32(kFrameAllocatorTable + 0, kFrameAllocatorAllocCallback);
  write32(kFrameAllocatorTable + 4, kFrameAllocatorFreeCallback);
  Allocator::functions.set(allocator, kFrameAllocatorTable);
  Allocator::heap.set(allocator, HeapObject::heap.get(ctx.r[3]));
  Allocator::alignment.set(allocator, ctx.r[5]);
  Allocator::reserved.set(allocator, 0);
}

// allocate(this, size, alignment) -> address or 0.
HOST_CALLBACK(0x817F0620, blockHeapObjectAllocate) { forward(ctx, blockHeapAlloc); }
HOST_CALLBACK(0x817F0624, frameHeapObjectAllocate) { forward(ctx, frameHeapAlloc); }
// free(this, address); a frame heap gives nothing back one block at a time.
HOST_CALLBACK(0x817F0628, blockHeapObjectFree) { forward(ctx, blockHeapFree); }
HOST_CALLBACK(0x817F062C, frameHeapObjectFree) { static_cast<void>(ctx); }
// resizeBlock(this, address, newSize) -> new size or 0.
HOST_CALLBACK(0x817F0630, blockHeapObjectResizeBlock) { forward(ctx, blockHeapResize); }
HOST_CALLBACK(0x817F0634, frameHeapObjectResizeBlock) { forward(ctx, frameHeapResizeLast); }
// getAllocatableSize(this, alignment) -> bytes.
HOST_CALLBACK(0x817F0638, blockHeapObjectGetAllocatableSize) { forward(ctx, blockHeapAllocatableSize); }
HOST_CALLBACK(0x817F063C, frameHeapObjectGetAllocatableSize) { forward(ctx, frameHeapAllocatableSize); }
// trimToFit(this) -> the bytes the object keeps, or 0.
HOST_CALLBACK(0x817F0640, blockHeapObjectTrimToFit) { trimToFit(ctx, kBlock, 0x800a2fc0); }
HOST_CALLBACK(0x817F0644, frameHeapObjectTrimToFit) { trimToFit(ctx, kFrame, 0x800a2fc0); }
// getHeapKind(this): 1 block heap, 2 frame heap.
HOST_CALLBACK(0x817F0648, blockHeapObjectGetHeapKind) { ctx.r[3] = 1; }
HOST_CALLBACK(0x817F064C, frameHeapObjectGetHeapKind) { ctx.r[3] = 2; }
