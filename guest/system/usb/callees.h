// Guest addresses the USB host client calls in other libraries.
#pragma once

#include <cstdint>

inline constexpr uint32_t kIpcOpen = 0x800e4628;         // (path, mode) -> fd
inline constexpr uint32_t kIosIoctlvAsync = 0x800e522c;  // (fd, n, in, out, vector, callback, arg)
inline constexpr uint32_t kGetIpcBufferLow = 0x800e3dc4;
inline constexpr uint32_t kGetIpcBufferHigh = 0x800e3dbc;
inline constexpr uint32_t kSetIpcBufferLow = 0x800e3dcc;
inline constexpr uint32_t kDisableInterrupts = 0x800f1598;
inline constexpr uint32_t kRestoreInterrupts = 0x800f15c0;
inline constexpr uint32_t kFlushDataCacheRange = 0x800ede08;       // (address, bytes)
inline constexpr uint32_t kInvalidateDataCacheRange = 0x800edddc;  // (address, bytes)
