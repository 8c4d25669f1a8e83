// The request calls: open, close, read, write, seek, ioctl and ioctlv, each
// synchronous or with a completion callback.
#include "guest/system/ipc/callees.h"
#include "guest/system/ipc/ipc_records.h"
#include "runtime/guest.h"

namespace {

constexpr uint32_t kRequestSite = 0x800e4628;

void flush(GuestCpuContext& ctx, uint32_t address, uint32_t length) {
  guestCall(ctx, kFlushDataCacheRange, kRequestSite, address, length);
}

// A request block from the driver's heap with the common words filled in,
// or 0.
uint32_t newRequest(GuestCpuContext& ctx, uint32_t command, int32_t fd, uint32_t callback, uint32_t arg) {
  const uint32_t request = ipcAlloc(ctx, driverHeapHandle(), IpcRequest::kSize, 32);
  if (request == 0) return 0;
  IpcRequest::callback.set(request, callback);
  IpcRequest::callbackArg.set(request, arg);
  IpcRequest::expectsRestart.set(request, 0);
  IpcRequest::command.set(request, command);
  IpcRequest::fd.set(request, uint32_t(fd));
  return request;
}

// Fills the ioctlv words and hands the vector's buffers to the I/O OS.
void prepareIoctlv(GuestCpuContext& ctx, uint32_t request, uint32_t number, uint32_t inputCount,
                   uint32_t outputCount, uint32_t vector) {
  IpcRequest::setArg(request, 0, number);
  IpcRequest::setArg(request, 1, inputCount);
  IpcRequest::setArg(request, 2, outputCount);
  IpcRequest::setArg(request, 3, vector);
  auto convert = [&](uint32_t index) {
    const uint32_t entry = vector + 8 * index;
    const uint32_t address = read32(entry);
    flush(ctx, address, read32(entry + 4));
    write32(entry, toPhysical(address));
  };
  for (uint32_t i = inputCount; i < inputCount + outputCount; ++i) convert(i);
  for (uint32_t i = 0; i < inputCount; ++i) convert(i);
  flush(ctx, vector, (inputCount + outputCount) * 8);
  IpcRequest::setArg(request, 3, toPhysical(vector));
}

}  // namespace

uint32_t boundedStringLength(uint32_t string, uint32_t n) {
  uint32_t length = 0;
  while (length < n && read8(string + length) != 0) ++length;
  return length;
}

int32_t ipcOpenAsync(GuestCpuContext& ctx, uint32_t path, uint32_t mode, uint32_t callback, uint32_t arg) {
  const uint32_t request = newRequest(ctx, kIpcCommandOpen, 0, callback, arg);
  if (request == 0) return kIpcNoMemory;
  flush(ctx, path, boundedStringLength(path, 64) + 1);
  IpcRequest::setArg(request, 0, path - 0x80000000u);
  IpcRequest::setArg(request, 1, mode);
  return issueIpcRequest(ctx, request, callback);
}

int32_t iosCloseAsync(GuestCpuContext& ctx, int32_t fd, uint32_t callback, uint32_t arg) {
  const uint32_t request = newRequest(ctx, kIpcCommandClose, fd, callback, arg);
  if (request == 0) return kIpcNoMemory;
  return issueIpcRequest(ctx, request, callback);
}

int32_t iosReadAsync(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length, uint32_t callback,
                     uint32_t arg) {
  const uint32_t request = newRequest(ctx, kIpcCommandRead, fd, callback, arg);
  if (request == 0) return kIpcNoMemory;
  guestCall(ctx, kInvalidateDataCacheRange, kRequestSite, buffer, length);
  IpcRequest::setArg(request, 0, toPhysical(buffer));
  IpcRequest::setArg(request, 1, length);
  return issueIpcRequest(ctx, request, callback);
}

int32_t iosWriteAsync(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length, uint32_t callback,
                      uint32_t arg) {
  const uint32_t request = newRequest(ctx, kIpcCommandWrite, fd, callback, arg);
  if (request == 0) return kIpcNoMemory;
  IpcRequest::setArg(request, 0, toPhysical(buffer));
  IpcRequest::setArg(request, 1, length);
  flush(ctx, buffer, length);
  return issueIpcRequest(ctx, request, callback);
}

