// The IPC driver: the buffer-area bounds, the request heaps, the send ring
// and the handler of the IPC interrupt.
#include "guest/system/ipc/callees.h"
#include "guest/system/ipc/ipc_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kRegisterBase = 0xCD000000;
constexpr uint32_t kControlIndex = 1;
constexpr uint32_t kReplyIndex = 2;
constexpr uint32_t kFlagsIndex = 12;
constexpr uint32_t kIpcFlag = 0x40000000;
constexpr uint32_t kEnableBits = 0x30;
constexpr uint32_t kRingSlots = 16;
constexpr uint32_t kRegistrySlots = 32;
constexpr uint32_t kSavedContextSize = 712;  // the kernel's saved context

// The routine's own address, the return address of its calls.
constexpr uint32_t kInitIpcSite = 0x800e4210;
constexpr uint32_t kDriverSite = kInitIpcSite;

struct HeapSlot {
  static constexpr uint32_t kSize = 16;
  static constexpr GuestField<uint32_t> base{0x0};
  static constexpr GuestField<uint32_t> size{0x8};
  static constexpr GuestField<uint32_t> freeHead{0xC};
  static uint32_t at(int32_t handle) { return kIpcHeapTable + kSize * uint32_t(handle); }
};

struct BlockHeader {
  static constexpr uint32_t kSize = 16;
  static constexpr GuestField<uint32_t> tag{0x0};
  static constexpr GuestField<uint32_t> size{0x4};
  static constexpr GuestField<uint32_t> prev{0x8};
  static constexpr GuestField<uint32_t> next{0xC};
};

uint32_t readIpcRegister(uint32_t n) { return read32(kRegisterBase + 4 * n); }
void writeIpcRegister(uint32_t n, uint32_t value) { write32(kRegisterBase + 4 * n, value); }

// Control := the enables kept, one action bit set.
void controlAction(uint32_t action) {
  writeIpcRegister(kControlIndex, (readIpcRegister(kControlIndex) & kEnableBits) | action);
}

uint32_t disable(GuestCpuContext& ctx) { return guestCall(ctx, kDisableInterrupts, kDriverSite); }
void restore(GuestCpuContext& ctx, uint32_t state) { guestCall(ctx, kRestoreInterrupts, kDriverSite, state); }

void invalidate(GuestCpuContext& ctx, uint32_t address, uint32_t length) {
  guestCall(ctx, kInvalidateDataCacheRange, kDriverSite, address, length);
}

int32_t readS32(uint32_t address) { return int32_t(read32(address)); }

void initIpcRequestRegistry() {
  for (uint32_t i = 0; i < kRegistrySlots; ++i) {
    write32(kIpcRegistry + 8 * i, 0);
    write32(kIpcRegistry + 8 * i + 4, 0xFFFFFFFF);
  }
  write32(kIpcInFlight, 0);
  write32(kIpcAwaitingAck, 0);
}

void registerIpcRequest(uint32_t request, uint32_t fd) {
  write32(kIpcInFlight, read32(kIpcInFlight) + 1);
  write32(kIpcAwaitingAck, read32(kIpcAwaitingAck) + 1);
  for (uint32_t i = 0; i < kRegistrySlots; ++i) {
    const uint32_t slot = kIpcRegistry + 8 * i;
    if (read32(slot) == 0 && read32(slot + 4) == 0xFFFFFFFF) {
      write32(slot, request);
      write32(slot + 4, fd);
      return;
    }
  }
}

void unregisterIpcRequest(uint32_t request) {
  write32(kIpcInFlight, read32(kIpcInFlight) - 1);
  for (uint32_t i = 0; i < kRegistrySlots; ++i) {
    const uint32_t slot = kIpcRegistry + 8 * i;
    if (read32(slot) == request) {
      write32(slot, 0);
      write32(slot + 4, 0xFFFFFFFF);
      return;
    }
  }
}

void countIpcAcknowledge() { write32(kIpcAwaitingAck, read32(kIpcAwaitingAck) - 1); }

// Sends the oldest queued request; interrupts are disabled.
void sendNextRequest() {
  if (read32(kIpcQueuedCount) <= read32(kIpcSentCount)) return;
  const uint32_t index = read32(kIpcSendIndex);
  const uint32_t request = read32(kIpcRing + 4 * index);
  if (request == 0) return;
  if (IpcRequest::expectsRestart.get(request) != 0) {
    write32(kIpcRestartFlag, 1);
    write32(kIpcRestartRequest, request);
    write32(kIpcSendCredit, uint32_t(readS32(kIpcSendCredit) - 1));
  }
  writeIpcRegister(0, toPhysical(request));
  write32(kIpcSendCredit, uint32_t(readS32(kIpcSendCredit) - 1));
  write32(kIpcSentCount, read32(kIpcSentCount) + 1);
  write32(kIpcSendIndex, (index + 1) & (kRingSlots - 1));
  controlAction(0x01);
}

