// Message queues: a bounded ring of words in the caller's memory, with a
// wait queue for senders and one for receivers. Flags bit 0 makes a
// transfer block until it can be done.
#include "guest/system/os/callees.h"
#include "guest/system/os/kernel.h"

namespace {

constexpr uint32_t kBlock = 1;

// Stores a message at the back (send) or the front (jam) when there is room.
bool storeMessage(uint32_t queue, uint32_t message, bool atFront) {
  const int32_t capacity = MessageQueue::capacity.get(queue);
  const int32_t count = MessageQueue::count.get(queue);
  if (count >= capacity) return false;
  int32_t slot;
  if (atFront) {
    slot = (MessageQueue::first.get(queue) + capacity - 1) % capacity;
    MessageQueue::first.set(queue, slot);
  } else {
    slot = (MessageQueue::first.get(queue) + count) % capacity;
  }
  write32(MessageQueue::messages.get(queue) + 4 * uint32_t(slot), message);
  MessageQueue::count.set(queue, count + 1);
  return true;
}

// sendMessage and jamMessage: (queue, message, flags) -> 1 stored, 0 full.
void transferIn(GuestCpuContext& ctx, bool atFront, uint32_t site, uint32_t loopHead) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t queue = ctx.r[3];
  const uint32_t message = ctx.r[4];
  const uint32_t flags = ctx.r[5];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, site);
  uint32_t result = 1;
  while (!storeMessage(queue, message, atFront)) {
    if ((flags & kBlock) == 0) {
      result = 0;
      break;
    }
    guestCall(ctx, sleepOnThreadQueue, site, queue + MessageQueue::senders);
    pollPoint(ctx, loopHead);
  }
  if (result != 0) guestCall(ctx, wakeThreadQueue, site, queue + MessageQueue::receivers);
  guestCall(ctx, restoreInterrupts, site, enabled);
  ctx.r[3] = result;
  frame.leave(ctx);
}

}  // namespace

// (queue, message array, capacity): an empty queue.
GUEST_FUNCTION(0x800f1d34, initMessageQueue) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t queue = ctx.r[3];
  const uint32_t messages = ctx.r[4];
  const uint32_t capacity = ctx.r[5];
  guestCall(ctx, initThreadQueue, 0x800f1d58, queue + MessageQueue::senders);
  guestCall(ctx, initThreadQueue, 0x800f1d60, queue + MessageQueue::receivers);
  MessageQueue::messages.set(queue, messages);
  MessageQueue::capacity.set(queue, int32_t(capacity));
  MessageQueue::first.set(queue, 0);
  MessageQueue::count.set(queue, 0);
  frame.leave(ctx);
}

// (queue, message, flags) -> 1 when stored at the back, 0 when full and not
// blocking.
GUEST_FUNCTION(0x800f1d94, sendMessage) { transferIn(ctx, false, 0x800f1d94, 0x800f1dbc); }

// (queue, address for the message or 0, flags) -> 1 when the oldest message
// was taken, 0 when empty and not blocking.
GUEST_FUNCTION(0x800f1e5c, receiveMessage) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t queue = ctx.r[3];
  const uint32_t out = ctx.r[4];
  const uint32_t flags = ctx.r[5];
  const uint32_t enabled = guestCall(ctx, disableInterrupts, 0x800f1e80);
  uint32_t result = 1;
  while (MessageQueue::count.get(queue) == 0) {
    if ((flags & kBlock) == 0) {
      result = 0;
      break;
    }
    guestCall(ctx, sleepOnThreadQueue, 0x800f1eb4, queue + MessageQueue::receivers);
    pollPoint(ctx, 0x800f1e84);
  }
  if (result != 0) {
    const int32_t first = MessageQueue::first.get(queue);
    if (out != 0) write32(out, read32(MessageQueue::messages.get(queue) + 4 * uint32_t(first)));
    MessageQueue::first.set(queue, (first + 1) % MessageQueue::capacity.get(queue));
    MessageQueue::count.set(queue, MessageQueue::count.get(queue) - 1);
    guestCall(ctx, wakeThreadQueue, 0x800f1f10, queue + MessageQueue::senders);
  }
  guestCall(ctx, restoreInterrupts, 0x800f1f18, enabled);
  ctx.r[3] = result;
  frame.leave(ctx);
}

// (queue, message, flags) -> 1 when stored in front of all others, 0 when
// full and not blocking.
GUEST_FUNCTION(0x800f1f38, jamMessage) { transferIn(ctx, true, 0x800f1f38, 0x800f1f60); }
