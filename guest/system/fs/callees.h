// Guest addresses the file-system client calls in other libraries.
#pragma once

#include <cstdint>

// I/O-OS request calls.
inline constexpr uint32_t kIpcOpen = 0x800e4628;        // (path, mode) -> fd
inline constexpr uint32_t kIosClose = 0x800e4808;       // (fd)
inline constexpr uint32_t kIpcIoctlAsync = 0x800e4e88;  // (fd, n, in, inLen, out, outLen, cb, arg)
inline constexpr uint32_t kIosIoctl = 0x800e4fc0;       // (fd, n, in, inLen, out, outLen)
inline constexpr uint32_t kIosIoctlvAsync = 0x800e522c; // (fd, n, inCount, outCount, vector, cb, arg)
inline constexpr uint32_t kIpcIoctlv = 0x800e5310;      // (fd, n, inCount, outCount, vector)
// IPC buffer area.
inline constexpr uint32_t kGetIpcBufferLow = 0x800e3dc4;
inline constexpr uint32_t kGetIpcBufferHigh = 0x800e3dbc;
inline constexpr uint32_t kSetIpcBufferLow = 0x800e3dcc;
// Reports.
inline constexpr uint32_t kReportMessage = 0x80183c58;  // (format, ...)
