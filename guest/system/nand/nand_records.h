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

// Completions, by guest address (their place in the executable is not
// known: inside the library's code, after the open-file calls).
inline constexpr uint32_t kNandRequestDone = 0x800e9f00;
inline constexpr uint32_t kNandOpenDone = 0x800e9f04;
inline constexpr uint32_t kNandCloseDone = 0x800e9f08;
inline constexpr uint32_t kNandFileLengthDone = 0x800e9f0c;
inline constexpr uint32_t kNandAttributesDone = 0x800e9f10;
inline constexpr uint32_t kNandPathTypeDone = 0x800e9f14;
inline constexpr uint32_t kNandShutdownHandler = 0x800e9f18;
inline constexpr uint32_t kSetNandDoneFlag = 0x800e9f1c;

int32_t nandResult(GuestCpuContext& ctx, int32_t result);
bool isNandLibraryReady();
// The absolute form of path in the 64-byte buffer dest; false when it does
// not fit (the caller answers -101 through nandResult).
bool makeAbsoluteNandPath(uint32_t dest, uint32_t path);
bool isProtectedNandPath(uint32_t path);
bool isInsideProtectedNandPath(uint32_t path);
void nandPathName(uint32_t dest, uint32_t path);
uint32_t nandText(uint32_t slot, const char* value);