// Consumes one reply (register 2); context is the interrupted context.
void handleIpcReply(GuestCpuContext& ctx, uint32_t context) {
  const uint32_t physical = readIpcRegister(kReplyIndex);
  if (physical == 0) return;
  const uint32_t request = physical + 0x80000000u;
  controlAction(0x04);
  writeIpcRegister(kFlagsIndex, kIpcFlag);
  invalidate(ctx, request, 32);
  const int32_t result = readS32(request + 4);
  switch (IpcRequest::fd.get(request)) {
    case kIpcCommandRead: {
      const uint32_t buffer = toVirtual(IpcRequest::arg(request, 0));
      IpcRequest::setArg(request, 0, buffer);
      if (result > 0) invalidate(ctx, buffer, uint32_t(result));
      break;
    }
    case kIpcCommandIoctl: {
      IpcRequest::setArg(request, 3, toVirtual(IpcRequest::arg(request, 3)));
      invalidate(ctx, IpcRequest::arg(request, 1), IpcRequest::arg(request, 2));
      invalidate(ctx, IpcRequest::arg(request, 3), IpcRequest::arg(request, 4));
      break;
    }
    case kIpcCommandIoctlv: {
      const uint32_t vector = toVirtual(IpcRequest::arg(request, 3));
      IpcRequest::setArg(request, 3, vector);
      const uint32_t count = IpcRequest::arg(request, 1) + IpcRequest::arg(request, 2);
      invalidate(ctx, vector, count * 8);
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = vector + 8 * i;
        const uint32_t address = toVirtual(read32(entry));
        write32(entry, address);
        invalidate(ctx, address, read32(entry + 4));
      }
      if (read32(kIpcRestartFlag) != 0 && read32(kIpcRestartRequest) == request) {
        write32(kIpcRestartFlag, 0);
        const int32_t credit = readS32(kIpcSendCredit);
        if (credit < 1) write32(kIpcSendCredit, uint32_t(credit + 1));
      }
      break;
    }
    default:
      break;
  }
  const uint32_t callback = IpcRequest::callback.get(request);
  if (callback != 0) {
    GuestFrame frame = GuestFrame::enter(ctx, kSavedContextSize);
    const uint32_t temporary = frame.local(0);
    guestCall(ctx, kClearContext, kDriverSite, temporary);
    guestCall(ctx, kSetCurrentContext, kDriverSite, temporary);
    guestCall(ctx, callback, kDriverSite, uint32_t(readS32(request + 4)), IpcRequest::callbackArg.get(request));
    guestCall(ctx, kClearContext, kDriverSite, temporary);
    guestCall(ctx, kSetCurrentContext, kDriverSite, context);
    frame.leave(ctx);
    ipcFree(ctx, driverHeapHandle(), request);
  } else {
    guestCall(ctx, kWakeThreadQueue, kDriverSite, request + IpcRequest::kWaitQueue);
  }
  controlAction(0x08);
  unregisterIpcRequest(request);
}

}  // namespace

// --- Buffer-area bounds -------------------------------------------------

// The boot bounds of the IPC buffer area, copied from low memory.
GUEST_FUNCTION(0x800f5938, copyIpcBufferBounds) {
  static_cast<void>(ctx);
  memWrite32(kIpcBootLow, memRead32(0x80003130));
  memWrite32(kIpcBootHigh, memRead32(0x80003134));
}

GUEST_FUNCTION(0x800f5930, ipcGetBufferAreaLo) { ctx.r[3] = memRead32(kIpcBootLow); }

uint32_t getIpcArenaHigh() { return memRead32(kIpcBootHigh); }

GUEST_FUNCTION(0x800e3dc4, getIpcBufferLow) { ctx.r[3] = memRead32(kIpcBufferLow); }

// --- Request heaps --------------------------------------------------------

int32_t createIpcHeap(GuestCpuContext& ctx, uint32_t base, uint32_t size) {
  const uint32_t state = disable(ctx);
  int32_t result = -4;
  if (base % 32 == 0) {
    result = -5;
    for (int32_t handle = 0; handle < 8; ++handle) {
      const uint32_t slot = HeapSlot::at(handle);
      if (HeapSlot::base.get(slot) != 0) continue;
      HeapSlot::base.set(slot, base);
      HeapSlot::size.set(slot, size);
      HeapSlot::freeHead.set(slot, base);
      BlockHeader::tag.set(base, kIpcBlockFree);
      BlockHeader::size.set(base, size - BlockHeader::kSize);
      BlockHeader::prev.set(base, 0);
      BlockHeader::next.set(base, 0);
      result = handle;
      break;
    }
  }
  restore(ctx, state);
  return result;
}

