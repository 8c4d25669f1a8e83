// The file-system client: every request to "/dev/fs" and to the files it
// opens, with a private request heap in the IPC buffer area.
#include "guest/system/fs/fs_client.h"

#include "guest/system/fs/callees.h"
#include "guest/system/ipc/ipc_records.h"
#include "runtime/guest.h"

namespace {

// Client state whose place in the executable is not known. The device
// handle is kept plus one and the first-start flag inverted, so that the
// zeroed area reads as "not open" and "first start".
constexpr uint32_t kDeviceHandle = kHostDataArea + 0x4400;  // handle + 1
constexpr uint32_t kStartedOnce = kHostDataArea + 0x4404;   // 0 = first start pending
constexpr uint32_t kSavedLow = kHostDataArea + 0x4408;
constexpr uint32_t kSavedHigh = kHostDataArea + 0x440C;
constexpr uint32_t kHeapStart = kHostDataArea + 0x4410;
constexpr uint32_t kRequestHeap = kHostDataArea + 0x4414;
constexpr uint32_t kTexts = kHostDataArea + 0x4420;  // device path, shortage report

constexpr uint32_t kHeapSize = 5440;
constexpr uint32_t kSite = kFsRequestDone;

struct FsRequest {
  static constexpr uint32_t kSize = 320;
  static constexpr GuestField<uint32_t> callback{256};
  static constexpr GuestField<uint32_t> callbackArg{260};
  static constexpr GuestField<uint32_t> copyKind{264};
  static constexpr uint32_t kResultPointers = 268;
};

int32_t deviceHandle() { return int32_t(read32(kDeviceHandle)) - 1; }
int32_t requestHeap() { return int32_t(read32(kRequestHeap)) - 1; }

uint32_t text(uint32_t slot, const char* value) {
  const uint32_t address = kTexts + 0x40 * slot;
  uint32_t i = 0;
  for (; value[i] != 0; ++i) write8(address + i, uint8_t(value[i]));
  write8(address + i, 0);
  return address;
}

bool validPath(uint32_t path) { return path != 0 && boundedStringLength(path, 64) < 64; }
bool aligned(uint32_t buffer) { return buffer % 32 == 0; }

void copyPath(uint32_t dest, uint32_t path) {
  const uint32_t length = boundedStringLength(path, 64);
  for (uint32_t i = 0; i <= length; ++i) write8(dest + i, read8(path + i));
}

// An FsRequest with the completion fields set, or 0.
uint32_t takeRequest(GuestCpuContext& ctx, bool async, uint32_t callback, uint32_t arg, uint32_t copyKind) {
  const uint32_t request = ipcAlloc(ctx, requestHeap(), FsRequest::kSize, 32);
  if (request != 0 && async) {
    FsRequest::callback.set(request, callback);
    FsRequest::callbackArg.set(request, arg);
    FsRequest::copyKind.set(request, copyKind);
  }
  return request;
}
int32_t noRequest(bool async) { return async ? kFsNoRequestAsync : kIpcNoMemory; }

void copyAttributes(uint32_t record, uint32_t pointers) {
  write32(read32(pointers + 0), read32(record + 0));
  write16(read32(pointers + 4), read16(record + 4));
  write32(read32(pointers + 8), read8(record + 73));
  write32(read32(pointers + 12), read8(record + 70));
  write32(read32(pointers + 16), read8(record + 71));
  write32(read32(pointers + 20), read8(record + 72));
}

// Sends an ioctl on the device; the synchronous form gives the request back.
int32_t sendIoctl(GuestCpuContext& ctx, uint32_t request, bool async, int32_t fd, uint32_t number, uint32_t input,
                  uint32_t inputLength, uint32_t output, uint32_t outputLength) {
  if (async)
    return int32_t(guestCall(ctx, kIpcIoctlAsync, kSite, uint32_t(fd), number, input, inputLength, output,
                             outputLength, kFsRequestDone, request));
  return int32_t(guestCall(ctx, kIosIoctl, kSite, uint32_t(fd), number, input, inputLength, output, outputLength));
}
int32_t sendIoctlv(GuestCpuContext& ctx, uint32_t request, bool async, uint32_t number, uint32_t inputCount,
                   uint32_t outputCount, uint32_t vector) {
  if (async)
    return int32_t(guestCall(ctx, kIosIoctlvAsync, kSite, uint32_t(deviceHandle()), number, inputCount,
                             outputCount, vector, kFsRequestDone, request));
  return int32_t(guestCall(ctx, kIpcIoctlv, kSite, uint32_t(deviceHandle()), number, inputCount, outputCount, vector));
}

// The end of a request call: a synchronous request goes back to the heap,
// and so does an asynchronous one the IPC layer refused (no completion
// will give it back).
int32_t finish(GuestCpuContext& ctx, uint32_t request, bool async, int32_t result) {
  if (!async || result < 0) ipcFree(ctx, requestHeap(), request);
  return result;
}

int32_t create(GuestCpuContext& ctx, uint32_t number, uint32_t path, uint32_t attribute, uint32_t ownerPerm,
               uint32_t groupPerm, uint32_t otherPerm, uint32_t callback, uint32_t arg, bool async) {
  if (!validPath(path) || deviceHandle() < 0) return kFsInvalid;
  const uint32_t request = takeRequest(ctx, async, callback, arg, 0);
  if (request == 0) return noRequest(async);
  copyPath(request + 6, path);
  write8(request + 70, uint8_t(ownerPerm));
  write8(request + 71, uint8_t(groupPerm));
  write8(request + 72, uint8_t(otherPerm));
  write8(request + 73, uint8_t(attribute));
  return finish(ctx, request, async, sendIoctl(ctx, request, async, deviceHandle(), number, request, 76, 0, 0));
}

// File calls: the asynchronous forms take a request only for the callback.
uint32_t completionRequest(GuestCpuContext& ctx, uint32_t callback, uint32_t arg) {
  return takeRequest(ctx, true, callback, arg, 0);
}

}  // namespace

