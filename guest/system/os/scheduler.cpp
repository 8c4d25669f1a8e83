// Thread queues and the scheduler: the run queues, the ready mask, the
// switch itself, sleeping on and waking a thread queue, the idle loop and
// the thread system's start.
//
// The ready thread of highest priority (lowest number) always runs; equal
// priorities take turns only when they yield or sleep. Every operation runs
// with interrupts disabled.
#include <bit>

#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"
// The scheduler holds the kernel's one save point (see armSavePoint).
#include "runtime/contexts.h"

namespace {

constexpr uint32_t kDefaultSwitchCallback = 0x800F3B28;
constexpr uint32_t kDefaultThreadStackBase = 0x8046BE30;
constexpr uint32_t kDefaultThreadStackEnd = 0x8045BE2C;
constexpr int32_t kDefaultThreadPriority = 16;
constexpr uint32_t kSaveReturn = 0x800f4288;  // after the one direct call of OSSaveContext

uint32_t runQueue(int32_t priority) { return kRunQueues + 8 * uint32_t(priority); }
uint32_t priorityBit(int32_t priority) { return 0x80000000u >> priority; }

// The best ready priority: leading zeros of the ready mask (32 when empty).
int32_t bestReadyPriority() {
  return std::countl_zero(memRead32(kReadyMask));
}

void callSwitchCallback(GuestCpuContext& ctx, uint32_t previous, uint32_t next, uint32_t site) {
  guestCall(ctx, memRead32(kThreadSwitchCallback), site, previous, next);
}

}  // namespace

void kernel::appendToQueue(uint32_t queue, uint32_t thread) {
  KernelThread::queue.set(thread, queue);
  const uint32_t last = ThreadQueue::tail.get(queue);
  if (last != 0)
    KernelThread::next.set(last, thread);
  else
    ThreadQueue::head.set(queue, thread);
  KernelThread::prev.set(thread, last);
  KernelThread::next.set(thread, 0);
  ThreadQueue::tail.set(queue, thread);
}

void kernel::insertByPriority(uint32_t queue, uint32_t thread) {
  const int32_t priority = KernelThread::priority.get(thread);
  uint32_t after = ThreadQueue::head.get(queue);
  while (after != 0 && KernelThread::priority.get(after) <= priority) after = KernelThread::next.get(after);
  if (after == 0) {
    appendToQueue(queue, thread);
    return;
  }
  KernelThread::queue.set(thread, queue);
  const uint32_t before = KernelThread::prev.get(after);
  KernelThread::next.set(thread, after);
  KernelThread::prev.set(thread, before);
  KernelThread::prev.set(after, thread);
  if (before != 0)
    KernelThread::next.set(before, thread);
  else
    ThreadQueue::head.set(queue, thread);
}

void kernel::unlinkFromQueue(uint32_t queue, uint32_t thread) {
  const uint32_t next = KernelThread::next.get(thread);
  const uint32_t prev = KernelThread::prev.get(thread);
  if (next != 0)
    KernelThread::prev.set(next, prev);
  else
    ThreadQueue::tail.set(queue, prev);
  if (prev != 0)
    KernelThread::next.set(prev, next);
  else
    ThreadQueue::head.set(queue, next);
}

uint32_t kernel::removeQueueHead(uint32_t queue) {
  const uint32_t thread = ThreadQueue::head.get(queue);
  const uint32_t next = KernelThread::next.get(thread);
  if (next != 0)
    KernelThread::prev.set(next, 0);
  else
    ThreadQueue::tail.set(queue, 0);
  ThreadQueue::head.set(queue, next);
  return thread;
}

void kernel::appendActiveThread(uint32_t thread) {
  const uint32_t last = memRead32(kActiveThreadTail);
  if (last != 0)
    KernelThread::activeNext.set(last, thread);
  else
    memWrite32(kActiveThreadHead, thread);
  KernelThread::activePrev.set(thread, last);
  KernelThread::activeNext.set(thread, 0);
  memWrite32(kActiveThreadTail, thread);
}

void kernel::unlinkActiveThread(uint32_t thread) {
  const uint32_t next = KernelThread::activeNext.get(thread);
  const uint32_t prev = KernelThread::activePrev.get(thread);
  if (next != 0)
    KernelThread::activePrev.set(next, prev);
  else
    memWrite32(kActiveThreadTail, prev);
  if (prev != 0)
    KernelThread::activeNext.set(prev, next);
  else
    memWrite32(kActiveThreadHead, next);
}

void kernel::enqueueReady(uint32_t thread) {
  const int32_t priority = KernelThread::priority.get(thread);
  appendToQueue(runQueue(priority), thread);
  memWrite32(kReadyMask, memRead32(kReadyMask) | priorityBit(priority));
  memWrite32(kReschedulePending, 1);
}

// (queue): head and tail 0.
GUEST_FUNCTION(0x800f3e20, initThreadQueue) {
  ThreadQueue::head.set(ctx.r[3], 0);
  ThreadQueue::tail.set(ctx.r[3], 0);
}

