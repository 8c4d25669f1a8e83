// The console's system configuration (the default SYSCONF image) and its
// settings text, and their default files in the NAND folder.
//
// buildSettingTxt is declared in runtime/devices.h: the 256 scrambled bytes
// that start-up copies to guest 0x80003800 and that the NAND file
// /title/00000001/00000002/data/setting.txt holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/devices.h"

// The starting key of the settings-text scrambling. The guest's reader of
// the text unscrambles with the same key. No character of the default text
// scrambles to 0, which that reader would skip.
inline constexpr uint32_t kSettingTxtKey = 0x5EC7A1D3;

inline constexpr size_t kSysconfSize = 0x4000;
inline constexpr size_t kSettingTxtSize = 256;

// XORs byte i with the low 8 bits of key rotated left by i mod 32 bits.
// Scrambling twice with the same key gives back the bytes.
void scrambleSettingTxt(std::vector<uint8_t>& bytes, uint32_t key);

// One entry of a SYSCONF image.
struct SysconfEntry {
  int type = 0;
  std::string name;
  std::vector<uint8_t> data;
};

// The default 16 KB SYSCONF image.
std::vector<uint8_t> buildDefaultSysconf();

// Writes /shared2/sys/SYSCONF and /title/00000001/00000002/data/setting.txt
// under the NAND folder when they are missing. Each is written to a
// temporary file and renamed into place; one that is there but damaged (the
// wrong size, or for SYSCONF the wrong magic) is first set aside under a
// new name, with a log line.
void writeDefaultSysconf();
