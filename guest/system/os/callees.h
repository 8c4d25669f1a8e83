// Guest addresses the kernel calls in other libraries.
#pragma once

#include <cstdint>

// The executable's runtime library.
inline constexpr uint32_t kMemCopy = 0x80004000;     // r3 destination, r4 source, r5 bytes; returns r3
inline constexpr uint32_t kDivideInt64 = 0x800b23f0; // r3:r4 / r5:r6, signed, quotient in r3:r4
inline constexpr uint32_t kStringLength = 0x800b1c2c; // r3 string -> bytes before its zero
inline constexpr uint32_t kMemFill = 0x80004104;     // r3 destination, r4 byte value, r5 bytes; returns r3
inline constexpr uint32_t kDoubleToUint32 = 0x800b2178;  // f1 -> r3, truncated

// Kernel routines other kernel files call by address, so that tests can
// stand in for them.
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

// The program's start: the debugger monitor, the constructors and the game.
inline constexpr uint32_t kEnterDebugMonitor = 0x800c5f38;                // (-, -, 0 or 1); returns
inline constexpr uint32_t kCaptureRegistersAndStartMonitor = 0x800c5fd0;  // (); returns
inline constexpr uint32_t kStartDebugMonitor = 0x800c6234;                // ()
inline constexpr uint32_t kInitDebugInterface = 0x80138450;               // ()
inline constexpr uint32_t kRunStaticConstructors = 0x800f6988;            // ()
inline constexpr uint32_t kGameMain = 0x80183c24;                         // (argument count, argument vector)

// The inter-processor channel, the state manager and the settings store.
inline constexpr uint32_t kCopyIpcBufferBounds = 0x800f5938;   // ()
inline constexpr uint32_t kInitIpc = 0x800e4210;               // ()
inline constexpr uint32_t kIpcOpen = 0x800e4628;               // (path, mode) -> descriptor or error
inline constexpr uint32_t kIpcIoctlv = 0x800e5310;             // (fd, number, inputs, outputs, vectors) -> result
inline constexpr uint32_t kIpcIoctlvLaunch = 0x800e53ec;       // the same, marked as a title launch
inline constexpr uint32_t kInitStateManager = 0x800f5ac8;      // () -> 1
inline constexpr uint32_t kInitSettings = 0x800f6a3c;          // ()
inline constexpr uint32_t kPollSettingsLoad = 0x800f6adc;      // () -> 1 while loading
inline constexpr uint32_t kFinishSettingsLoad = 0x800f68e4;    // ()
inline constexpr uint32_t kCompleteSettingsSetup = 0x800f649c; // ()
inline constexpr uint32_t kGetSettingItem = 0x800f787c;        // (out, length, item)
inline constexpr uint32_t kFlushSettings = 0x800f64f0;         // ()
inline constexpr uint32_t kReleaseStmEventHook = 0x800f5e00;   // () -> result
inline constexpr uint32_t kReadStateRecord = 0x800f67bc;       // (out, 32) -> 1 valid, 0 zero-filled
inline constexpr uint32_t kWriteStateRecord = 0x800f66d8;      // (in, 32) -> 1 written
inline constexpr uint32_t kSendStmRequest2003 = 0x800f5be0;    // () shutdown; does not return
inline constexpr uint32_t kSendStmRequest2001 = 0x800f5c58;    // () reset; does not return

// The disc library.
inline constexpr uint32_t kDiscInit = 0x80139b58;              // ()
inline constexpr uint32_t kRequestDriveInfo = 0x8013d56c;      // (request, 32-byte buffer, callback)
inline constexpr uint32_t kStopDiscService = 0x8013def0;       // ()
inline constexpr uint32_t kGetDiscServiceState = 0x8013dbe0;   // () -> 0, 1 or 2

// The video encoder.
inline constexpr uint32_t kSetEncoderRegister1To3 = 0x800fe048;  // ()