GUEST_FUNCTION(0x800f3e30, getCurrentThread) { ctx.r[3] = memRead32(kCurrentThread); }

// (thread) -> 1 when it ended or is inactive.
GUEST_FUNCTION(0x800f3e3c, isThreadTerminated) {
  const uint16_t state = KernelThread::state.get(ctx.r[3]);
  ctx.r[3] = state == KernelThread::kEnded || state == KernelThread::kInactive ? 1 : 0;
}

// () -> the previous reschedule-disable count; adds 1.
GUEST_FUNCTION(0x800f3e68, disableScheduler) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f3e78);
  const int32_t count = int32_t(memRead32(kRescheduleDisableCount));
  memWrite32(kRescheduleDisableCount, uint32_t(count + 1));
  guestCall(ctx, restoreInterrupts, 0x800f3e8c, enabled);
  ctx.r[3] = uint32_t(count);
  frame.leave(ctx);
}

// () -> the previous reschedule-disable count; subtracts 1 and does not
// reschedule by itself.
GUEST_FUNCTION(0x800f3ea4, enableScheduler) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f3eb4);
  const int32_t count = int32_t(memRead32(kRescheduleDisableCount));
  memWrite32(kRescheduleDisableCount, uint32_t(count - 1));
  guestCall(ctx, restoreInterrupts, 0x800f3ec8, enabled);
  ctx.r[3] = uint32_t(count);
  frame.leave(ctx);
}

// (thread): out of its run queue; the priority's ready bit goes when the
// queue is empty now.
GUEST_FUNCTION(0x800f3ee0, removeFromRunQueue) {
  const uint32_t thread = ctx.r[3];
  const uint32_t queue = KernelThread::queue.get(thread);
  kernel::unlinkFromQueue(queue, thread);
  if (ThreadQueue::head.get(queue) == 0)
    memWrite32(kReadyMask, memRead32(kReadyMask) & ~priorityBit(KernelThread::priority.get(thread)));
  KernelThread::queue.set(thread, 0);
}

// (yield) -> 0. Called with interrupts disabled. Switches to the best ready
// thread; the calling thread comes back here, at its save point, when it is
// dispatched again. Idles with interrupts enabled while nothing is ready.
GUEST_FUNCTION(0x800f4188, reschedule) {
  const uint32_t yield = ctx.r[3];
  if (int32_t(memRead32(kRescheduleDisableCount)) > 0 || memRead32(kCurrentContext) != memRead32(kCurrentThread)) {
    ctx.r[3] = 0;
    return;
  }
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t current = memRead32(kCurrentThread);
  if (current != 0) {
    if (KernelThread::state.get(current) == KernelThread::kRunning) {
      if (yield == 0 && KernelThread::priority.get(current) <= bestReadyPriority()) {
        frame.leave(ctx);
        ctx.r[3] = 0;
        return;
      }
      KernelThread::state.set(current, KernelThread::kReady);
      kernel::enqueueReady(current);
    }
    // A context that exception entry saved already holds its whole image;
    // the exception's own save point resumes it.
    if ((SavedContext::state.get(current) & SavedContext::kExceptionSaved) == 0) {
      ctx.r[3] = current;
      ctx.lr = kSaveReturn;
      ContextFiberRecord* record = makeSavePoint(ctx);
      if (armSavePoint(record) != 0) {
        // Dispatched again: the save call returned a second time.
        frame.leave(ctx);
        ctx.r[3] = 0;
        return;
      }
    }
  }

  if (memRead32(kReadyMask) == 0) {
    callSwitchCallback(ctx, memRead32(kCurrentThread), 0, 0x800f42b8);
    memWrite32(kCurrentThread, 0);
    guestCall(ctx, kHookedSetCurrentContext, 0x800f42cc, kIdleContext);
    do {
      guestCall(ctx, osEnableInterrupts, 0x800f42d4);
      while (memRead32(kReadyMask) == 0) pollPoint(ctx, 0x800f42d8);
      guestCall(ctx, disableInterrupts, 0x800f42e8);
    } while (memRead32(kReadyMask) == 0);
    guestCall(ctx, clearContext, 0x800f42f8, kIdleContext);
  }

  memWrite32(kReschedulePending, 0);
  const int32_t priority = bestReadyPriority();
  const uint32_t queue = runQueue(priority);
  const uint32_t next = kernel::removeQueueHead(queue);
  if (ThreadQueue::head.get(queue) == 0) memWrite32(kReadyMask, memRead32(kReadyMask) & ~priorityBit(priority));
  KernelThread::queue.set(next, 0);
  KernelThread::state.set(next, KernelThread::kRunning);
  callSwitchCallback(ctx, memRead32(kCurrentThread), next, 0x800f4378);
  memWrite32(kCurrentThread, next);
  guestCall(ctx, kHookedSetCurrentContext, 0x800f4388, next);
  guestCall(ctx, kHookedLoadContext, 0x800f4390, next);  // does not return
  frame.leave(ctx);
}

