// Guest addresses the memory library calls in other libraries.
#pragma once

#include <cstdint>

// Runtime library.
inline constexpr uint32_t kMemFill = 0x80004104;  // (dest, byte, count) -> dest
// Intrusive list.
inline constexpr uint32_t kListInit = 0x80007800;    // (list, linkOffset)
inline constexpr uint32_t kListAppend = 0x80007818;  // (list, object)
inline constexpr uint32_t kListRemove = 0x800079a8;  // (list, object)
inline constexpr uint32_t kListNext = 0x80007a14;    // (list, object or 0) -> next
// Heap-bound object base.
inline constexpr uint32_t kHeapDisposerInit = 0x800ac4cc;     // (this) -> this
inline constexpr uint32_t kHeapDisposerDestroy = 0x800ac520;  // (this, flag) -> this
// Reports.
inline constexpr uint32_t kReportMessage = 0x80183c58;  // (format, ...)
inline constexpr uint32_t kOsPanic = 0x800eec80;        // (file, line, format, ...)
// Kernel: interrupts, mutexes, threads, message queues.
inline constexpr uint32_t kDisableInterrupts = 0x800f1598;  // () -> state
inline constexpr uint32_t kRestoreInterrupts = 0x800f15c0;  // (state)
inline constexpr uint32_t kInitMutex = 0x800f281c;
inline constexpr uint32_t kLockMutex = 0x800f2854;
inline constexpr uint32_t kUnlockMutex = 0x800f2930;
inline constexpr uint32_t kInitMessageQueue = 0x800f1d34;    // (queue, array, capacity)
inline constexpr uint32_t kSetThreadSwitchHook = 0x800f3b2c;  // (callback) -> previous
inline constexpr uint32_t kIsThreadTerminated = 0x800f3e3c;   // (thread) -> 0/1
inline constexpr uint32_t kCreateThread = 0x800f4404;  // (thread, entry, arg, stackTop, stackSize, priority, attr)
inline constexpr uint32_t kCancelThread = 0x800f4754;
inline constexpr uint32_t kDetachThread = 0x800f4a6c;
// Kernel: memory arenas.
inline constexpr uint32_t kInitKernelHeaps = 0x800ed7a4;  // (start, end, count) -> first free
inline constexpr uint32_t kGetMem1ArenaHigh = 0x800ed880;
inline constexpr uint32_t kGetMem2ArenaHigh = 0x800ed888;
inline constexpr uint32_t kGetMem1ArenaLow = 0x800ed898;
inline constexpr uint32_t kGetMem2ArenaLow = 0x800ed8a0;
inline constexpr uint32_t kSetMem1ArenaHigh = 0x800ed8b0;
inline constexpr uint32_t kSetMem2ArenaHigh = 0x800ed8b8;
inline constexpr uint32_t kSetMem1ArenaLow = 0x800ed8c8;
inline constexpr uint32_t kSetMem2ArenaLow = 0x800ed8d0;
