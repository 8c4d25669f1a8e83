// Shutdown functions, called in ascending priority before the program hands
// the console back, and the shutdown sequence.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

// One pass over the list: once a function is not ready, only the remaining
// functions of its priority still run. true when every one that ran is ready.
bool shutdownPass(GuestCpuContext& ctx, uint32_t final, uint32_t event, uint32_t site) {
  bool notReady = false;
  uint32_t lastPriority = 0;
  for (uint32_t record = memRead32(kShutdownListHead); record != 0; record = ShutdownHandlerRecord::next.get(record)) {
    const uint32_t priority = ShutdownHandlerRecord::priority.get(record);
    if (notReady && priority != lastPriority) break;
    if (guestCall(ctx, ShutdownHandlerRecord::function.get(record), site, final, event) == 0) notReady = true;
    lastPriority = priority;
  }
  return !notReady;
}

}  // namespace

// (record): inserted in ascending priority, after the records of equal
// priority.
GUEST_FUNCTION(0x800f2b20, registerShutdownFunction) {
  const uint32_t record = ctx.r[3];
  const uint32_t priority = ShutdownHandlerRecord::priority.get(record);
  uint32_t later = memRead32(kShutdownListHead);
  while (later != 0 && ShutdownHandlerRecord::priority.get(later) <= priority)
    later = ShutdownHandlerRecord::next.get(later);
  if (later != 0) {
    const uint32_t before = ShutdownHandlerRecord::prev.get(later);
    ShutdownHandlerRecord::next.set(record, later);
    ShutdownHandlerRecord::prev.set(record, before);
    ShutdownHandlerRecord::prev.set(later, record);
    if (before == 0)
      memWrite32(kShutdownListHead, record);
    else
      ShutdownHandlerRecord::next.set(before, record);
    return;
  }
  const uint32_t last = memRead32(kShutdownListTail);
  if (last == 0)
    memWrite32(kShutdownListHead, record);
  else
    ShutdownHandlerRecord::next.set(last, record);
  ShutdownHandlerRecord::prev.set(record, last);
  ShutdownHandlerRecord::next.set(record, 0);
  memWrite32(kShutdownListTail, record);
}

// (final, event) -> 1 when every function that ran is ready and the
// settings memory is written back.
GUEST_FUNCTION(0x800f2ba8, callShutdownFunctions) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const bool ready = shutdownPass(ctx, ctx.r[3], ctx.r[4], 0x800f2bf8);
  ctx.r[3] = ready && guestCall(ctx, kIsSramSynced, 0x800f2c30) != 0 ? 1 : 0;
  frame.leave(ctx);
}

// (event): prepare passes until everything is ready, the final pass with
// interrupts disabled, then every ready or waiting thread is cancelled.
// Returns with interrupts disabled.
GUEST_FUNCTION(0x800f2c58, runShutdownSequence) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t event = int32_t(ctx.r[3]);
  const bool keepFlag = event == 0 || event == 4 || event == 5 || event == 6;
  guestCall(ctx, kHaltDsp, 0x800f2c9c);
  uint32_t previousFlag = 0;
  if (keepFlag) previousFlag = guestCall(ctx, kSetBootFlag40, 0x800f2cac, 1);
  for (;;) {
    const bool ready = shutdownPass(ctx, 0, uint32_t(event), 0x800f2cf0);
    if (ready && guestCall(ctx, kIsSramSynced, 0x800f2d28) != 0) break;
    pollPoint(ctx, 0x800f2cb4);
  }
  while (guestCall(ctx, kIsSramSynced, 0x800f2d3c) == 0) pollPoint(ctx, 0x800f2d34);
  guestCall(ctx, disableInterrupts, 0x800f2d48);
  shutdownPass(ctx, 1, uint32_t(event), 0x800f2d88);
  guestCall(ctx, kDisableLockedCache, 0x800f2db0);
  if (keepFlag) guestCall(ctx, kSetBootFlag40, 0x800f2dbc, previousFlag);
  uint32_t thread = memRead32(kActiveThreadHead);
  while (thread != 0) {
    const uint32_t next = KernelThread::activeNext.get(thread);
    const uint16_t state = KernelThread::state.get(thread);
    if (state == KernelThread::kReady || state == KernelThread::kWaiting)
      guestCall(ctx, cancelThread, 0x800f2dd8, thread);
    thread = next;
  }
  frame.leave(ctx);
}