uint32_t ipcAlloc(GuestCpuContext& ctx, int32_t handle, uint32_t size, uint32_t alignment) {
  const uint32_t state = disable(ctx);
  uint32_t payload = 0;
  if (size != 0 && alignment != 0 && (alignment & (alignment - 1)) == 0 && handle >= 0 && handle <= 7) {
    if (alignment < 32) alignment = 32;
    size = (size + 31) & ~31u;
    const uint32_t slot = HeapSlot::at(handle);
    uint32_t best = 0;
    uint32_t bestPad = 0;
    if (HeapSlot::base.get(slot) != 0) {
      for (uint32_t b = HeapSlot::freeHead.get(slot); b != 0; b = BlockHeader::next.get(b)) {
        const uint32_t pad = (alignment - (b + 16) % alignment) % alignment;
        const uint32_t blockSize = BlockHeader::size.get(b);
        if (blockSize == size && pad == 0) {
          best = b;
          bestPad = 0;
          break;
        }
        if (uint64_t(blockSize) >= uint64_t(size) + pad &&
            (best == 0 || blockSize < BlockHeader::size.get(best))) {
          best = b;
          bestPad = pad;
        }
      }
    }
    if (best != 0) {
      const uint32_t b = best;
      const uint32_t needed = size + bestPad;
      if (uint64_t(BlockHeader::size.get(b)) > uint64_t(needed) + 16) {
        const uint32_t split = b + 16 + needed;
        const uint32_t next = BlockHeader::next.get(b);
        BlockHeader::tag.set(split, kIpcBlockFree);
        BlockHeader::size.set(split, BlockHeader::size.get(b) - needed - 16);
        BlockHeader::prev.set(split, b);
        BlockHeader::next.set(split, next);
        if (next != 0) BlockHeader::prev.set(next, split);
        BlockHeader::next.set(b, split);
        BlockHeader::size.set(b, needed);
      }
      BlockHeader::tag.set(b, kIpcBlockUsed);
      const uint32_t prev = BlockHeader::prev.get(b);
      const uint32_t next = BlockHeader::next.get(b);
      if (prev != 0) BlockHeader::next.set(prev, next); else HeapSlot::freeHead.set(slot, next);
      if (next != 0) BlockHeader::prev.set(next, prev);
      BlockHeader::next.set(b, 0);
      BlockHeader::prev.set(b, 0);
      payload = b + 16 + bestPad;
      if (bestPad != 0) {
        BlockHeader::tag.set(payload - 16, kIpcBlockMarker);
        BlockHeader::prev.set(payload - 16, b);
      }
    }
  }
  restore(ctx, state);
  return payload;
}

int32_t ipcFree(GuestCpuContext& ctx, int32_t handle, uint32_t address) {
  const uint32_t state = disable(ctx);
  int32_t result = -4;
  const uint32_t slot = HeapSlot::at(handle < 0 || handle > 7 ? 0 : handle);
  const uint32_t base = HeapSlot::base.get(slot);
  if (address != 0 && handle >= 0 && handle <= 7 && base != 0 && address >= base + 16 &&
      address <= base + HeapSlot::size.get(slot)) {
    uint32_t h = address - 16;
    if (BlockHeader::tag.get(h) == kIpcBlockMarker) h = read32(address - 8);
    // A block header lies inside the heap; a marker that points elsewhere
    // names nothing this heap can free.
    if (h >= base && h + 16 <= base + HeapSlot::size.get(slot) && BlockHeader::tag.get(h) == kIpcBlockUsed) {
      BlockHeader::tag.set(h, kIpcBlockFree);
      uint32_t c = 0;
      for (uint32_t b = HeapSlot::freeHead.get(slot); b != 0 && b < h; b = BlockHeader::next.get(b)) c = b;
      const uint32_t next = c != 0 ? BlockHeader::next.get(c) : HeapSlot::freeHead.get(slot);
      BlockHeader::prev.set(h, c);
      BlockHeader::next.set(h, next);
      if (c != 0) BlockHeader::next.set(c, h); else HeapSlot::freeHead.set(slot, h);
      if (next != 0) BlockHeader::prev.set(next, h);
      if (next != 0 && h + 16 + BlockHeader::size.get(h) == next) {
        BlockHeader::size.set(h, BlockHeader::size.get(h) + BlockHeader::size.get(next) + 16);
        const uint32_t after = BlockHeader::next.get(next);
        BlockHeader::next.set(h, after);
        if (after != 0) BlockHeader::prev.set(after, h);
      }
      const uint32_t p = BlockHeader::prev.get(h);
      if (p != 0 && p + 16 + BlockHeader::size.get(p) == h) {
        BlockHeader::size.set(p, BlockHeader::size.get(p) + BlockHeader::size.get(h) + 16);
        const uint32_t after = BlockHeader::next.get(h);
        BlockHeader::next.set(p, after);
        if (after != 0) BlockHeader::prev.set(after, p);
      }
      result = 0;
    }
  }
  restore(ctx, state);
  return result;
}

