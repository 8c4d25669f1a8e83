// Thread creation, exit, cancellation, join and detach; suspension,
// resumption, priorities and timed sleep.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kExitThread = 0x800f4670;
constexpr uint32_t kSleepAlarmHandler = 0x800f5204;
constexpr uint32_t kFloatingPointErrorHandler = 0x803C3010;  // entry 16 of the error-handler table
constexpr uint32_t kFpscrEnableBits = 0x80455230;
constexpr uint32_t kPreciseFloatingPointMsr = 0x900;  // FE0 and FE1

bool isDetached(uint32_t thread) { return (KernelThread::attributes.get(thread) & KernelThread::kDetached) != 0; }
uint32_t joinQueueOf(uint32_t thread) { return thread + KernelThread::joinQueue; }

// The waiter no longer lends its priority where it waited: recompute the
// chain from the owner of the mutex it waits for.
void recomputeFromAwaitedOwner(GuestCpuContext& ctx, uint32_t thread, uint32_t site) {
  const uint32_t mutex = KernelThread::awaitedMutex.get(thread);
  if (mutex != 0) kernel::recomputePriorityChain(ctx, KernelMutex::owner.get(mutex), site);
}

// Ends a thread: released at once when detached, otherwise kept with its
// exit value for a joiner. Its mutexes are freed and its joiners woken.
void endThread(GuestCpuContext& ctx, uint32_t thread, uint32_t site) {
  if (isDetached(thread)) {
    kernel::unlinkActiveThread(thread);
    KernelThread::state.set(thread, KernelThread::kInactive);
  } else {
    KernelThread::state.set(thread, KernelThread::kEnded);
  }
  guestCall(ctx, releaseOwnedMutexes, site, thread);
  guestCall(ctx, wakeThreadQueue, site, joinQueueOf(thread));
}

}  // namespace

// (thread, entry, argument, stack base, stack size, priority, attributes)
// -> 1, or 0 for a priority outside 0..31. The thread starts suspended.
GUEST_FUNCTION(0x800f4404, createThread) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  const uint32_t entry = ctx.r[4];
  const uint32_t argument = ctx.r[5];
  const uint32_t stackBase = ctx.r[6];
  const uint32_t stackSize = ctx.r[7];
  const int32_t priority = int32_t(ctx.r[8]);
  const uint32_t attributes = ctx.r[9];
  if (priority < 0 || priority > 31) {
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  const uint32_t top = stackBase & ~7u;
  KernelThread::state.set(thread, KernelThread::kReady);
  KernelThread::attributes.set(thread, uint16_t(attributes & KernelThread::kDetached));
  KernelThread::basePriority.set(thread, priority);
  KernelThread::priority.set(thread, priority);
  KernelThread::suspendCount.set(thread, 1);
  KernelThread::exitValue.set(thread, 0xFFFFFFFF);
  KernelThread::awaitedMutex.set(thread, 0);
  ThreadQueue::head.set(joinQueueOf(thread), 0);
  ThreadQueue::tail.set(joinQueueOf(thread), 0);
  KernelThread::firstMutex.set(thread, 0);
  KernelThread::lastMutex.set(thread, 0);
  write32(top - 8, 0);
  write32(top - 4, 0);
  guestCall(ctx, kHookedInitContext, 0x800f44c4, thread, entry, top - 8);
  SavedContext::lr.set(thread, kExitThread);
  write32(thread + SavedContext::gpr(3), argument);
  KernelThread::stackBase.set(thread, stackBase);
  KernelThread::stackEnd.set(thread, stackBase - stackSize);
  write32(stackBase - stackSize, KernelThread::kStackGuard);
  KernelThread::spare0.set(thread, 0);
  KernelThread::spare1.set(thread, 0);
  KernelThread::spare2.set(thread, 0);

  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f4510);
  if (read32(kFloatingPointErrorHandler) != 0) {
    // Precise floating-point exceptions, as the error handler's installation
    // sets up for the threads that already exist.
    SavedContext::srr1.set(thread, SavedContext::srr1.get(thread) | kPreciseFloatingPointMsr);
    SavedContext::state.set(thread, SavedContext::state.get(thread) | SavedContext::kFpuSaved);
    SavedContext::fpscr.set(thread, (read32(kFpscrEnableBits) & 0xF8) | 0x04);
    for (uint32_t i = 0; i < 32; ++i) {
      write64(thread + SavedContext::fpr(i), ~0ull);
      write64(thread + SavedContext::psf(i), ~0ull);
    }
  }
  kernel::appendActiveThread(thread);
  guestCall(ctx, restoreInterrupts, 0x800f4640, enabled);
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (exit value): ends the calling thread; also the return address of every
// thread's entry function. Does not return.
GUEST_FUNCTION(0x800f4670, exitThread) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t value = ctx.r[3];
  guestCall(ctx, disableInterrupts, 0x800f4688);
  const uint32_t thread = memRead32(kCurrentThread);
  guestCall(ctx, clearContext, 0x800f4694, thread);
  if (!isDetached(thread)) KernelThread::exitValue.set(thread, value);
  endThread(ctx, thread, 0x800f4700);
  memWrite32(kReschedulePending, 1);
  guestCall(ctx, reschedule, 0x800f4738, 0);
  frame.leave(ctx);
}