// fsRequestDone(answer, request): copies results out, calls the caller's
// callback and gives the request back.
HOST_CALLBACK(0x817F0100, fsRequestDone) {
  GuestFrame frame = GuestFrame::enter(ctx, 0);
  const int32_t answer = int32_t(ctx.r[3]);
  const uint32_t request = ctx.r[4];
  if (answer == 0) {
    const uint32_t kind = FsRequest::copyKind.get(request);
    if (kind == 2) write32(read32(request + FsRequest::kResultPointers), read32(request + 96));
    if (kind == 3) copyAttributes(request + 64, request + FsRequest::kResultPointers);
  }
  const uint32_t callback = FsRequest::callback.get(request);
  if (callback != 0) guestCall(ctx, callback, kSite, uint32_t(answer), FsRequest::callbackArg.get(request));
  ipcFree(ctx, requestHeap(), request);
  ctx.r[3] = uint32_t(answer);
  frame.leave(ctx);
}

int32_t fsInit(GuestCpuContext& ctx) {
  const bool first = read32(kStartedOnce) == 0;
  if (first) {
    write32(kSavedLow, guestCall(ctx, kGetIpcBufferLow, kSite));
    write32(kSavedHigh, guestCall(ctx, kGetIpcBufferHigh, kSite));
  }
  const uint32_t start = (read32(kSavedLow) + 31) & ~31u;
  write32(kHeapStart, start);
  const uint32_t report = text(1, "fs: the IPC buffer area is too small\n");
  if (first && uint64_t(start) + 64 > read32(kSavedHigh)) {
    guestCall(ctx, kReportMessage, kSite, report);
    return kIpcNoMemory;
  }
  copyPath(start, text(0, "/dev/fs"));
  const int32_t handle = int32_t(guestCall(ctx, kIpcOpen, kSite, start, 0u));
  write32(kDeviceHandle, uint32_t(handle + 1));
  if (handle < 0) return handle;
  if (first) {
    if (uint64_t(start) + kHeapSize > read32(kSavedHigh)) {
      guestCall(ctx, kReportMessage, kSite, report);
      return kIpcNoMemory;
    }
    guestCall(ctx, kSetIpcBufferLow, kSite, start + kHeapSize);
    write32(kStartedOnce, 1);
  }
  // A second start rebuilds the heap on the same bytes.
  const int32_t previous = requestHeap();
  if (previous >= 0) write32(kIpcHeapTable + 16 * uint32_t(previous), 0);
  const int32_t heap = createIpcHeap(ctx, start, kHeapSize);
  write32(kRequestHeap, uint32_t(heap + 1));
  return heap < 0 ? kIpcNoMemory : 0;
}

