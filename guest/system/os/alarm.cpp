// Alarms: one queue of KernelAlarms ordered by fire time (signed 64-bit
// system time), with the decrementer programmed for the first. The
// decrementer exception fires one due alarm per exception.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kExceptionDecrementer = 8;
constexpr uint32_t kDecrementerExceptionEntry = 0x800ed484;
constexpr uint32_t kAlarmShutdownRecord = 0x8034BD80;  // the executable's data

int64_t systemTime(GuestCpuContext& ctx, uint32_t site) { return int64_t(guestCall64(ctx, readSystemTime, site)); }

// DEC := the ticks until the alarm is due, 0 when it is overdue, at most
// 0x7FFFFFFF.
void programDecrementer(GuestCpuContext& ctx, uint32_t alarm, uint32_t site) {
  const int64_t delta = int64_t(KernelAlarm::fire.get(alarm)) - systemTime(ctx, site);
  uint32_t value;
  if (delta < 0)
    value = 0;
  else if (delta < 0x80000000LL)
    value = uint32_t(delta);
  else
    value = 0x7FFFFFFF;
  guestCall(ctx, setDecrementer, site, value);
}

}  // namespace

// (): once, an empty queue and the decrementer handler installed.
GUEST_FUNCTION(0x800ecd94, initAlarms) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  if (guestCall(ctx, getExceptionHandler, 0x800ecdac, kExceptionDecrementer) != kDecrementerExceptionEntry) {
    memWrite32(kAlarmQueueTail, 0);
    memWrite32(kAlarmQueueHead, 0);
    guestCall(ctx, setExceptionHandler, 0x800ecdcc, kExceptionDecrementer, kDecrementerExceptionEntry);
    guestCall(ctx, registerShutdownFunction, 0x800ecdd8, kAlarmShutdownRecord);
  }
  frame.leave(ctx);
}

// (alarm): not queued, tag 0.
GUEST_FUNCTION(0x800ecdec, createAlarm) {
  KernelAlarm::handler.set(ctx.r[3], 0);
  KernelAlarm::tag.set(ctx.r[3], 0);
}

// (alarm, fire time, handler), interrupts disabled: queued in fire-time
// order. A periodic alarm fires at its start, or at the first period
// boundary after now when its start has passed.
GUEST_FUNCTION(0x800ecdfc, insertAlarm) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t alarm = ctx.r[3];
  int64_t fire = int64_t(uint64_t(ctx.r[5]) << 32 | ctx.r[6]);
  const uint32_t handler = ctx.r[7];
  const int64_t period = int64_t(KernelAlarm::period.get(alarm));
  if (period > 0) {
    const int64_t now = systemTime(ctx, 0x800ece3c);
    const int64_t start = int64_t(KernelAlarm::start.get(alarm));
    fire = start;
    if (start < now) {
      const int64_t periods = int64_t(guestCall64(ctx, kDivideInt64, 0x800ece84, now - start, period));
      fire = start + period * (periods + 1);
    }
  }
  KernelAlarm::handler.set(alarm, handler);
  KernelAlarm::fire.set(alarm, uint64_t(fire));

  uint32_t later = memRead32(kAlarmQueueHead);
  while (later != 0 && !(fire < int64_t(KernelAlarm::fire.get(later)))) later = KernelAlarm::next.get(later);
  if (later != 0) {
    const uint32_t before = KernelAlarm::prev.get(later);
    KernelAlarm::prev.set(alarm, before);
    KernelAlarm::prev.set(later, alarm);
    KernelAlarm::next.set(alarm, later);
    if (before != 0) {
      KernelAlarm::next.set(before, alarm);
    } else {
      memWrite32(kAlarmQueueHead, alarm);
      programDecrementer(ctx, alarm, 0x800ecf60);
    }
  } else {
    const uint32_t last = memRead32(kAlarmQueueTail);
    KernelAlarm::next.set(alarm, 0);
    memWrite32(kAlarmQueueTail, alarm);
    KernelAlarm::prev.set(alarm, last);
    if (last != 0) {
      KernelAlarm::next.set(last, alarm);
    } else {
      memWrite32(kAlarmQueueHead, alarm);
      programDecrementer(ctx, alarm, 0x800ed020);
    }
  }
  frame.leave(ctx);
}

// (alarm, delay, handler): a one-shot alarm at system time + delay.
GUEST_FUNCTION(0x800ed04c, setAlarm) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t alarm = ctx.r[3];
  const int64_t delay = int64_t(uint64_t(ctx.r[5]) << 32 | ctx.r[6]);
  const uint32_t handler = ctx.r[7];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800ed070);
  KernelAlarm::period.set(alarm, 0);
  const int64_t fire = int64_t(uint64_t(systemTime(ctx, 0x800ed080)) + uint64_t(delay));
  guestCall(ctx, insertAlarm, 0x800ed098, alarm, fire, handler);
  guestCall(ctx, restoreInterrupts, 0x800ed0a0, enabled);
  frame.leave(ctx);
}

// (alarm, start as a time-base value, period, handler): fires at start +
// k × period.
GUEST_FUNCTION(0x800ed0bc, setPeriodicAlarm) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t alarm = ctx.r[3];
  const uint64_t start = uint64_t(ctx.r[5]) << 32 | ctx.r[6];
  const uint64_t period = uint64_t(ctx.r[7]) << 32 | ctx.r[8];
  const uint32_t handler = ctx.r[9];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800ed0ec);
  KernelAlarm::period.set(alarm, period);
  KernelAlarm::start.set(alarm, guestCall64(ctx, timeBaseToSystemTime, 0x800ed0fc, start));
  guestCall(ctx, insertAlarm, 0x800ed118, alarm, uint64_t(0), handler);
  guestCall(ctx, restoreInterrupts, 0x800ed120, enabled);
  frame.leave(ctx);
}

