// Guest addresses the I/O-OS request library calls in other libraries.
#pragma once

#include <cstdint>

// Kernel: interrupts, contexts, thread queues, caches.
inline constexpr uint32_t kDisableInterrupts = 0x800f1598;   // () -> previous state
inline constexpr uint32_t kRestoreInterrupts = 0x800f15c0;   // (state) -> previous state
inline constexpr uint32_t kSetInterruptHandler = 0x800f15e4; // (interrupt, handler) -> previous
inline constexpr uint32_t kUnmaskInterrupts = 0x800f19a8;    // (mask) -> previous mask
inline constexpr uint32_t kSetCurrentContext = 0x800ee64c;   // (context)
inline constexpr uint32_t kClearContext = 0x800ee874;        // (context)
inline constexpr uint32_t kInitThreadQueue = 0x800f3e20;     // (queue)
inline constexpr uint32_t kSleepOnThreadQueue = 0x800f4f38;  // (queue)
inline constexpr uint32_t kWakeThreadQueue = 0x800f5024;     // (queue)
inline constexpr uint32_t kInvalidateDataCacheRange = 0x800edddc;  // (address, bytes)
inline constexpr uint32_t kFlushDataCacheRange = 0x800ede08;       // (address, bytes)

// The IPC buffer area's current bounds, kept beside the graphics library.
inline constexpr uint32_t kIpcInitBufferArea = 0x800e3d50;  // () once: bounds from the boot copies
inline constexpr uint32_t kGetIpcBufferHigh = 0x800e3dbc;   // () -> upper bound
inline constexpr uint32_t kSetIpcBufferLow = 0x800e3dcc;    // (address)

// Kernel: panic and the instruction cache.
inline constexpr uint32_t kOsPanic = 0x800eec80;                   // (file, line, format, ...)
inline constexpr uint32_t kInvalidateInstructionCache = 0x800edf20;  // ()
