// Recursive mutexes that lend the priority of their waiters to their owner.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

// Appends the mutex to the end of the thread's owned-mutex list.
void appendOwnedMutex(uint32_t thread, uint32_t mutex) {
  const uint32_t last = KernelThread::lastMutex.get(thread);
  KernelMutex::next.set(mutex, 0);
  KernelMutex::prev.set(mutex, last);
  if (last != 0)
    KernelMutex::next.set(last, mutex);
  else
    KernelThread::firstMutex.set(thread, mutex);
  KernelThread::lastMutex.set(thread, mutex);
}

// Steps 1 and 2 of a lock: true when the current thread now owns the mutex.
bool takeIfFreeOrOwn(uint32_t mutex, uint32_t current) {
  const uint32_t owner = KernelMutex::owner.get(mutex);
  if (owner == 0) {
    KernelMutex::owner.set(mutex, current);
    KernelMutex::count.set(mutex, KernelMutex::count.get(mutex) + 1);
    appendOwnedMutex(current, mutex);
    return true;
  }
  if (owner == current) {
    KernelMutex::count.set(mutex, KernelMutex::count.get(mutex) + 1);
    return true;
  }
  return false;
}

}  // namespace

void kernel::recomputePriorityChain(GuestCpuContext& ctx, uint32_t thread, uint32_t returnAddress) {
  while (thread != 0 && KernelThread::suspendCount.get(thread) <= 0) {
    const int32_t inherited = int32_t(guestCall(ctx, computeInheritedPriority, returnAddress, thread));
    if (inherited == KernelThread::priority.get(thread)) break;
    thread = guestCall(ctx, setEffectivePriority, returnAddress, thread, inherited);
  }
}

// (mutex): empty wait queue, no owner, count 0.
GUEST_FUNCTION(0x800f281c, initMutex) {
  const uint32_t mutex = ctx.r[3];
  ThreadQueue::head.set(mutex + KernelMutex::waitQueue, 0);
  ThreadQueue::tail.set(mutex + KernelMutex::waitQueue, 0);
  KernelMutex::owner.set(mutex, 0);
  KernelMutex::count.set(mutex, 0);
}

// (mutex): returns when the current thread owns it; a waiter lends its
// priority to the owner while it sleeps.
GUEST_FUNCTION(0x800f2854, lockMutex) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t mutex = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f286c);
  const uint32_t current = memRead32(kCurrentThread);
  while (!takeIfFreeOrOwn(mutex, current)) {
    KernelThread::awaitedMutex.set(current, mutex);
    guestCall(ctx, promotePriorityChain, 0x800f28f0, KernelMutex::owner.get(mutex),
              KernelThread::priority.get(current));
    guestCall(ctx, sleepOnThreadQueue, 0x800f28f8, mutex + KernelMutex::waitQueue);
    KernelThread::awaitedMutex.set(current, 0);
    pollPoint(ctx, 0x800f2878);
  }
  guestCall(ctx, restoreInterrupts, 0x800f2914, enabled);
  frame.leave(ctx);
}

// (mutex): the owner's last unlock frees it, drops the priority it borrowed
// and wakes every waiter. Unlocks by other threads change nothing.
GUEST_FUNCTION(0x800f2930, unlockMutex) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t mutex = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f2948);
  const uint32_t current = memRead32(kCurrentThread);
  if (KernelMutex::owner.get(mutex) == current) {
    const int32_t count = KernelMutex::count.get(mutex) - 1;
    KernelMutex::count.set(mutex, count);
    if (count == 0) {
      const uint32_t next = KernelMutex::next.get(mutex);
      const uint32_t prev = KernelMutex::prev.get(mutex);
      if (next != 0)
        KernelMutex::prev.set(next, prev);
      else
        KernelThread::lastMutex.set(current, prev);
      if (prev != 0)
        KernelMutex::next.set(prev, next);
      else
        KernelThread::firstMutex.set(current, next);
      KernelMutex::owner.set(mutex, 0);
      if (KernelThread::priority.get(current) < KernelThread::basePriority.get(current))
        KernelThread::priority.set(current, int32_t(guestCall(ctx, computeInheritedPriority, 0x800f29c4, current)));
      guestCall(ctx, wakeThreadQueue, 0x800f29d0, mutex + KernelMutex::waitQueue);
    }
  }
  guestCall(ctx, restoreInterrupts, 0x800f29dc, enabled);
  frame.leave(ctx);
}

