// The settings store's control block, globals and image routines.
#pragma once

#include <cstdint>

#include "runtime/guest.h"

// Store globals and the control block; their place in the executable is
// not known.
inline constexpr uint32_t kSettingsState = kHostDataArea + 0x4A00;        // u8
inline constexpr uint32_t kSettingsInitialised = kHostDataArea + 0x4A01;  // u8
inline constexpr uint32_t kSettingsDirty = kHostDataArea + 0x4A02;        // u8
inline constexpr uint32_t kSettingsSlotBase = kHostDataArea + 0x4A04;     // u32
inline constexpr uint32_t kSettingsItemCount = kHostDataArea + 0x4A08;    // u32
inline constexpr uint32_t kSettingsFreeBytes = kHostDataArea + 0x4A0C;    // u32
inline constexpr uint32_t kSettingNameCount = kHostDataArea + 0x4A10;     // u32
inline constexpr uint32_t kSettingsTexts = kHostDataArea + 0x5000;        // texts 0x40 apart, then scratch to +0x300

struct SettingsControl {
  static constexpr uint32_t kBase = kHostDataArea + 0x4C00;
  static constexpr uint32_t kWaiters = kBase + 0x000;  // ThreadQueue
  static constexpr uint32_t kFile = kBase + 0x008;     // NandFileInfo, 140 bytes
  static constexpr uint32_t kBlock = kBase + 0x0A0;    // NandRequestBlock, 160 bytes
  static constexpr uint32_t kPathInfo = kBase + 0x140;
  static constexpr uint32_t kSaveStep = kBase + 0x148;
  static constexpr uint32_t kFileOpen = kBase + 0x149;
  static constexpr uint32_t kLoadIndex = kBase + 0x14A;
  static constexpr uint32_t kLoadCallback = kBase + 0x14C;
  static constexpr uint32_t kLoadError = kBase + 0x150;
  static constexpr uint32_t kPath = kBase + 0x154;    // 2 words
  static constexpr uint32_t kBuffer = kBase + 0x15C;  // 2 words
  static constexpr uint32_t kSize = kBase + 0x164;    // 2 words
  static constexpr uint32_t kLength = kBase + 0x16C;  // 2 words
  static constexpr uint32_t kSaveCallback = kBase + 0x174;
  static constexpr uint32_t kSaveResult = kBase + 0x178;
  static constexpr uint32_t kSaveSize = kBase + 0x17C;
  static constexpr uint32_t kImage = kHostDataArea + 0x6000;      // 16 KB, 32-byte aligned
  static constexpr uint32_t kWriteCopy = kHostDataArea + 0xA000;  // 16 KB
};

// Completions, step functions and handlers the store hands out by address,
// in the library's block of the host-callback range.
inline constexpr uint32_t kSettingsOpenDone = 0x817F0300;
inline constexpr uint32_t kSettingsReadDone = 0x817F0304;
inline constexpr uint32_t kSettingsCloseDone = 0x817F0308;
inline constexpr uint32_t kSettingsErrorCloseDone = 0x817F030C;
inline constexpr uint32_t kSettingsSaveStep = 0x817F0310;
inline constexpr uint32_t kWakeSettingsWaiters = 0x817F0314;
inline constexpr uint32_t kActivityRecordAlarm = 0x817F0318;

// The activity record's globals and its static block.
inline constexpr uint32_t kActivityState = kHostDataArea + 0x4A20;
inline constexpr uint32_t kActivityStopRequested = kHostDataArea + 0x4A24;
inline constexpr uint32_t kActivityStopAcknowledged = kHostDataArea + 0x4A28;
inline constexpr uint32_t kActivityRetryPending = kHostDataArea + 0x4A2C;
inline constexpr uint32_t kActivityError = kHostDataArea + 0x4A30;
inline constexpr uint32_t kActivityLoaded = kHostDataArea + 0x4A34;
inline constexpr uint32_t kActivityLastResult = kHostDataArea + 0x4A38;
inline constexpr uint32_t kActivitySavedTime = kHostDataArea + 0x4A40;  // u64
struct ActivityBlock {
  static constexpr uint32_t kRecord = kHostDataArea + 0x4D80;  // 128 bytes, 32-byte aligned
  static constexpr uint32_t kAlarm = kHostDataArea + 0x4E00;   // KernelAlarm, 44 bytes
  static constexpr uint32_t kFile = kHostDataArea + 0x4E40;    // NandFileInfo, 140 bytes
  static constexpr uint32_t kBlock = kHostDataArea + 0x4EE0;   // NandRequestBlock, 192 bytes
  static constexpr uint32_t kStamp = 0x60;                     // u64 in the record
};

inline constexpr uint32_t kSettingsImageSize = 0x4000;
inline constexpr uint32_t kSettingsSlotArea = 0x3FB8;

void buildEmptySettingsImage(uint32_t image);
uint32_t validateSettingsImage(uint32_t image, uint32_t length);
// Fills the 32-byte info; 1 for a known type, 0 for type 0x00.
uint32_t parseSettingItem(uint32_t item, uint32_t info);
// The name of the first name-table record with this slot index, or null.
const char* settingSlotName(uint32_t slot);
// The code of the settings text's region field, or -1.
int32_t lookupSettingsTextCode(GuestCpuContext& ctx);
void findSettingsTextField(GuestCpuContext& ctx);
// Appends an item for a slot (1) or refuses (0); removes a slot's item.
uint32_t settingsCreateItem(uint32_t slot, uint32_t type, uint32_t source, uint32_t size);
void settingsDeleteItem(uint32_t slot);