int32_t iosSeekAsync(GuestCpuContext& ctx, int32_t fd, int32_t offset, int32_t whence, uint32_t callback,
                     uint32_t arg) {
  const uint32_t request = newRequest(ctx, kIpcCommandSeek, fd, callback, arg);
  if (request == 0) return kIpcNoMemory;
  IpcRequest::setArg(request, 0, uint32_t(offset));
  IpcRequest::setArg(request, 1, uint32_t(whence));
  return issueIpcRequest(ctx, request, callback);
}

int32_t ipcIoctlAsyncCall(GuestCpuContext& ctx, int32_t fd, uint32_t number, uint32_t input, uint32_t inputLength,
                          uint32_t output, uint32_t outputLength, uint32_t callback, uint32_t arg) {
  const uint32_t request = newRequest(ctx, kIpcCommandIoctl, fd, callback, arg);
  if (request == 0) return kIpcNoMemory;
  IpcRequest::setArg(request, 0, number);
  IpcRequest::setArg(request, 3, toPhysical(output));
  IpcRequest::setArg(request, 4, outputLength);
  IpcRequest::setArg(request, 1, toPhysical(input));
  IpcRequest::setArg(request, 2, inputLength);
  flush(ctx, input, inputLength);
  flush(ctx, output, outputLength);
  return issueIpcRequest(ctx, request, callback);
}

int32_t iosIoctlvAsyncCall(GuestCpuContext& ctx, int32_t fd, uint32_t number, uint32_t inputCount,
                           uint32_t outputCount, uint32_t vector, uint32_t callback, uint32_t arg,
                           uint32_t expectsRestart) {
  const uint32_t request = newRequest(ctx, kIpcCommandIoctlv, fd, callback, arg);
  if (request == 0) return kIpcNoMemory;
  IpcRequest::expectsRestart.set(request, expectsRestart);
  prepareIoctlv(ctx, request, number, inputCount, outputCount, vector);
  return issueIpcRequest(ctx, request, callback);
}

// ipcOpen(path, mode) -> descriptor or a negative result.
GUEST_FUNCTION(0x800e4628, ipcOpen) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(ipcOpenAsync(ctx, ctx.r[3], ctx.r[4], 0, 0));
  frame.leave(ctx);
}

// iosClose(fd).
GUEST_FUNCTION(0x800e4808, iosClose) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(iosCloseAsync(ctx, int32_t(ctx.r[3]), 0, 0));
  frame.leave(ctx);
}

// ipcIoctlAsync(fd, number, input, input length, output, output length,
// callback, argument).
GUEST_FUNCTION(0x800e4e88, ipcIoctlAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(ipcIoctlAsyncCall(ctx, int32_t(ctx.r[3]), ctx.r[4], ctx.r[5], ctx.r[6], ctx.r[7], ctx.r[8],
                                        ctx.r[9], ctx.r[10]));
  frame.leave(ctx);
}

// iosIoctl(fd, number, input, input length, output, output length).
GUEST_FUNCTION(0x800e4fc0, iosIoctl) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(
      ipcIoctlAsyncCall(ctx, int32_t(ctx.r[3]), ctx.r[4], ctx.r[5], ctx.r[6], ctx.r[7], ctx.r[8], 0, 0));
  frame.leave(ctx);
}

// iosIoctlvAsync(fd, number, input count, output count, vector, callback,
// argument).
GUEST_FUNCTION(0x800e522c, iosIoctlvAsync) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] = uint32_t(
      iosIoctlvAsyncCall(ctx, int32_t(ctx.r[3]), ctx.r[4], ctx.r[5], ctx.r[6], ctx.r[7], ctx.r[8], ctx.r[9]));
  frame.leave(ctx);
}

// ipcIoctlv(fd, number, input count, output count, vector).
GUEST_FUNCTION(0x800e5310, ipcIoctlv) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] =
      uint32_t(iosIoctlvAsyncCall(ctx, int32_t(ctx.r[3]), ctx.r[4], ctx.r[5], ctx.r[6], ctx.r[7], 0, 0));
  frame.leave(ctx);
}

// ipcIoctlvRestart: an ioctlv after which the I/O OS restarts; synchronous.
GUEST_FUNCTION(0x800e53ec, ipcIoctlvRestart) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  ctx.r[3] =
      uint32_t(iosIoctlvAsyncCall(ctx, int32_t(ctx.r[3]), ctx.r[4], ctx.r[5], ctx.r[6], ctx.r[7], 0, 0, 1));
  frame.leave(ctx);
}