// (thread): ends another thread (or the caller); nothing for one that is
// inactive or has ended. The exit value stays 0xFFFFFFFF.
GUEST_FUNCTION(0x800f4754, cancelThread) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f476c);
  switch (KernelThread::state.get(thread)) {
    case KernelThread::kReady:
      if (KernelThread::suspendCount.get(thread) <= 0) guestCall(ctx, removeFromRunQueue, 0x800f47b0, thread);
      break;
    case KernelThread::kRunning:
      memWrite32(kReschedulePending, 1);
      break;
    case KernelThread::kWaiting:
      kernel::unlinkFromQueue(KernelThread::queue.get(thread), thread);
      KernelThread::queue.set(thread, 0);
      if (KernelThread::suspendCount.get(thread) <= 0) recomputeFromAwaitedOwner(ctx, thread, 0x800f4838);
      break;
    default:
      guestCall(ctx, restoreInterrupts, 0x800f4790, enabled);
      frame.leave(ctx);
      return;
  }
  guestCall(ctx, clearContext, 0x800f4890, thread);
  endThread(ctx, thread, 0x800f48e8);
  if (memRead32(kReschedulePending) != 0) guestCall(ctx, reschedule, 0x800f4908, 0);
  guestCall(ctx, restoreInterrupts, 0x800f4910, enabled);
  frame.leave(ctx);
}

// (thread, address for the exit value or 0) -> 1 when the value was
// collected and the record released. Only the first joiner waits.
GUEST_FUNCTION(0x800f492c, joinThread) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  const uint32_t out = ctx.r[4];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f4948);
  uint32_t result = 0;
  bool released = false;
  if (!isDetached(thread) && KernelThread::state.get(thread) != KernelThread::kEnded &&
      ThreadQueue::head.get(joinQueueOf(thread)) == 0) {
    guestCall(ctx, sleepOnThreadQueue, 0x800f4988, joinQueueOf(thread));
    uint32_t active = memRead32(kActiveThreadHead);
    while (active != 0 && active != thread) active = KernelThread::activeNext.get(active);
    released = KernelThread::state.get(thread) == KernelThread::kInactive || active == 0;
  }
  if (!released && KernelThread::state.get(thread) == KernelThread::kEnded) {
    if (out != 0) write32(out, KernelThread::exitValue.get(thread));
    kernel::unlinkActiveThread(thread);
    KernelThread::state.set(thread, KernelThread::kInactive);
    result = 1;
  }
  guestCall(ctx, restoreInterrupts, 0x800f4a50, enabled);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (thread): released at once when it has ended, otherwise when it ends; a
// joiner wakes and gets 0.
GUEST_FUNCTION(0x800f4a6c, detachThread) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f4a84);
  KernelThread::attributes.set(thread, KernelThread::attributes.get(thread) | KernelThread::kDetached);
  if (KernelThread::state.get(thread) == KernelThread::kEnded) {
    kernel::unlinkActiveThread(thread);
    KernelThread::state.set(thread, KernelThread::kInactive);
  }
  guestCall(ctx, wakeThreadQueue, 0x800f4ae8, joinQueueOf(thread));
  guestCall(ctx, restoreInterrupts, 0x800f4af0, enabled);
  frame.leave(ctx);
}

