// The console's settings text (the default SYSCONF image joins it here).
//
// buildSettingTxt is declared in runtime/devices.h: the 256 scrambled bytes
// that start-up copies to guest 0x80003800 and that the NAND file
// /title/00000001/00000002/data/setting.txt holds.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/devices.h"

// The starting key of the settings-text scrambling. The guest's reader of
// the text unscrambles with the same key. No character of the default text
// scrambles to 0, which that reader would skip.
inline constexpr uint32_t kSettingTxtKey = 0x5EC7A1D3;

// XORs byte i with the low 8 bits of key rotated left by i mod 32 bits.
// Scrambling twice with the same key gives back the bytes.
void scrambleSettingTxt(std::vector<uint8_t>& bytes, uint32_t key);
