// Guest addresses the kernel calls in other libraries.
#pragma once

#include <cstdint>

// The executable's runtime library.
inline constexpr uint32_t kMemCopy = 0x80004000;     // r3 destination, r4 source, r5 bytes; returns r3
inline constexpr uint32_t kDivideInt64 = 0x800b23f0; // r3:r4 / r5:r6, signed, quotient in r3:r4
inline constexpr uint32_t kStringLength = 0x800b1c2c; // r3 string -> bytes before its zero

// Kernel modules built elsewhere.
inline constexpr uint32_t kHaltDsp = 0x800edcfc;               // stops the DSP
inline constexpr uint32_t kInvalidateDataCacheRange = 0x800edddc;        // r3 address, r4 bytes
inline constexpr uint32_t kFlushDataCacheRangeNoSync = 0x800ede68;       // r3 address, r4 bytes
inline constexpr uint32_t kInvalidateInstructionCacheRange = 0x800edeec; // r3 address, r4 bytes
inline constexpr uint32_t kDisableLockedCache = 0x800ee048;    // switches the locked cache off
inline constexpr uint32_t kDumpContext = 0x800ee954;           // (context): prints it through the report routine
inline constexpr uint32_t kSetErrorHandler = 0x800eedac;       // (kind, handler) -> previous handler
inline constexpr uint32_t kReportUnhandledException = 0x800ef034;  // (kind, context, DSISR, DAR); no return
inline constexpr uint32_t kIsSramSynced = 0x800f3634;          // -> non-zero when the settings memory is written back

inline constexpr uint32_t kGetSramEntry = 0x800f3768;          // (index) -> 16-bit entry of the settings copy
inline constexpr uint32_t kSetSramEntry = 0x800f37e0;          // (index, 16-bit value)

// The EXI console-output routines (exi_console.cpp), called by address so
// that tests can stand in for them.
inline constexpr uint32_t kExiWriteCommandValue = 0x800d9cfc;    // (channel, device, command, value address, size 1/2/4) -> 1/0
inline constexpr uint32_t kExiIdentifyDevice = 0x800d9b40;       // (channel, device): records an unknown device that answers

// Other subsystems.
inline constexpr uint32_t kViGetCurrentHalfLine = 0x800fbeb4;  // () -> position in the frame in half-lines
inline constexpr uint32_t kViGetVideoStandard = 0x800fbf44;    // () -> broadcast standard of the video mode
inline constexpr uint32_t kViStartUp = 0x800fa7e0;             // () one-time video-interface start
inline constexpr uint32_t kViConfigure = 0x800fb1c4;           // (video mode record)
inline constexpr uint32_t kViSetVisibleWindow = 0x800fb958;    // (x, y, width, height)
inline constexpr uint32_t kViSetNextFrameBuffer = 0x800fbdc0;  // (frame buffer), shown from the next commit
inline constexpr uint32_t kViBlankDisplay = 0x800fbe34;        // (1 blank, 0 show), from the next commit
inline constexpr uint32_t kViCommitRegisters = 0x800fbcac;     // () the changed registers at the next retrace
inline constexpr uint32_t kViRetraceCounter = 0x800fbeac;      // () -> retraces counted so far
inline constexpr uint32_t kViSetPreRetraceCallback = 0x800fa440;   // (function or 0) -> previous
inline constexpr uint32_t kViSetPostRetraceCallback = 0x800fa484;  // (function or 0) -> previous
inline constexpr uint32_t kPigmoAbortFrame = 0x800de844;       // () stops graphics work, FIFO emptied
inline constexpr uint32_t kSetBootFlag40 = 0x800ca98c;         // (enable) -> previous bit 0x40 of 0x800030E3
inline constexpr uint32_t kIsExceptionClaimedByDebugger = 0x801384d0;  // (kind) -> non-zero when claimed
inline constexpr uint32_t kIsDiscLibraryAlarm = 0x8013e024;    // (alarm) -> 1 for the disc library's own alarm
inline constexpr uint32_t kReportMessage = 0x80183c58;         // printf-style report, printed with "[guest]"