// (thread) -> previous suspend count. At 1 -> 0 the thread takes part in
// scheduling again with its inherited priority.
GUEST_FUNCTION(0x800f4b0c, resumeThread) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f4b24);
  const int32_t old = KernelThread::suspendCount.get(thread);
  const int32_t count = old - 1;
  if (count < 0) {
    KernelThread::suspendCount.set(thread, 0);  // not suspended: nothing changes
  } else {
    KernelThread::suspendCount.set(thread, count);
    if (count == 0) {
      switch (KernelThread::state.get(thread)) {
        case KernelThread::kReady:
          KernelThread::priority.set(thread, int32_t(guestCall(ctx, computeInheritedPriority, 0x800f4b8c, thread)));
          kernel::enqueueReady(thread);
          break;
        case KernelThread::kWaiting: {
          const uint32_t queue = KernelThread::queue.get(thread);
          kernel::unlinkFromQueue(queue, thread);
          KernelThread::priority.set(thread, int32_t(guestCall(ctx, computeInheritedPriority, 0x800f4c40, thread)));
          kernel::insertByPriority(queue, thread);
          recomputeFromAwaitedOwner(ctx, thread, 0x800f4cd8);
          break;
        }
        default:
          break;
      }
      if (memRead32(kReschedulePending) != 0) guestCall(ctx, reschedule, 0x800f4d80, 0);
    }
  }
  guestCall(ctx, restoreInterrupts, 0x800f4d88, enabled);
  ctx.r[3] = uint32_t(old);
  frame.leave(ctx);
}

// (thread) -> previous suspend count. At 0 -> 1 the thread leaves
// scheduling; a waiter moves to the end of its queue with priority 32.
GUEST_FUNCTION(0x800f4da4, suspendThread) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f4dbc);
  const int32_t old = KernelThread::suspendCount.get(thread);
  KernelThread::suspendCount.set(thread, old + 1);
  if (old == 0) {
    switch (KernelThread::state.get(thread)) {
      case KernelThread::kReady:
        guestCall(ctx, removeFromRunQueue, 0x800f4e0c, thread);
        break;
      case KernelThread::kRunning:
        memWrite32(kReschedulePending, 1);
        KernelThread::state.set(thread, KernelThread::kReady);
        break;
      case KernelThread::kWaiting: {
        const uint32_t queue = KernelThread::queue.get(thread);
        kernel::unlinkFromQueue(queue, thread);
        KernelThread::priority.set(thread, KernelThread::kSuspendedWaiterPriority);
        kernel::appendToQueue(queue, thread);
        recomputeFromAwaitedOwner(ctx, thread, 0x800f4ec4);
        break;
      }
      default:
        break;
    }
    if (memRead32(kReschedulePending) != 0) guestCall(ctx, reschedule, 0x800f4f14, 0);
  }
  guestCall(ctx, restoreInterrupts, 0x800f4f1c, enabled);
  ctx.r[3] = uint32_t(old);
  frame.leave(ctx);
}

// (thread, priority) -> 1, or 0 for a priority outside 0..31.
GUEST_FUNCTION(0x800f5118, setThreadPriority) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = ctx.r[3];
  const int32_t priority = int32_t(ctx.r[4]);
  if (priority < 0 || priority > 31) {
    ctx.r[3] = 0;
    frame.leave(ctx);
    return;
  }
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f5140);
  if (KernelThread::basePriority.get(thread) != priority) {
    KernelThread::basePriority.set(thread, priority);
    kernel::recomputePriorityChain(ctx, thread, 0x800f51a4);
    if (memRead32(kReschedulePending) != 0) guestCall(ctx, reschedule, 0x800f51e0, 0);
  }
  guestCall(ctx, restoreInterrupts, 0x800f51e8, enabled);
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (alarm, context): resumes the thread the alarm's user data names.
GUEST_FUNCTION(0x800f5204, sleepAlarmHandler) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t thread = guestCall(ctx, getAlarmUserData, 0x800f5214, ctx.r[3]);
  guestCall(ctx, resumeThread, 0x800f521c, thread);
  frame.leave(ctx);
}

// (ticks as upper, lower): the calling thread sleeps that long, or until it
// is resumed otherwise. The alarm lives in this frame.
GUEST_FUNCTION(0x800f5228, sleepForTicks) {
  GuestFrame frame = GuestFrame::enter(ctx, KernelAlarm::kSize);
  const uint64_t ticks = uint64_t(ctx.r[3]) << 32 | ctx.r[4];
  const uint32_t alarm = frame.local(0);
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f5248);
  const uint32_t thread = memRead32(kCurrentThread);
  if (thread != 0) {
    guestCall(ctx, createAlarm, 0x800f5264, alarm);
    guestCall(ctx, setAlarmTag, 0x800f5270, alarm, thread);
    guestCall(ctx, setAlarmUserData, 0x800f527c, alarm, thread);
    guestCall(ctx, setAlarm, 0x800f5294, alarm, ticks, kSleepAlarmHandler);
    guestCall(ctx, suspendThread, 0x800f529c, thread);
    guestCall(ctx, cancelAlarm, 0x800f52a4, alarm);
  }
  guestCall(ctx, restoreInterrupts, 0x800f52b0, enabled);
  frame.leave(ctx);
}
