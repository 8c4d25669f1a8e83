// Guest addresses the settings store calls in other libraries.
#pragma once

#include <cstdint>

// NAND file library.
inline constexpr uint32_t kInitNandLibrary = 0x800eac28;          // () -> result
inline constexpr uint32_t kOpenNandFileAsyncNoCheck = 0x817F0224; // (path, info, mode, callback, block)
inline constexpr uint32_t kCloseNandFileAsync = 0x817F0228;       // (info, callback, block)
inline constexpr uint32_t kReadNandFileAsync = 0x800e8ce0;        // (info, buffer, length, callback, block)
// Kernel.
inline constexpr uint32_t kDisableInterrupts = 0x800f1598;
inline constexpr uint32_t kRestoreInterrupts = 0x800f15c0;
inline constexpr uint32_t kInitThreadQueue = 0x800f3e20;       // (queue)
inline constexpr uint32_t kReportLibraryVersion = 0x800ecd18;  // (text)
inline constexpr uint32_t kOpenNandFile = 0x800e99ec;   // (path, info, mode)
inline constexpr uint32_t kReadNandFile = 0x800e8c78;   // (info, buffer, length)
inline constexpr uint32_t kWriteNandFile = 0x800e8d58;  // (info, buffer, length)
inline constexpr uint32_t kCloseNandFile = 0x800e9c6c;  // (info)
inline constexpr uint32_t kDeleteNandFile = 0x800e8a70; // (path)
inline constexpr uint32_t kGetNandPathTypeAsync = 0x817F0230;    // (path, type, callback, block)
inline constexpr uint32_t kGetNandAttributesAsync = 0x817F022C;  // (path, record, callback, block)
inline constexpr uint32_t kDeleteNandFileAsync = 0x800e8bb8;     // (path, callback, block)
inline constexpr uint32_t kCreateNandDirAsync = 0x800e9128;      // (path, permissions, attribute, callback, block)
inline constexpr uint32_t kCreateNandFileAsync = 0x800e89f8;     // (path, permissions, attribute, callback, block)
inline constexpr uint32_t kWriteNandFileAsync = 0x800e8dc0;      // (info, buffer, length, callback, block)
inline constexpr uint32_t kWakeThreadQueue = 0x800f5024;         // (queue)
inline constexpr uint32_t kHalt = 0x8010a490;  // () does not return
inline constexpr uint32_t kOpenNandFileAsync = 0x817F0220;  // (path, info, mode, callback, block)
inline constexpr uint32_t kSeekNandFileAsync = 0x800e8ed8;  // (info, offset, whence, callback, block)
// Kernel: alarms, time base, I/O-OS version.
inline constexpr uint32_t kClearAlarm = 0x800ecdec;      // (alarm)
inline constexpr uint32_t kSetAlarm = 0x800ed04c;        // (alarm, 64-bit delay, handler)
inline constexpr uint32_t kCancelAlarm = 0x800ed140;     // (alarm)
inline constexpr uint32_t kReadTimeBase64 = 0x800f52dc;  // () -> r3:r4
inline constexpr uint32_t kReadIoOsVersion = 0x800ebb88; // (8-byte record)
// The NAND-backed service library's start-up calls.
inline constexpr uint32_t kNandServiceStart1 = 0x8014a964;  // () -> s32
inline constexpr uint32_t kNandServiceStart2 = 0x80148d00;  // () -> s32
inline constexpr uint32_t kNandServiceStart3 = 0x8014a230;  // () -> s32
// Reports.
inline constexpr uint32_t kReportMessage = 0x80183c58;  // (format, ...)