int32_t fsCreateDir(GuestCpuContext& ctx, uint32_t path, uint32_t attribute, uint32_t ownerPerm, uint32_t groupPerm,
                    uint32_t otherPerm, uint32_t callback, uint32_t arg, bool async) {
  return create(ctx, 3, path, attribute, ownerPerm, groupPerm, otherPerm, callback, arg, async);
}

int32_t fsCreateFile(GuestCpuContext& ctx, uint32_t path, uint32_t attribute, uint32_t ownerPerm,
                     uint32_t groupPerm, uint32_t otherPerm, uint32_t callback, uint32_t arg, bool async) {
  return create(ctx, 9, path, attribute, ownerPerm, groupPerm, otherPerm, callback, arg, async);
}

int32_t fsReadDir(GuestCpuContext& ctx, uint32_t path, uint32_t names, uint32_t count, uint32_t callback,
                  uint32_t arg, bool async) {
  if (!validPath(path) || count == 0 || deviceHandle() < 0 || !aligned(names)) return kFsInvalid;
  const uint32_t request = takeRequest(ctx, async, callback, arg, 2);
  if (request == 0) return noRequest(async);
  if (async) write32(request + FsRequest::kResultPointers, count);
  copyPath(request + 32, path);
  const uint32_t countWord = request + 96;
  write32(request + 0, request + 32);
  write32(request + 4, 64);
  write32(request + 8, countWord);
  write32(request + 12, 4);
  int32_t result;
  if (names == 0) {
    result = sendIoctlv(ctx, request, async, 4, 1, 1, request);
  } else {
    write32(countWord, read32(count));
    write32(request + 16, names);
    write32(request + 20, 13 * read32(count));
    write32(request + 24, countWord);
    write32(request + 28, 4);
    result = sendIoctlv(ctx, request, async, 4, 2, 2, request);
  }
  if (!async && result == 0) write32(count, read32(countWord));
  return finish(ctx, request, async, result);
}

int32_t fsGetAttr(GuestCpuContext& ctx, uint32_t path, const uint32_t out[6], uint32_t callback, uint32_t arg,
                  bool async) {
  if (!validPath(path) || deviceHandle() < 0) return kFsInvalid;
  for (int i = 0; i < 6; ++i)
    if (out[i] == 0) return kFsInvalid;
  const uint32_t request = takeRequest(ctx, async, callback, arg, 3);
  if (request == 0) return noRequest(async);
  // The synchronous form keeps the pointers in the request as well.
  for (uint32_t i = 0; i < 6; ++i) write32(request + FsRequest::kResultPointers + 4 * i, out[i]);
  copyPath(request, path);
  const int32_t result = sendIoctl(ctx, request, async, deviceHandle(), 6, request, 64, request + 64, 76);
  if (!async && result == 0) copyAttributes(request + 64, request + FsRequest::kResultPointers);
  return finish(ctx, request, async, result);
}

int32_t fsDelete(GuestCpuContext& ctx, uint32_t path, uint32_t callback, uint32_t arg, bool async) {
  if (!validPath(path) || deviceHandle() < 0) return kFsInvalid;
  const uint32_t request = takeRequest(ctx, async, callback, arg, 0);
  if (request == 0) return noRequest(async);
  copyPath(request, path);
  return finish(ctx, request, async, sendIoctl(ctx, request, async, deviceHandle(), 7, request, 64, 0, 0));
}

int32_t fsRename(GuestCpuContext& ctx, uint32_t oldPath, uint32_t newPath, uint32_t callback, uint32_t arg,
                 bool async) {
  if (!validPath(oldPath) || !validPath(newPath) || deviceHandle() < 0) return kFsInvalid;
  const uint32_t request = takeRequest(ctx, async, callback, arg, 0);
  if (request == 0) return noRequest(async);
  copyPath(request, oldPath);
  copyPath(request + 64, newPath);
  return finish(ctx, request, async, sendIoctl(ctx, request, async, deviceHandle(), 8, request, 128, 0, 0));
}