// --- Driver ---------------------------------------------------------------

int32_t driverHeapHandle() { return int32_t(read32(kIpcDriverHeap)) - 1; }

// initIpc: once, carves the driver's request heap off the buffer area and
// installs the IPC interrupt handler; 0, or -22 when the area is too small.
GUEST_FUNCTION(0x800e4210, initIpc) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  int32_t result = 0;
  if (read32(kIpcInitDone) == 0) {
    write32(kIpcInitDone, 1);
    write32(kIpcSendCredit, 1);
    guestCall(ctx, kIpcInitBufferArea, kInitIpcSite);
    const uint32_t low = memRead32(kIpcBufferLow);
    const uint32_t high = guestCall(ctx, kGetIpcBufferHigh, kInitIpcSite);
    if (uint64_t(high) < uint64_t(low) + kIpcDriverHeapSize) {
      result = kIpcNoMemory;
    } else {
      write32(kIpcDriverHeap, uint32_t(createIpcHeap(ctx, low, kIpcDriverHeapSize) + 1));
      guestCall(ctx, kSetIpcBufferLow, kInitIpcSite, low + kIpcDriverHeapSize);
      guestCall(ctx, kSetInterruptHandler, kInitIpcSite, kIpcInterrupt, kIpcInterruptHandler);
      guestCall(ctx, kUnmaskInterrupts, kInitIpcSite, 1u << (31 - kIpcInterrupt));
      writeIpcRegister(kControlIndex, 0x38);
      initIpcRequestRegistry();
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// The handler of the IPC interrupt: r3 = interrupt, r4 = the interrupted
// context. At most one reply, then an acknowledgement.
HOST_CALLBACK(0x817F0000, ipcInterruptHandler) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t context = ctx.r[4];
  if ((readIpcRegister(kControlIndex) & 0x14) == 0x14) handleIpcReply(ctx, context);
  if ((readIpcRegister(kControlIndex) & 0x22) == 0x22) {
    controlAction(0x02);
    writeIpcRegister(kFlagsIndex, kIpcFlag);
    if (readS32(kIpcSendCredit) <= 0) {
      write32(kIpcSendCredit, uint32_t(readS32(kIpcSendCredit) + 1));
      countIpcAcknowledge();
    }
    if (readS32(kIpcSendCredit) > 0) {
      if (read32(kIpcRestartFlag) != 0) {
        const uint32_t request = read32(kIpcRestartRequest);
        IpcRequest::result.set(request, 0);
        write32(kIpcRestartFlag, 0);
        guestCall(ctx, kWakeThreadQueue, kDriverSite, request + IpcRequest::kWaitQueue);
        controlAction(0x08);
      }
      sendNextRequest();
    }
  }
  frame.leave(ctx);
}

int32_t issueIpcRequest(GuestCpuContext& ctx, uint32_t request, uint32_t callback) {
  if (request == 0) return kIpcInvalid;
  if (callback == 0) guestCall(ctx, kInitThreadQueue, kDriverSite, request + IpcRequest::kWaitQueue);
  guestCall(ctx, kFlushDataCacheRange, kDriverSite, request, 32u);
  const uint32_t state = disable(ctx);
  if (read32(kIpcQueuedCount) - read32(kIpcSentCount) >= kRingSlots) {
    restore(ctx, state);
    ipcFree(ctx, driverHeapHandle(), request);
    return kIpcQueueFull;
  }
  const uint32_t index = read32(kIpcQueueIndex);
  write32(kIpcRing + 4 * index, request);
  write32(kIpcQueueIndex, (index + 1) & (kRingSlots - 1));
  write32(kIpcQueuedCount, read32(kIpcQueuedCount) + 1);
  registerIpcRequest(request, IpcRequest::fd.get(request));
  if (readS32(kIpcSendCredit) > 0) sendNextRequest();
  if (callback == 0) guestCall(ctx, kSleepOnThreadQueue, kDriverSite, request + IpcRequest::kWaitQueue);
  restore(ctx, state);
  if (callback != 0) return 0;
  const int32_t result = int32_t(IpcRequest::result.get(request));
  ipcFree(ctx, driverHeapHandle(), request);
  return result;
}
