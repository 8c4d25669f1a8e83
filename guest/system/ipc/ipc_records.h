// The request block shared with the I/O OS, the driver's globals and the
// driver's host-side entry points that the other I/O-OS clients share (the
// request heaps and the request calls that have no place of their own in
// the executable's function table).
#pragma once

#include <cstdint>

#include "runtime/guest.h"

// The 64-byte request block; the I/O OS reads the first 32 bytes.
struct IpcRequest {
  static constexpr uint32_t kSize = 64;
  static constexpr GuestField<uint32_t> command{0x00};
  static constexpr GuestField<uint32_t> result{0x04};
  static constexpr GuestField<uint32_t> fd{0x08};
  static constexpr uint32_t kArgs = 0x0C;  // five words
  static constexpr GuestField<uint32_t> callback{0x20};
  static constexpr GuestField<uint32_t> callbackArg{0x24};
  static constexpr GuestField<uint32_t> expectsRestart{0x28};
  static constexpr uint32_t kWaitQueue = 0x2C;  // ThreadQueue (head, tail)
  static uint32_t arg(uint32_t request, uint32_t n) { return read32(request + kArgs + 4 * n); }
  static void setArg(uint32_t request, uint32_t n, uint32_t value) { write32(request + kArgs + 4 * n, value); }
};

// Request commands.
inline constexpr uint32_t kIpcCommandOpen = 1;
inline constexpr uint32_t kIpcCommandClose = 2;
inline constexpr uint32_t kIpcCommandRead = 3;
inline constexpr uint32_t kIpcCommandWrite = 4;
inline constexpr uint32_t kIpcCommandSeek = 5;
inline constexpr uint32_t kIpcCommandIoctl = 6;
inline constexpr uint32_t kIpcCommandIoctlv = 7;

// Local errors.
inline constexpr int32_t kIpcNoMemory = -22;
inline constexpr int32_t kIpcQueueFull = -8;
inline constexpr int32_t kIpcInvalid = -4;

// Heap block header tags.
inline constexpr uint32_t kIpcBlockFree = 0xBABE0000;
inline constexpr uint32_t kIpcBlockUsed = 0xBABE0001;
inline constexpr uint32_t kIpcBlockMarker = 0xBABE0002;

// Globals of the executable's small data.
inline constexpr uint32_t kIpcBootLow = 0x80455258;   // copy of 0x80003130
inline constexpr uint32_t kIpcBootHigh = 0x80456340;  // copy of 0x80003134
inline constexpr uint32_t kIpcBufferLow = 0x8045624C;
inline constexpr uint32_t kIpcBufferHigh = 0x80456250;

// Driver globals whose place in the executable's data is not known.
inline constexpr uint32_t kIpcHeapTable = kHostDataArea + 0x4000;     // 8 x {base, -, size, free head}
inline constexpr uint32_t kIpcSentCount = kHostDataArea + 0x4080;
inline constexpr uint32_t kIpcQueuedCount = kHostDataArea + 0x4084;
inline constexpr uint32_t kIpcSendIndex = kHostDataArea + 0x4088;
inline constexpr uint32_t kIpcQueueIndex = kHostDataArea + 0x408C;
inline constexpr uint32_t kIpcRing = kHostDataArea + 0x4090;          // 16 request addresses
inline constexpr uint32_t kIpcSendCredit = kHostDataArea + 0x40D0;    // s32, starts at 1
inline constexpr uint32_t kIpcRestartFlag = kHostDataArea + 0x40D4;
inline constexpr uint32_t kIpcRestartRequest = kHostDataArea + 0x40D8;
inline constexpr uint32_t kIpcDriverHeap = kHostDataArea + 0x40DC;    // heap handle + 1; 0 = none
inline constexpr uint32_t kIpcInitDone = kHostDataArea + 0x40E0;
inline constexpr uint32_t kIpcRegistry = kHostDataArea + 0x4100;      // 32 x {request, fd}
inline constexpr uint32_t kIpcInFlight = kHostDataArea + 0x4200;
inline constexpr uint32_t kIpcAwaitingAck = kHostDataArea + 0x4204;

// Entry points the library hands out by address (the interrupt handler,
// request completions, default event callbacks), in the library's block of
// the host-callback range.
inline constexpr uint32_t kIpcInterruptHandler = 0x817F0000;
inline constexpr uint32_t kStmEventHookDone = 0x817F0004;
inline constexpr uint32_t kStmVideoRecordDone = 0x817F0008;
inline constexpr uint32_t kStmDefaultEvent20000 = 0x817F000C;
inline constexpr uint32_t kStmDefaultEvent800 = 0x817F0010;

inline constexpr uint32_t kIpcInterrupt = 27;
inline constexpr uint32_t kIpcDriverHeapSize = 2048;

// Address conversion for the I/O OS; 0 stays 0.
inline uint32_t toPhysical(uint32_t address) { return address == 0 ? 0 : address - 0x80000000u; }
inline uint32_t toVirtual(uint32_t address) { return address == 0 ? 0 : address + 0x80000000u; }

// The request heaps (also the file-system and USB clients').
int32_t createIpcHeap(GuestCpuContext& ctx, uint32_t base, uint32_t size);
uint32_t ipcAlloc(GuestCpuContext& ctx, int32_t handle, uint32_t size, uint32_t alignment);
int32_t ipcFree(GuestCpuContext& ctx, int32_t handle, uint32_t address);

// The driver.
int32_t driverHeapHandle();
int32_t issueIpcRequest(GuestCpuContext& ctx, uint32_t request, uint32_t callback);
uint32_t getIpcArenaHigh();

// The request calls; callback 0 makes an asynchronous form synchronous.
int32_t ipcOpenAsync(GuestCpuContext& ctx, uint32_t path, uint32_t mode, uint32_t callback, uint32_t arg);
int32_t iosCloseAsync(GuestCpuContext& ctx, int32_t fd, uint32_t callback, uint32_t arg);
int32_t iosReadAsync(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length, uint32_t callback,
                     uint32_t arg);
int32_t iosWriteAsync(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length, uint32_t callback,
                      uint32_t arg);
int32_t iosSeekAsync(GuestCpuContext& ctx, int32_t fd, int32_t offset, int32_t whence, uint32_t callback,
                     uint32_t arg);
int32_t ipcIoctlAsyncCall(GuestCpuContext& ctx, int32_t fd, uint32_t number, uint32_t input, uint32_t inputLength,
                          uint32_t output, uint32_t outputLength, uint32_t callback, uint32_t arg);
int32_t iosIoctlvAsyncCall(GuestCpuContext& ctx, int32_t fd, uint32_t number, uint32_t inputCount,
                           uint32_t outputCount, uint32_t vector, uint32_t callback, uint32_t arg,
                           uint32_t expectsRestart = 0);
inline int32_t iosRead(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length) {
  return iosReadAsync(ctx, fd, buffer, length, 0, 0);
}
inline int32_t iosWrite(GuestCpuContext& ctx, int32_t fd, uint32_t buffer, uint32_t length) {
  return iosWriteAsync(ctx, fd, buffer, length, 0, 0);
}
inline int32_t iosSeek(GuestCpuContext& ctx, int32_t fd, int32_t offset, int32_t whence) {
  return iosSeekAsync(ctx, fd, offset, whence, 0, 0);
}
uint32_t boundedStringLength(uint32_t string, uint32_t n);
