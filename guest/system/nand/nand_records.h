// The NAND file library's shared state, records and internal routines.
#pragma once

#include <cstdint>

#include "runtime/guest.h"

// Library state: 0 not initialised, 1 initialising, 2 ready.
inline constexpr uint32_t kNandLibraryState = 0x80456288;
// Library data whose place in the executable is not known.
inline constexpr uint32_t kNandHomeDir = kHostDataArea + 0x4500;     // 32-byte aligned, 64 bytes
inline constexpr uint32_t kNandCurrentDir = kHostDataArea + 0x4540;  // 64 bytes
inline constexpr uint32_t kNandShutdownRecord = kHostDataArea + 0x4580;  // 16 bytes
inline constexpr uint32_t kNandTempSequence = kHostDataArea + 0x4590;    // numbers the working-copy folders
inline constexpr uint32_t kNandTexts = kHostDataArea + 0x4600;       // 0x40 per text, 12 slots
inline constexpr uint32_t kNandScratch = kHostDataArea + 0x5800;     // aligned request buffers, 0x220 bytes

inline constexpr int32_t kNandNotReady = -128;
inline constexpr int32_t kNandBadState = -8;
inline constexpr int32_t kNandBusy = -3;
inline constexpr int32_t kNandUnknown = -64;

struct NandFileInfo {
  static constexpr GuestField<uint32_t> fd{0};
  static constexpr GuestField<uint32_t> targetFd{4};
  static constexpr uint32_t kPath = 8;
  static constexpr uint32_t kTempPath = 72;
  static constexpr GuestField<uint8_t> mode{136};
  static constexpr GuestField<uint8_t> progress{137};
  static constexpr GuestField<uint8_t> state{138};
};

struct NandBlock {
  static constexpr GuestField<uint32_t> callback{4};
  static constexpr GuestField<uint32_t> info{8};
  static constexpr GuestField<uint32_t> attributes{20};
  static constexpr GuestField<uint32_t> entryCount{48};
  static constexpr uint32_t kPath = 52;
  static constexpr GuestField<uint32_t> lengthPointer{116};
  static constexpr GuestField<uint32_t> positionPointer{120};
  static constexpr GuestField<uint32_t> typePointer{136};
};

// Completions, the shutdown handler and the entry points other libraries
// call by address, in the library's block of the host-callback range.
inline constexpr uint32_t kNandRequestDone = 0x817F0200;
inline constexpr uint32_t kNandOpenDone = 0x817F0204;
inline constexpr uint32_t kNandCloseDone = 0x817F0208;
inline constexpr uint32_t kNandFileLengthDone = 0x817F020C;
inline constexpr uint32_t kNandAttributesDone = 0x817F0210;
inline constexpr uint32_t kNandPathTypeDone = 0x817F0214;
inline constexpr uint32_t kNandShutdownHandler = 0x817F0218;
inline constexpr uint32_t kSetNandDoneFlag = 0x817F021C;
inline constexpr uint32_t kOpenNandFileAsync = 0x817F0220;
inline constexpr uint32_t kOpenNandFileAsyncNoCheck = 0x817F0224;
inline constexpr uint32_t kCloseNandFileAsync = 0x817F0228;
inline constexpr uint32_t kGetNandAttributesAsync = 0x817F022C;
inline constexpr uint32_t kGetNandPathTypeAsync = 0x817F0230;
inline constexpr uint32_t kWorkingCopyOpenDirectDone = 0x817F0234;
inline constexpr uint32_t kWorkingCopyOpenStep = 0x817F0238;
inline constexpr uint32_t kWorkingCopyCommitDirectDone = 0x817F023C;
inline constexpr uint32_t kWorkingCopyCommitStep = 0x817F0240;

int32_t nandResult(GuestCpuContext& ctx, int32_t result);
bool isNandLibraryReady();
// The absolute form of path in the 64-byte buffer dest; false when it does
// not fit (the caller answers -101 through nandResult).
bool makeAbsoluteNandPath(uint32_t dest, uint32_t path);
bool isProtectedNandPath(uint32_t path);
bool isInsideProtectedNandPath(uint32_t path);
void nandPathName(uint32_t dest, uint32_t path);
// The folder that holds path into the 64-byte buffer dest (the root for a
// top-level entry); a path without a separator leaves dest as it was.
void nandPathDirectory(uint32_t dest, uint32_t path);
uint32_t nandText(uint32_t slot, const char* value);
