// Guest addresses the NAND file library calls in other libraries.
#pragma once

#include <cstdint>

// I/O-OS request calls.
inline constexpr uint32_t kIpcOpen = 0x800e4628;    // (path, mode) -> fd
inline constexpr uint32_t kIosClose = 0x800e4808;   // (fd)
inline constexpr uint32_t kIpcIoctlv = 0x800e5310;  // (fd, n, inCount, outCount, vector)
// Kernel.
inline constexpr uint32_t kDisableInterrupts = 0x800f1598;
inline constexpr uint32_t kRestoreInterrupts = 0x800f15c0;
inline constexpr uint32_t kRegisterShutdownFunction = 0x800f2b20;  // (record)
inline constexpr uint32_t kReportLibraryVersion = 0x800ecd18;      // (text)
inline constexpr uint32_t kReadTimeBase64 = 0x800f52dc;            // () -> r3:r4
// Reports.
inline constexpr uint32_t kReportMessage = 0x80183c58;  // (format, ...)
