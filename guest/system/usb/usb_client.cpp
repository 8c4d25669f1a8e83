// The USB host client: the device node of the Bluetooth controller opened
// and closed, and control, bulk and interrupt transfers as asynchronous
// vector requests whose fields travel in buffers of a private heap.
#include <cstdio>

#include "guest/system/ipc/ipc_records.h"
#include "guest/system/usb/callees.h"
#include "guest/system/usb/usb_client.h"
#include "runtime/guest.h"

namespace {

// Client state whose place is not known; the heap is kept plus one so that
// the zeroed area reads as "no heap" (-1).
constexpr uint32_t kHeap = kHostDataArea + 0x5400;  // heap + 1
constexpr uint32_t kSavedLow = kHostDataArea + 0x5404;
constexpr uint32_t kSavedHigh = kHostDataArea + 0x5408;
constexpr uint32_t kHeapSize = 4096;
constexpr uint32_t kSite = 0x800f8b50;

struct UsbRequest {
  static constexpr uint32_t kSize = 128;
  static constexpr GuestField<uint32_t> callback{0};
  static constexpr GuestField<uint32_t> callbackArg{4};
  static constexpr uint32_t kBuffers = 8;  // 7 words
  static constexpr GuestField<uint32_t> count{36};
};

int32_t heap() { return int32_t(read32(kHeap)) - 1; }
uint32_t take(GuestCpuContext& ctx, uint32_t size) { return ipcAlloc(ctx, heap(), size, 32); }
void give(GuestCpuContext& ctx, uint32_t buffer) {
  if (buffer != 0) ipcFree(ctx, heap(), buffer);
}
void flush(GuestCpuContext& ctx, uint32_t address, uint32_t length) {
  guestCall(ctx, kFlushDataCacheRange, kSite, address, length);
}

// The common body of the bulk and interrupt transfers.
int32_t usbTransfer(GuestCpuContext& ctx, int32_t fd, uint32_t endpoint, uint32_t length, uint32_t data,
                    uint32_t number, uint32_t callback, uint32_t arg) {
  const uint32_t table = take(ctx, 96), ep = take(ctx, 32), len = take(ctx, 32);
  if (table == 0 || ep == 0 || len == 0) {
    give(ctx, ep), give(ctx, len), give(ctx, table);
    return kIpcNoMemory;
  }
  write8(ep, uint8_t(endpoint));
  write16(len, uint16_t(length));
  const uint32_t vector[6] = {ep, 1, len, 2, data, length & 0xFFFF};
  for (uint32_t i = 0; i < 6; ++i) write32(table + 4 * i, vector[i]);
  flush(ctx, ep, 32), flush(ctx, len, 32), flush(ctx, table, 96);
  const uint32_t request = take(ctx, UsbRequest::kSize);
  if (request == 0) {
    give(ctx, ep), give(ctx, len), give(ctx, table);
    return kIpcNoMemory;
  }
  UsbRequest::callback.set(request, callback);
  UsbRequest::callbackArg.set(request, arg);
  write32(request + UsbRequest::kBuffers + 0, ep);
  write32(request + UsbRequest::kBuffers + 4, len);
  write32(request + UsbRequest::kBuffers + 8, table);
  UsbRequest::count.set(request, 3);
  const int32_t result = int32_t(guestCall(ctx, kIosIoctlvAsync, kSite, uint32_t(fd), number, 2u, 1u, table,
                                           kUsbRequestDone, request));
  if (result < 0) give(ctx, request), give(ctx, ep), give(ctx, len), give(ctx, table);
  return result;
}

void transferEntry(GuestCpuContext& ctx, uint32_t number, bool invalidate) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t fd = ctx.r[3], endpoint = ctx.r[4], length = ctx.r[5] & 0xFFFF, data = ctx.r[6],
                 callback = ctx.r[7], arg = ctx.r[8];
  guestCall(ctx, invalidate ? kInvalidateDataCacheRange : kFlushDataCacheRange, kSite, data, length);
  ctx.r[3] = uint32_t(usbTransfer(ctx, int32_t(fd), endpoint, length, data, number, callback, arg));
  frame.leave(ctx);
}

}  // namespace