int32_t fsGetUsage(GuestCpuContext& ctx, uint32_t path, uint32_t blocks, uint32_t entries) {
  if (!validPath(path) || blocks == 0 || entries == 0 || deviceHandle() < 0) return kFsInvalid;
  const uint32_t request = takeRequest(ctx, false, 0, 0, 0);
  if (request == 0) return kIpcNoMemory;
  copyPath(request + 32, path);
  write32(request + 0, request + 32);
  write32(request + 4, 64);
  write32(request + 8, request + 96);
  write32(request + 12, 4);
  write32(request + 16, request + 128);
  write32(request + 20, 4);
  const int32_t result = sendIoctlv(ctx, request, false, 12, 1, 2, request);
  if (result == 0) {
    write32(blocks, read32(request + 96));
    write32(entries, read32(request + 128));
  }
  return finish(ctx, request, false, result);
}

int32_t fsOpen(GuestCpuContext& ctx, uint32_t path, uint32_t mode, uint32_t callback, uint32_t arg, bool async) {
  if (!validPath(path)) return kFsInvalid;
  const uint32_t request = takeRequest(ctx, async, callback, arg, 0);
  if (request == 0) return noRequest(async);
  copyPath(request, path);
  if (async) return finish(ctx, request, true, ipcOpenAsync(ctx, request, mode, kFsRequestDone, request));
  return finish(ctx, request, false, int32_t(guestCall(ctx, kIpcOpen, kSite, request, mode)));
}

int32_t fsGetFileStats(GuestCpuContext& ctx, int32_t fd, uint32_t stats, uint32_t callback, uint32_t arg,
                       bool async) {
  if (stats == 0 || !aligned(stats)) return kFsInvalid;
  if (!async) return sendIoctl(ctx, 0, false, fd, 11, 0, 0, stats, 8);
  const uint32_t request = completionRequest(ctx, callback, arg);
  if (request == 0) return kFsNoRequestAsync;
  return finish(ctx, request, true, sendIoctl(ctx, request, true, fd, 11, 0, 0, stats, 8));
}

int32_t fsRead(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length, uint32_t callback, uint32_t arg,
               bool async) {
  if (buffer == 0 || !aligned(buffer)) return kFsInvalid;
  if (!async) return iosRead(ctx, fd, buffer, length);
  const uint32_t request = completionRequest(ctx, callback, arg);
  if (request == 0) return kFsNoRequestAsync;
  return finish(ctx, request, true, iosReadAsync(ctx, fd, buffer, length, kFsRequestDone, request));
}

int32_t fsWrite(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length, uint32_t callback,
                uint32_t arg, bool async) {
  if (buffer == 0 || !aligned(buffer)) return kFsInvalid;
  if (!async) return iosWrite(ctx, fd, buffer, length);
  const uint32_t request = completionRequest(ctx, callback, arg);
  if (request == 0) return kFsNoRequestAsync;
  return finish(ctx, request, true, iosWriteAsync(ctx, fd, buffer, length, kFsRequestDone, request));
}

int32_t fsSeek(GuestCpuContext& ctx, int32_t fd, int32_t offset, int32_t whence, uint32_t callback, uint32_t arg,
               bool async) {
  if (!async) return iosSeek(ctx, fd, offset, whence);
  const uint32_t request = completionRequest(ctx, callback, arg);
  if (request == 0) return kFsNoRequestAsync;
  return finish(ctx, request, true, iosSeekAsync(ctx, fd, offset, whence, kFsRequestDone, request));
}

int32_t fsClose(GuestCpuContext& ctx, int32_t fd, uint32_t callback, uint32_t arg, bool async) {
  if (!async) return int32_t(guestCall(ctx, kIosClose, kSite, uint32_t(fd)));
  const uint32_t request = completionRequest(ctx, callback, arg);
  if (request == 0) return kFsNoRequestAsync;
  return finish(ctx, request, true, iosCloseAsync(ctx, fd, kFsRequestDone, request));
}

int32_t fsShutdownAsync(GuestCpuContext& ctx, uint32_t callback, uint32_t arg) {
  if (deviceHandle() < 0) return kFsInvalid;
  const uint32_t request = completionRequest(ctx, callback, arg);
  if (request == 0) return kFsNoRequestAsync;
  return finish(ctx, request, true, sendIoctl(ctx, request, true, deviceHandle(), 13, 0, 0, 0, 0));
}