// () with interrupts disabled: reschedule(0) when a switch may be due.
GUEST_FUNCTION(0x800f43b0, rescheduleIfPending) {
  if (memRead32(kReschedulePending) == 0) return;
  ctx.r[3] = 0;
  reschedule(ctx);  // a tail call
}

// (): lets the other ready threads of the same priority run.
GUEST_FUNCTION(0x800f43c8, yieldThread) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f43d8);
  guestCall(ctx, reschedule, 0x800f43e0, 1);
  guestCall(ctx, restoreInterrupts, 0x800f43e8, enabled);
  frame.leave(ctx);
}

// (queue): the current thread waits on the queue, in priority order, until
// the queue is woken and the thread dispatched again.
GUEST_FUNCTION(0x800f4f38, sleepOnThreadQueue) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t queue = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f4f50);
  const uint32_t current = memRead32(kCurrentThread);
  KernelThread::state.set(current, KernelThread::kWaiting);
  kernel::insertByPriority(queue, current);
  memWrite32(kReschedulePending, 1);
  guestCall(ctx, reschedule, 0x800f5000, 0);
  guestCall(ctx, restoreInterrupts, 0x800f5008, enabled);
  frame.leave(ctx);
}

// (queue): every waiter becomes ready; one of higher priority than the
// caller runs at once.
GUEST_FUNCTION(0x800f5024, wakeThreadQueue) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t queue = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f503c);
  while (ThreadQueue::head.get(queue) != 0) {
    const uint32_t thread = kernel::removeQueueHead(queue);
    KernelThread::state.set(thread, KernelThread::kReady);
    // A suspended thread stays out of the run queues until it is resumed.
    if (KernelThread::suspendCount.get(thread) <= 0) kernel::enqueueReady(thread);
  }
  if (memRead32(kReschedulePending) != 0) guestCall(ctx, reschedule, 0x800f50f4, 0);
  guestCall(ctx, restoreInterrupts, 0x800f50fc, enabled);
  frame.leave(ctx);
}

// (): the thread that runs the program entry becomes the default thread,
// and the scheduler's state starts empty.
GUEST_FUNCTION(0x800f3b9c, initThreadSystem) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = kDefaultThread;
  KernelThread::state.set(thread, KernelThread::kRunning);
  KernelThread::attributes.set(thread, KernelThread::kDetached);
  KernelThread::priority.set(thread, kDefaultThreadPriority);
  KernelThread::basePriority.set(thread, kDefaultThreadPriority);
  KernelThread::suspendCount.set(thread, 0);
  KernelThread::exitValue.set(thread, 0xFFFFFFFF);
  KernelThread::awaitedMutex.set(thread, 0);
  ThreadQueue::head.set(thread + KernelThread::joinQueue, 0);
  ThreadQueue::tail.set(thread + KernelThread::joinQueue, 0);
  KernelThread::firstMutex.set(thread, 0);
  KernelThread::lastMutex.set(thread, 0);

  memWrite32(kFpuOwnerContext, thread);
  guestCall(ctx, clearContext, 0x800f3c18, thread);
  guestCall(ctx, kHookedSetCurrentContext, 0x800f3c20, thread);

  KernelThread::stackBase.set(thread, kDefaultThreadStackBase);
  KernelThread::stackEnd.set(thread, kDefaultThreadStackEnd);
  write32(kDefaultThreadStackEnd, KernelThread::kStackGuard);

  callSwitchCallback(ctx, memRead32(kCurrentThread), thread, 0x800f3c54);
  memWrite32(kCurrentThread, thread);

  // The default thread's free stack, below this frame.
  for (uint32_t word = kDefaultThreadStackEnd + 4; word < ctx.r[1]; word += 4) memWrite32(word, 0);

  memWrite32(kReadyMask, 0);
  memWrite32(kReschedulePending, 0);
  for (int32_t priority = 0; priority < 32; ++priority) {
    ThreadQueue::head.set(runQueue(priority), 0);
    ThreadQueue::tail.set(runQueue(priority), 0);
  }

  memWrite32(kActiveThreadHead, thread);
  memWrite32(kActiveThreadTail, thread);
  KernelThread::activeNext.set(thread, 0);
  KernelThread::activePrev.set(thread, 0);

  guestCall(ctx, clearContext, 0x800f3d34, kIdleContext);
  memWrite32(kRescheduleDisableCount, 0);
  frame.leave(ctx);
}

// The default thread-switch callback.
GUEST_ALIAS(0x800f3b28, emptyGuestFunction);

// (callback, 0 for the default) -> the previous one, 0 when it was the
// default.
GUEST_FUNCTION(0x800f3b2c, setThreadSwitchCallback) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t callback = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f3b48);
  const uint32_t previous = memRead32(kThreadSwitchCallback);
  memWrite32(kThreadSwitchCallback, callback != 0 ? callback : kDefaultSwitchCallback);
  guestCall(ctx, restoreInterrupts, 0x800f3b70, enabled);
  ctx.r[3] = previous == kDefaultSwitchCallback ? 0 : previous;
  frame.leave(ctx);
}