// usbInit() -> 0, or -22.
GUEST_FUNCTION(0x800f8b50, usbInit) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t state = guestCall(ctx, kDisableInterrupts, kSite);
  int32_t result = 0;
  if (heap() == -1) {
    bool ok = true;
    if (read32(kSavedLow) == 0) {
      write32(kSavedLow, guestCall(ctx, kGetIpcBufferLow, kSite));
      write32(kSavedHigh, guestCall(ctx, kGetIpcBufferHigh, kSite));
      if (uint64_t(read32(kSavedLow)) + kHeapSize > read32(kSavedHigh)) {
        ok = false;
        result = kIpcNoMemory;
      } else {
        guestCall(ctx, kSetIpcBufferLow, kSite, read32(kSavedLow) + kHeapSize);
      }
    }
    if (ok) {
      const int32_t created = createIpcHeap(ctx, read32(kSavedLow), kHeapSize);
      write32(kHeap, uint32_t(created + 1));
      if (created < 0) result = kIpcNoMemory;
    }
  }
  guestCall(ctx, kRestoreInterrupts, kSite, state);
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// usbOpenDevice(name, vendor, product, handle pointer) -> the open's answer.
GUEST_FUNCTION(0x800f8dac, usbOpenDevice) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t name = ctx.r[3], vendor = ctx.r[4] & 0xFFFF, product = ctx.r[5] & 0xFFFF, handle = ctx.r[6];
  int32_t result = kIpcInvalid;
  if (handle != 0) {
    const uint32_t buffer = take(ctx, 128);
    result = kIpcNoMemory;
    if (buffer != 0) {
      char device[64];
      uint32_t i = 0;
      for (; i < 48 && read8(name + i) != 0; ++i) device[i] = char(read8(name + i));
      device[i] = 0;
      char path[96];
      std::snprintf(path, sizeof path, "/dev/usb/%s/%x/%x", device, vendor, product);
      uint32_t j = 0;
      for (; path[j] != 0 && j < 63; ++j) write8(buffer + 64 + j, uint8_t(path[j]));
      write8(buffer + 64 + j, 0);
      result = int32_t(guestCall(ctx, kIpcOpen, kSite, buffer + 64, 0u));
      write32(handle, uint32_t(result));
      give(ctx, buffer);
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// usbCloseAsync(handle, callback, argument) -> the queueing result.
GUEST_FUNCTION(0x800f8ee0, usbCloseAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t fd = ctx.r[3], callback = ctx.r[4], arg = ctx.r[5];
  const uint32_t request = take(ctx, UsbRequest::kSize);
  int32_t result = kIpcNoMemory;
  if (request != 0) {
    UsbRequest::callback.set(request, callback);
    UsbRequest::callbackArg.set(request, arg);
    UsbRequest::count.set(request, 0);
    result = iosCloseAsync(ctx, int32_t(fd), kUsbRequestDone, request);
    if (result < 0) give(ctx, request);
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}

// usbRequestDone(answer, request): gives the buffers back, then calls back.
HOST_CALLBACK(0x817F0400, usbRequestDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t answer = ctx.r[3], request = ctx.r[4];
  const uint32_t count = UsbRequest::count.get(request);
  for (uint32_t i = 0; i < count && i < 7; ++i) give(ctx, read32(request + UsbRequest::kBuffers + 4 * i));
  const uint32_t callback = UsbRequest::callback.get(request);
  if (callback != 0) guestCall(ctx, callback, kSite, answer, UsbRequest::callbackArg.get(request));
  give(ctx, request);
  ctx.r[3] = answer;
  frame.leave(ctx);
}

// usbReadInterruptAsync(handle, endpoint, length, data, callback, argument).
GUEST_FUNCTION(0x800f9320, usbReadInterruptAsync) { transferEntry(ctx, 2, true); }
// usbReadBulkAsync: the same with a bulk transfer.
GUEST_FUNCTION(0x800f9394, usbReadBulkAsync) { transferEntry(ctx, 1, true); }
// usbWriteBulkAsync: a bulk transfer whose data the device reads.
GUEST_FUNCTION(0x800f9408, usbWriteBulkAsync) { transferEntry(ctx, 1, false); }

// usbControlMessageAsync(handle, request type, request, value, index,
// length, data, callback; argument on the stack).
GUEST_FUNCTION(0x800f9a10, usbControlMessageAsync) {
  const uint32_t arg = memRead32(ctx.r[1] + 8);
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const uint32_t fd = ctx.r[3], type = ctx.r[4] & 0xFF, req = ctx.r[5] & 0xFF, value = ctx.r[6] & 0xFFFF,
                 index = ctx.r[7] & 0xFFFF, length = ctx.r[8] & 0xFFFF, data = ctx.r[9], callback = ctx.r[10];
  flush(ctx, data, length);
  int32_t result = kIpcInvalid;
  if (!((data == 0 && length != 0) || data % 32 != 0)) {
    uint32_t buffers[7];
    buffers[6] = take(ctx, 224);
    bool ok = buffers[6] != 0;
    for (uint32_t i = 0; i < 6; ++i) {
      buffers[i] = take(ctx, 32);
      ok = ok && buffers[i] != 0;
    }
    uint32_t request = 0;
    if (ok) {
      write8(buffers[0], uint8_t(type));
      write8(buffers[1], uint8_t(req));
      write16(buffers[2], uint16_t((value & 0xFF) << 8 | value >> 8));
      write16(buffers[3], uint16_t((index & 0xFF) << 8 | index >> 8));
      write16(buffers[4], uint16_t((length & 0xFF) << 8 | length >> 8));
      write8(buffers[5], 0);
      const uint32_t sizes[7] = {1, 1, 2, 2, 2, 1, length};
      for (uint32_t i = 0; i < 6; ++i) {
        write32(buffers[6] + 8 * i, buffers[i]);
        write32(buffers[6] + 8 * i + 4, sizes[i]);
      }
      write32(buffers[6] + 48, data);
      write32(buffers[6] + 52, length);
      for (uint32_t i = 0; i < 6; ++i) flush(ctx, buffers[i], 32);
      flush(ctx, buffers[6], 224);
      request = take(ctx, UsbRequest::kSize);
    }
    if (request == 0) {
      for (uint32_t i = 0; i < 7; ++i) give(ctx, buffers[i]);
      result = kIpcNoMemory;
    } else {
      UsbRequest::callback.set(request, callback);
      UsbRequest::callbackArg.set(request, arg);
      for (uint32_t i = 0; i < 7; ++i) write32(request + UsbRequest::kBuffers + 4 * i, buffers[i]);
      UsbRequest::count.set(request, 7);
      result = int32_t(guestCall(ctx, kIosIoctlvAsync, kSite, fd, 0u, 6u, 1u, buffers[6], kUsbRequestDone, request));
      if (result < 0) {
        give(ctx, request);
        for (uint32_t i = 0; i < 7; ++i) give(ctx, buffers[i]);
      }
    }
  }
  ctx.r[3] = uint32_t(result);
  frame.leave(ctx);
}
