// Thread objects: a kernel thread with a message queue, made with its own
// stack and record from a heap object or adopted from a running thread; all
// of them in one list that the kernel's thread-switch hook walks.
#include "guest/system/mem/callees.h"
#include "guest/system/mem/mem_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kKernelThreadSize = 792;

// The fatal assertions of this module: its file name is the executable's.
void failThreadAssertion(GuestCpuContext& ctx, uint32_t site, uint32_t line) {
  GuestFrame frame = GuestFrame::enter(ctx, 32);
  const char* format = "thread object: out of memory";
  for (uint32_t i = 0; i == 0 || format[i - 1] != 0; ++i) memWrite8(frame.local(i), uint8_t(format[i]));
  guestCall(ctx, panicf, site, kThreadModuleFile, line, frame.local(0));
  frame.leave(ctx);
}

void initQueue(GuestCpuContext& ctx, uint32_t self, uint32_t capacity, uint32_t heap, uint32_t site) {
  ThreadObject::capacity.set(self, capacity);
  const uint32_t messages = guestCall(ctx, heapAlloc, site, capacity * 4, 4, heap);
  ThreadObject::messages.set(self, messages);
  if (messages == 0) failThreadAssertion(ctx, site, 262);
  guestCall(ctx, kInitMessageQueue, site, self + ThreadObject::queue, messages, capacity);
  guestCall(ctx, kListAppend, site, kThreadObjectList, self);
}

uint32_t objectOfThread(uint32_t thread) {
  if (thread == 0) return 0;
  for (uint32_t o = ListHead::first.get(kThreadObjectList); o != 0; o = read32(o + ThreadObject::threadLink + 4)) {
    if (ThreadObject::thread.get(o) == thread) return o;  // no poll point: this runs inside the scheduler
  }
  return 0;
}

}  // namespace

// initThreadObject(this, stackSize, capacity, priority, heapObject) -> this.
GUEST_FUNCTION(0x800a3c68, initThreadObject) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const uint32_t stackSize = ctx.r[4] & ~31u;
  const uint32_t capacity = ctx.r[5];
  const uint32_t priority = ctx.r[6];
  uint32_t heap = ctx.r[7];
  constexpr uint32_t site = 0x800a3c68;
  ThreadObject::vtable.set(self, kThreadObjectVtable);
  if (heap == 0) heap = read32(kCurrentHeap);
  ThreadObject::heap.set(self, heap);
  ThreadObject::stackSize.set(self, stackSize);
  const uint32_t stack = guestCall(ctx, heapAlloc, site, stackSize, 32, heap);
  ThreadObject::stack.set(self, stack);
  if (stack == 0) failThreadAssertion(ctx, site, 70);
  const uint32_t thread = guestCall(ctx, heapAlloc, site, kKernelThreadSize, 32, heap);
  ThreadObject::thread.set(self, thread);
  if (thread == 0) failThreadAssertion(ctx, site, 80);
  guestCall(ctx, kCreateThread, site, thread, 0x800a4070, self, stack + stackSize, stackSize, priority, 1);
  initQueue(ctx, self, capacity, heap, site);
  ctx.r[3] = self;
  frame.leave(ctx);
}

// adoptThreadObject(this, kernelThread, capacity) -> this: a thread that
// already runs gets a message queue.
GUEST_FUNCTION(0x800a3db8, adoptThreadObject) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t self = ctx.r[3];
  const uint32_t thread = ctx.r[4];
  const uint32_t capacity = ctx.r[5];
  ThreadObject::heap.set(self, 0);
  ThreadObject::vtable.set(self, kThreadObjectVtable);
  ThreadObject::thread.set(self, thread);
  const uint32_t stackEnd = read32(thread + kThreadStackEnd);
  ThreadObject::stack.set(self, stackEnd);
  ThreadObject::stackSize.set(self, read32(thread + kThreadStackBase) - stackEnd);
  initQueue(ctx, self, capacity, read32(kCurrentHeap), 0x800a3db8);
  ctx.r[3] = self;
  frame.leave(ctx);
}

// destroyThreadObject(this, flag) -> this: stops a thread of its own that
// still runs, frees what it allocated.
GUEST_FUNCTION(0x800a3e70, destroyThreadObject) {
  const uint32_t self = ctx.r[3];
  const auto flag = int32_t(ctx.r[4]);
  if (self == 0) return;
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  constexpr uint32_t site = 0x800a3e70;
  ThreadObject::vtable.set(self, kThreadObjectVtable);
  guestCall(ctx, kListRemove, site, kThreadObjectList, self);
  const uint32_t heap = ThreadObject::heap.get(self);
  if (heap != 0) {
    const uint32_t thread = ThreadObject::thread.get(self);
    if (guestCall(ctx, kIsThreadTerminated, site, thread) == 0) {
      guestCall(ctx, kDetachThread, site, thread);
      guestCall(ctx, kCancelThread, site, thread);
    }
    guestCall(ctx, heapFreeFrom, site, ThreadObject::stack.get(self), heap);
    guestCall(ctx, heapFreeFrom, site, ThreadObject::thread.get(self), heap);
  }
  guestCall(ctx, heapFreeFrom, site, ThreadObject::messages.get(self), 0);
  if (flag > 0) guestCall(ctx, heapFree, site, self);
  ctx.r[3] = self;
  frame.leave(ctx);
}

// initThreadObjects(): the empty list, and the switch hook installed.
GUEST_FUNCTION(0x800a3f2c, initThreadObjects) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  guestCall(ctx, kListInit, 0x800a3f2c, kThreadObjectList, ThreadObject::threadLink);
  guestCall(ctx, kSetThreadSwitchHook, 0x800a3f2c, 0x800a3f64);
  frame.leave(ctx);
}

// threadSwitchHook(from, to): switchedOut of the outgoing thread's object,
// then switchedIn of the incoming one's.
GUEST_FUNCTION(0x800a3f64, threadSwitchHook) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t outgoing = objectOfThread(ctx.r[3]);
  const uint32_t incoming = objectOfThread(ctx.r[4]);
  if (outgoing != 0) guestCall(ctx, virtualTarget(outgoing, 0, ThreadObject::kSwitchedOut), 0x800a3f64, outgoing);
  if (incoming != 0) guestCall(ctx, virtualTarget(incoming, 0, ThreadObject::kSwitchedIn), 0x800a3f64, incoming);
  frame.leave(ctx);
}

// threadObjectEntry(this) -> this.run(): the entry of every thread made by
// initThreadObject (a tail jump to the object's slot +12).
GUEST_FUNCTION(0x800a4070, threadObjectEntry) {
  const uint32_t self = ctx.r[3];
  jumpGuest(ctx, virtualTarget(self, 0, ThreadObject::kRun));
}

// The base class's run: the thread exits at once with 0.
HOST_CALLBACK(0x817F0650, threadObjectRun) { ctx.r[3] = 0; }