// (alarm): out of the queue; nothing for an alarm that is not queued. Its
// link words keep their values.
GUEST_FUNCTION(0x800ed140, cancelAlarm) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t alarm = ctx.r[3];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800ed15c);
  if (KernelAlarm::handler.get(alarm) != 0) {
    const uint32_t next = KernelAlarm::next.get(alarm);
    const uint32_t prev = KernelAlarm::prev.get(alarm);
    if (next != 0)
      KernelAlarm::prev.set(next, prev);
    else
      memWrite32(kAlarmQueueTail, prev);
    if (prev != 0) {
      KernelAlarm::next.set(prev, next);
    } else {
      memWrite32(kAlarmQueueHead, next);
      if (next != 0) programDecrementer(ctx, next, 0x800ed1f0);
    }
    KernelAlarm::handler.set(alarm, 0);
  }
  guestCall(ctx, restoreInterrupts, 0x800ed238, enabled);
  frame.leave(ctx);
}

// (kind, interrupted context), external interrupts off: fires the first
// alarm when it is due, on a context of its own in this frame, then resumes
// the interrupted thread or the one the handler made ready. Does not return.
GUEST_FUNCTION(0x800ed258, handleDecrementer) {
  GuestFrame frame = GuestFrame::enter(ctx, SavedContext::kSize);
  const uint32_t context = ctx.r[4];
  const uint32_t handlerContext = frame.local(0);
  const int64_t now = systemTime(ctx, 0x800ed27c);
  const uint32_t alarm = memRead32(kAlarmQueueHead);
  if (alarm == 0) {
    guestCall(ctx, kHookedLoadContext, 0x800ed29c, context);
    frame.leave(ctx);
    return;
  }
  if (now < int64_t(KernelAlarm::fire.get(alarm))) {
    programDecrementer(ctx, alarm, 0x800ed31c);
    guestCall(ctx, kHookedLoadContext, 0x800ed328, context);
    frame.leave(ctx);
    return;
  }
  const uint32_t next = KernelAlarm::next.get(alarm);
  memWrite32(kAlarmQueueHead, next);
  if (next == 0)
    memWrite32(kAlarmQueueTail, 0);
  else
    KernelAlarm::prev.set(next, 0);
  const uint32_t handler = KernelAlarm::handler.get(alarm);
  KernelAlarm::handler.set(alarm, 0);
  if (int64_t(KernelAlarm::period.get(alarm)) > 0) guestCall(ctx, insertAlarm, 0x800ed3a0, alarm, uint64_t(0), handler);
  const uint32_t head = memRead32(kAlarmQueueHead);
  if (head != 0) programDecrementer(ctx, head, 0x800ed3ec);

  guestCall(ctx, disableScheduler, 0x800ed3f4);
  guestCall(ctx, clearContext, 0x800ed3fc, handlerContext);
  guestCall(ctx, kHookedSetCurrentContext, 0x800ed404, handlerContext);
  guestCall(ctx, handler, 0x800ed414, alarm, context);
  guestCall(ctx, clearContext, 0x800ed41c, handlerContext);
  guestCall(ctx, kHookedSetCurrentContext, 0x800ed424, context);
  guestCall(ctx, enableScheduler, 0x800ed42c);
  guestCall(ctx, rescheduleIfPending, 0x800ed430);
  guestCall(ctx, kHookedLoadContext, 0x800ed438, context);  // does not return
  frame.leave(ctx);
}

// The handler of exception kind 8: completes the interrupted context's
// register image and continues in handleDecrementer. Does not return.
GUEST_FUNCTION(0x800ed484, decrementerExceptionEntry) {
  kernel::saveExceptionRegisters(ctx, ctx.r[4]);
  GuestFrame::enter(ctx, 0);
  handleDecrementer(ctx);  // a branch
}

// (alarm, word): the caller's tag.
GUEST_FUNCTION(0x800ed4d4, setAlarmTag) { KernelAlarm::tag.set(ctx.r[3], ctx.r[4]); }

// (final, ignored) -> 1. The final call cancels every alarm but the disc
// library's own.
GUEST_FUNCTION(0x800ed4dc, cancelAlarmsOnShutdown) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  if (ctx.r[3] != 0) {
    uint32_t alarm = memRead32(kAlarmQueueHead);
    while (alarm != 0) {
      const uint32_t next = KernelAlarm::next.get(alarm);
      if (guestCall(ctx, kIsDiscLibraryAlarm, 0x800ed520, alarm) == 0) guestCall(ctx, cancelAlarm, 0x800ed52c, alarm);
      alarm = next;
    }
  }
  ctx.r[3] = 1;
  frame.leave(ctx);
}

// (alarm, word) and (alarm) -> word: the caller's user data.
GUEST_FUNCTION(0x800ed568, setAlarmUserData) { KernelAlarm::userData.set(ctx.r[3], ctx.r[4]); }
GUEST_FUNCTION(0x800ed570, getAlarmUserData) { ctx.r[3] = KernelAlarm::userData.get(ctx.r[3]); }