// (thread), interrupts disabled: every mutex the thread owns is freed with
// its count reset, and its waiters are woken.
GUEST_FUNCTION(0x800f29f8, releaseOwnedMutexes) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  for (uint32_t mutex = KernelThread::firstMutex.get(thread); mutex != 0;
       mutex = KernelThread::firstMutex.get(thread)) {
    const uint32_t next = KernelMutex::next.get(mutex);
    if (next != 0)
      KernelMutex::prev.set(next, 0);
    else
      KernelThread::lastMutex.set(thread, 0);
    KernelThread::firstMutex.set(thread, next);
    KernelMutex::count.set(mutex, 0);
    KernelMutex::owner.set(mutex, 0);
    guestCall(ctx, wakeThreadQueue, 0x800f2a44, mutex + KernelMutex::waitQueue);
  }
  frame.leave(ctx);
}

// (mutex) -> 1 when the current thread now owns it, 0 when another does.
GUEST_FUNCTION(0x800f2a64, tryLockMutex) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t mutex = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f2a7c);
  const bool taken = takeIfFreeOrOwn(mutex, memRead32(kCurrentThread));
  guestCall(ctx, restoreInterrupts, 0x800f2b00, enabled);
  ctx.r[3] = taken ? 1 : 0;
  frame.leave(ctx);
}

// (thread) -> the base priority raised to the first waiter of each mutex
// the thread owns.
GUEST_FUNCTION(0x800f3f48, computeInheritedPriority) {
  const uint32_t thread = ctx.r[3];
  int32_t priority = KernelThread::basePriority.get(thread);
  for (uint32_t mutex = KernelThread::firstMutex.get(thread); mutex != 0; mutex = KernelMutex::next.get(mutex)) {
    const uint32_t waiter = ThreadQueue::head.get(mutex + KernelMutex::waitQueue);
    if (waiter != 0 && KernelThread::priority.get(waiter) < priority) priority = KernelThread::priority.get(waiter);
  }
  ctx.r[3] = uint32_t(priority);
}

// (thread, priority) -> the owner of the mutex the thread sleeps on, or 0.
// Interrupts disabled; the thread is not suspended.
GUEST_FUNCTION(0x800f3f84, setEffectivePriority) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  const int32_t priority = int32_t(ctx.r[4]);
  uint32_t result = 0;
  switch (KernelThread::state.get(thread)) {
    case KernelThread::kReady:
      guestCall(ctx, removeFromRunQueue, 0x800f3fc0, thread);
      KernelThread::priority.set(thread, priority);
      kernel::enqueueReady(thread);
      break;
    case KernelThread::kRunning:
      memWrite32(kReschedulePending, 1);
      KernelThread::priority.set(thread, priority);
      break;
    case KernelThread::kWaiting: {
      const uint32_t queue = KernelThread::queue.get(thread);
      kernel::unlinkFromQueue(queue, thread);
      KernelThread::priority.set(thread, priority);
      kernel::insertByPriority(queue, thread);
      const uint32_t mutex = KernelThread::awaitedMutex.get(thread);
      result = mutex != 0 ? KernelMutex::owner.get(mutex) : 0;
      break;
    }
    default:
      break;
  }
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (thread, priority), interrupts disabled: the priority flows to the owner,
// to the owner of the mutex that owner waits for, and so on.
GUEST_FUNCTION(0x800f4138, promotePriorityChain) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  uint32_t thread = ctx.r[3];
  const int32_t priority = int32_t(ctx.r[4]);
  while (thread != 0 && KernelThread::suspendCount.get(thread) <= 0 &&
         KernelThread::priority.get(thread) > priority) {
    thread = guestCall(ctx, setEffectivePriority, 0x800f4168, thread, priority);
  }
  frame.leave(ctx);
}
